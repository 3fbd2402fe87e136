// Feeds arbitrary bytes to the import decoder as a file; the first byte picks the file name's
// extension, which the decoder takes as a hint. Whatever decodes must come out as whole frames.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "logging/log.hpp"
#include "recording/import/import.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& scratch_dir() {
    static const fs::path dir = fs::temp_directory_path() / ("tamsu-fuzz-import-" + std::to_string(::getpid()));
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    logging::set_sink([](logging::Level, std::string_view, std::string_view) {});
    fs::create_directories(scratch_dir());
    std::atexit([] { fs::remove_all(scratch_dir()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static constexpr std::array<const char*, 8> kNames = {"in",     "in.wav",  "in.mp3", "in.m4a",
                                                          "in.ogg", "in.flac", "in.aac", "in.opus"};
    if (size == 0) return 0;
    const fs::path file = scratch_dir() / kNames[data[0] % kNames.size()];
    if (std::FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(data + 1, 1, size - 1, f);
        std::fclose(f);
    }
    auto audio = recording::import::decode_audio_file(file);
    fs::remove(file);
    if (audio && audio->samples.size() % 320 != 0) std::abort();
    return 0;
}
