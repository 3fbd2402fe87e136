// Post-recording audio: archiving a 60-minute session, the reference encoder on the same audio,
// and importing a 10-minute MP3. Fixtures are generated once under the temporary folder.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "recording/compress.hpp"
#include "recording/import.hpp"
#include "transcript/wav_io.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kChunks = 12;               // 12 chunks of 5 minutes: one hour
constexpr std::size_t kChunkSamples = 300 * 16000;

const fs::path& bench_dir() {
    static const fs::path dir = [] {
        auto d = fs::temp_directory_path() / ("tamsu-bench-postaudio-" + std::to_string(::getpid()));
        fs::create_directories(d);
        std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("tamsu-bench-postaudio-" + std::to_string(::getpid()))); });
        return d;
    }();
    return dir;
}

// Talk-like audio: a gliding voiced tone under a syllable envelope over a little room noise.
std::vector<std::int16_t> talk(std::size_t n, double base, unsigned seed) {
    std::vector<std::int16_t> s(n);
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 150.0);
    double phase = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        phase += 2 * M_PI * (base + 30 * std::sin(2 * M_PI * 0.4 * t)) / 16000.0;
        const double env = std::max(0.0, std::sin(2 * M_PI * 2.7 * t + seed));
        s[i] = static_cast<std::int16_t>(5000 * env * (std::sin(phase) + 0.4 * std::sin(2 * phase)) + noise(rng));
    }
    return s;
}

const fs::path& session_dir() {
    static const fs::path dir = [] {
        const fs::path d = bench_dir() / "session";
        for (int c = 1; c <= kChunks; ++c) {
            char name[32];
            std::snprintf(name, sizeof name, "chunks/%04d", c);
            fs::create_directories(d / name);
            (void)transcript::wav_io::write_wav_i16(d / name / "mic.wav", talk(kChunkSamples, 130, c), 16000);
            (void)transcript::wav_io::write_wav_i16(d / name / "system.wav", talk(kChunkSamples, 210, 100 + c), 16000);
        }
        return d;
    }();
    return dir;
}

std::vector<recording::compress::ArchiveChunk> session_chunks() {
    std::vector<recording::compress::ArchiveChunk> chunks;
    for (std::uint32_t c = 1; c <= kChunks; ++c) {
        char rel[32];
        std::snprintf(rel, sizeof rel, "chunks/%04u/", c);
        chunks.push_back({c, std::string(rel) + "mic.wav", std::string(rel) + "system.wav", std::nullopt, std::nullopt});
    }
    return chunks;
}

// Peak resident memory since the last reset, in MiB.
double peak_rss_mib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_ArchiveSixtyMinuteSession(benchmark::State& state) {
    const fs::path dir = session_dir();
    const auto chunks = session_chunks();
    double peak = 0;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        reset_peak_rss();
        auto size = recording::compress::encode_meeting_opus(dir, chunks, 24);
        if (!size) state.SkipWithError(size.error().message().c_str());
        bytes = size.value_or(0);
        peak = std::max(peak, peak_rss_mib());
    }
    state.counters["peak_rss_MiB"] = peak;
    state.counters["archive_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_ArchiveSixtyMinuteSession)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The reference encoder on the same hour as one stereo WAV at the same bitrate.
void BM_OpusencSameAudio(benchmark::State& state) {
    const fs::path dir = session_dir();
    const fs::path stereo = bench_dir() / "stereo.wav", mic = bench_dir() / "mic_all.wav", sys = bench_dir() / "sys_all.wav";
    if (!fs::exists(stereo)) {
        std::string mics, syss;
        for (const auto& c : session_chunks()) {
            mics += " " + (dir / c.mic_wav_relative).string();
            syss += " " + (dir / c.system_wav_relative).string();
        }
        const std::string cmd = "sox" + mics + " " + mic.string() + " && sox" + syss + " " + sys.string() + " && sox -M " +
                                mic.string() + " " + sys.string() + " " + stereo.string();
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("sox failed");
    }
    const std::string enc = "opusenc --quiet --bitrate 24 --vbr " + stereo.string() + " " + (bench_dir() / "ref.opus").string();
    for (auto _ : state)
        if (std::system(enc.c_str()) != 0) state.SkipWithError("opusenc failed");
}
BENCHMARK(BM_OpusencSameAudio)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_ImportTenMinuteMp3(benchmark::State& state) {
    const fs::path mp3 = bench_dir() / "ten.mp3";
    if (!fs::exists(mp3)) {
        const std::string cmd = "ffmpeg -v error -y -f lavfi -i \"aevalsrc=0.3*sin(2*PI*220*t)*abs(sin(2*PI*2.5*t))|"
                                "0.3*sin(2*PI*330*t)*abs(sin(2*PI*1.5*t)):s=44100:d=600\" -c:a libmp3lame -b:a 128k " +
                                mp3.string();
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    }
    for (auto _ : state) {
        auto audio = recording::import::decode_audio_file(mp3);
        if (!audio) state.SkipWithError(audio.error().message().c_str());
        benchmark::DoNotOptimize(audio);
    }
}
BENCHMARK(BM_ImportTenMinuteMp3)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
