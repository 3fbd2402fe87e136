// Post-recording audio: importing a 60-minute MP3 beside the ffmpeg command line decoding the
// same file, archiving a 60-minute session beside the reference encoder on the same audio.
// Fixtures are generated once under the temporary folder.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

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

// Speech over a little noise, stereo at 44.1 kHz: one minute of it, repeated frame for frame into
// an hour-long MP3 (the frames are copied, not encoded again).
const fs::path& sixty_minute_mp3() {
    static const fs::path mp3 = [] {
        const fs::path speech = bench_dir() / "speech.wav", minute = bench_dir() / "minute.mp3", hour = bench_dir() / "hour.mp3";
        const std::string text =
            "The quarterly numbers came in a little under what we planned, mostly because two of the larger "
            "customers moved their renewals into the next month. Marketing wants to hold the launch until the "
            "new pricing page is ready, and engineering says the migration can finish by Thursday if nobody "
            "touches the schema again. Let us take the open questions one at a time and write down who owns each.";
        const std::string cmd =
            "espeak-ng -s 150 -w " + speech.string() + " \"" + text + " " + text + " " + text + "\" && " +
            "ffmpeg -v error -nostdin -y -i " + speech.string() +
            " -f lavfi -i anoisesrc=color=pink:amplitude=0.01:sample_rate=44100 -filter_complex "
            "\"[0:a]aresample=44100,apad,atrim=0:60[s];[s][1:a]amix=inputs=2:duration=first,"
            "pan=stereo|c0=c0|c1=0.8*c0\" -c:a libmp3lame -b:a 128k " + minute.string() + " && " +
            "ffmpeg -v error -nostdin -y -stream_loop 59 -i " + minute.string() + " -c copy " + hour.string();
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not make the MP3 fixture\n");
        return hour;
    }();
    return mp3;
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::vector<double> g_ffmpeg_wall;

// These two run before anything large is allocated: a child's peak memory starts from its
// parent's size at fork, and the process's own peak never comes down.
// ffmpeg as a child, doing the import's job: decode, fold to mono, resample to 16 kHz, write a WAV.
void BM_FfmpegSixtyMinuteMp3(benchmark::State& state) {
    const fs::path mp3 = sixty_minute_mp3(), out = bench_dir() / "ffmpeg.wav";
    double peak = 0, cpu = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execlp("ffmpeg", "ffmpeg", "-v", "error", "-nostdin", "-y", "-i", mp3.c_str(), "-ac", "1", "-ar", "16000",
                     "-c:a", "pcm_s16le", out.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        rusage child{};
        if (pid < 0 || ::wait4(pid, &status, 0, &child) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("ffmpeg failed");
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(wall);
        g_ffmpeg_wall.push_back(wall);
        peak = std::max(peak, static_cast<double>(child.ru_maxrss) / 1024.0);
        cpu = seconds(child.ru_utime) + seconds(child.ru_stime);
    }
    state.counters["peak_rss_MiB"] = peak;
    state.counters["cpu_s"] = cpu;
}
BENCHMARK(BM_FfmpegSixtyMinuteMp3)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

// The import of the same file in this process, written to a WAV as the import command does.
void BM_ImportSixtyMinuteMp3(benchmark::State& state) {
    const fs::path mp3 = sixty_minute_mp3(), out = bench_dir() / "import.wav";
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        const auto t0 = std::chrono::steady_clock::now();
        if (auto r = recording::import::decode_audio_to_wav(mp3, out); !r) state.SkipWithError(r.error().message().c_str());
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(wall);
        ::getrusage(RUSAGE_SELF, &after);
        cpu = seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) - seconds(before.ru_stime);
    }
    rusage self{};
    ::getrusage(RUSAGE_SELF, &self);
    state.counters["peak_rss_MiB"] = static_cast<double>(self.ru_maxrss) / 1024.0;
    state.counters["cpu_s"] = cpu;
    if (const double ref = median(g_ffmpeg_wall); ref > 0) state.counters["x_ffmpeg_time"] = wall / ref;
}
BENCHMARK(BM_ImportSixtyMinuteMp3)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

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


}  // namespace

BENCHMARK_MAIN();
