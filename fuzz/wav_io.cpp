// Feeds arbitrary bytes to the WAV reader through a file, as chunk and imported WAVs arrive. A
// 16-bit mono file that reads must survive a write and read back unchanged.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "logging/log.hpp"
#include "wav/wav_io.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& scratch(const char* name) {
    static const fs::path dir = fs::temp_directory_path() / ("tamsu-fuzz-wav-" + std::to_string(::getpid()));
    static const bool made = fs::create_directories(dir);
    (void)made;
    static fs::path paths[2] = {dir / "in.wav", dir / "out.wav"};
    return name[0] == 'i' ? paths[0] : paths[1];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    logging::set_sink([](logging::Level, std::string_view, std::string_view) {});
    (void)scratch("in");  // its paths must outlive the clean-up below
    std::atexit([] { fs::remove_all(scratch("in").parent_path()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path& in = scratch("in");
    if (std::FILE* f = std::fopen(in.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    if (auto reader = wav::WavReader::open(in)) {
        (void)reader->read_f32();
    }
    if (auto reader = wav::WavReader::open(in)) {
        (void)reader->read_i16_exact();
    }
    (void)wav::open_wav(in);
    (void)wav::read_wav_f32(in);
    auto pcm = wav::read_wav_i16(in);
    auto info = wav::open_wav(in);
    if (pcm && info && info->channels == 1 && pcm->sample_rate != 0) {
        const fs::path& out = scratch("out");
        if (!wav::write_wav_i16(out, pcm->samples, pcm->sample_rate)) std::abort();
        auto again = wav::read_wav_i16(out);
        if (!again || again->samples != pcm->samples || again->sample_rate != pcm->sample_rate) std::abort();
    }
    return 0;
}
