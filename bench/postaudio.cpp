// Post-recording audio: importing a 60-minute MP3 beside the ffmpeg command line decoding the
// same file, archiving a 60-minute session beside the reference encoder on the same audio.
// Fixtures are generated once under the temporary folder.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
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

#include "recording/archive/compress.hpp"
#include "recording/import/import.hpp"
#include "support/process_usage.hpp"
#include "support/wired_main.hpp"
#include "wav/wav_io.hpp"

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

// Spoken English at 16 kHz from the speech synthesiser, `voice` picking the speaker.
std::vector<std::int16_t> spoken(const std::string& voice, const std::string& text, const std::string& name) {
    const fs::path raw = bench_dir() / (name + ".raw.wav"), wav = bench_dir() / (name + ".wav");
    const std::string cmd = "espeak-ng -v " + voice + " -s 160 -w " + raw.string() + " \"" + text + "\" && sox " +
                            raw.string() + " -r 16000 -c 1 -b 16 " + wav.string();
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not make the speech fixture\n");
    auto w = wav::read_wav_i16(wav);
    return w ? std::move(w->samples) : std::vector<std::int16_t>(16000);
}

// A chunk's track: the speech looped from `offset`, over a little room noise of its own.
std::vector<std::int16_t> chunk_track(const std::vector<std::int16_t>& speech, std::size_t offset, unsigned seed) {
    std::vector<std::int16_t> s(kChunkSamples);
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 60.0);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<std::int16_t>(std::clamp(speech[(i + offset) % speech.size()] * 0.8 + noise(rng), -32768.0, 32767.0));
    return s;
}

// Twelve 5-minute chunks of two speakers, one on each track; longer sessions list them again.
const fs::path& session_dir() {
    static const fs::path dir = [] {
        const fs::path d = bench_dir() / "session";
        const auto near = spoken("en-us", "Thanks everyone for joining. Let us start with the launch plan and then go "
                                          "through the open questions from last week, one owner for each of them.",
                                 "near");
        const auto far = spoken("en+f3", "The numbers came in a little under plan because two customers moved their "
                                         "renewals. Engineering says the migration finishes on Thursday.",
                                "far");
        for (int c = 1; c <= kChunks; ++c) {
            char name[32];
            std::snprintf(name, sizeof name, "chunks/%04d", c);
            fs::create_directories(d / name);
            (void)wav::write_wav_i16(d / name / "mic.wav", chunk_track(near, 7919 * c, c), 16000);
            (void)wav::write_wav_i16(d / name / "system.wav", chunk_track(far, 104729 * c, 100 + c), 16000);
        }
        return d;
    }();
    return dir;
}

std::vector<recording::compress::ArchiveChunk> session_chunks(int count) {
    std::vector<recording::compress::ArchiveChunk> chunks;
    for (int c = 1; c <= count; ++c) {
        char rel[32];
        std::snprintf(rel, sizeof rel, "chunks/%04d/", (c - 1) % kChunks + 1);
        chunks.push_back({static_cast<std::uint32_t>(c), std::string(rel) + "mic.wav", std::string(rel) + "system.wav",
                          std::nullopt, std::nullopt});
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
double self_cpu() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}
double load_average() {
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : 0;
}

struct EncodeRun {
    double wall = 0, cpu = 0, peak = 0;
    std::uint64_t bytes = 0;
};
std::vector<EncodeRun> g_opusenc;  // the reference encoder's runs over the hour at 24 kbps
EncodeRun g_ours_hour;

// The reference encoder as a child over the hour as one stereo WAV (mic left, system right).
EncodeRun run_opusenc(const std::string& bitrate, const fs::path& out) {
    const fs::path dir = session_dir(), stereo = bench_dir() / "stereo.wav";
    if (!fs::exists(stereo)) {
        const fs::path mic = bench_dir() / "mic_all.wav", sys = bench_dir() / "sys_all.wav";
        std::string mics, syss;
        for (const auto& c : session_chunks(kChunks)) {
            mics += " " + (dir / c.mic_wav_relative).string();
            syss += " " + (dir / c.system_wav_relative).string();
        }
        const std::string cmd = "sox" + mics + " " + mic.string() + " && sox" + syss + " " + sys.string() + " && sox -M " +
                                mic.string() + " " + sys.string() + " " + stereo.string() + " && rm " + mic.string() +
                                " " + sys.string();
        if (std::system(cmd.c_str()) != 0) return {};
    }
    EncodeRun run;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("opusenc", "opusenc", "--quiet", "--bitrate", bitrate.c_str(), "--vbr", stereo.c_str(), out.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage child{};
    if (pid < 0 || ::wait4(pid, &status, 0, &child) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.cpu = seconds(child.ru_utime) + seconds(child.ru_stime);
    run.peak = static_cast<double>(child.ru_maxrss) / 1024.0;
    run.bytes = fs::file_size(out);
    return run;
}

// Runs first, while this process is small: a child's peak memory starts from its parent's size at fork.
void BM_OpusencSixtyMinutes(benchmark::State& state) {
    (void)session_dir();
    ::malloc_trim(0);
    state.counters["bench_rss_at_fork_MiB"] = bench_support::current_rss_bytes() / (1024.0 * 1024.0);
    for (auto _ : state) {
        const EncodeRun run = run_opusenc("24", bench_dir() / "ref.opus");
        if (run.wall == 0) state.SkipWithError("opusenc failed");
        state.SetIterationTime(run.wall);
        g_opusenc.push_back(run);
        state.counters["cpu_s"] = run.cpu;
        state.counters["peak_rss_MiB"] = run.peak;
        state.counters["archive_MB"] = static_cast<double>(run.bytes) / 1e6;
    }
    state.counters["load"] = load_average();
}
BENCHMARK(BM_OpusencSixtyMinutes)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

// The archive build as finalize calls it. Peak memory is the whole process's, from a reset just
// before the build; CPU time is every thread's.
void BM_ArchiveSession(benchmark::State& state) {
    const int minutes = static_cast<int>(state.range(0));
    const fs::path dir = session_dir();
    const auto chunks = session_chunks(minutes / 5);
    EncodeRun run;
    for (auto _ : state) {
        ::malloc_trim(0);
        reset_peak_rss();
        const double cpu0 = self_cpu();
        const auto t0 = std::chrono::steady_clock::now();
        auto size = recording::compress::encode_meeting_opus(dir, chunks, 24);
        run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        run.cpu = self_cpu() - cpu0;
        run.peak = peak_rss_mib();
        if (!size) state.SkipWithError(size.error().message().c_str());
        run.bytes = size.value_or(0);
        state.SetIterationTime(run.wall);
    }
    state.counters["peak_rss_MiB"] = run.peak;
    state.counters["cpu_s"] = run.cpu;
    state.counters["archive_MB"] = static_cast<double>(run.bytes) / 1e6;
    state.counters["load"] = load_average();
    if (minutes == 60) {
        g_ours_hour = run;
        fs::copy_file(dir / "meeting.opus", bench_dir() / "ours.opus", fs::copy_options::overwrite_existing);
    }
    if (!g_opusenc.empty() && minutes == 60) {
        const EncodeRun& ref = g_opusenc.back();
        state.counters["x_opusenc_wall"] = run.wall / ref.wall;
        state.counters["x_opusenc_cpu"] = run.cpu / ref.cpu;
    }
}
BENCHMARK(BM_ArchiveSession)->Arg(60)->Arg(180)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

// Both tracks of the hour as the archive gets them: joined and levelled the same way for both encoders.
struct Source {
    std::vector<std::int16_t> mic, system;
};
Source hour_source() {
    Source src;
    for (const auto& c : session_chunks(kChunks)) {
        auto m = wav::read_wav_i16(session_dir() / c.mic_wav_relative);
        auto s = wav::read_wav_i16(session_dir() / c.system_wav_relative);
        if (m) src.mic.insert(src.mic.end(), m->samples.begin(), m->samples.end());
        if (s) src.system.insert(src.system.end(), s->samples.begin(), s->samples.end());
    }
    return src;
}

// Waveform SNR of one decoded channel against its source, in dB, after the best delay (the
// encoders' look-ahead, found over the first ten seconds) and the best gain (the archive levels
// its tracks; the reference does not), so that only the coding noise counts.
double channel_snr(const std::vector<std::int16_t>& ref, const std::vector<std::int16_t>& decoded, int channel) {
    auto at = [&](std::size_t i) { return static_cast<double>(decoded[2 * i + static_cast<std::size_t>(channel)]); };
    const std::size_t frames = decoded.size() / 2, probe = std::min<std::size_t>(160000, ref.size());
    std::size_t lag = 0;
    double best = -1;
    for (std::size_t d = 0; d <= 960 && d + probe <= frames; ++d) {
        double dot = 0, energy = 0;
        for (std::size_t i = 0; i < probe; ++i) dot += ref[i] * at(i + d), energy += at(i + d) * at(i + d);
        const double score = energy > 0 ? dot * dot / energy : 0;
        if (score > best) best = score, lag = d;
    }
    const std::size_t n = std::min(ref.size(), frames - lag);
    double rr = 0, rd = 0, dd = 0;
    for (std::size_t i = 0; i < n; ++i) rr += double(ref[i]) * ref[i], rd += ref[i] * at(i + lag), dd += at(i + lag) * at(i + lag);
    const double err = rr - rd * rd / dd;  // the residual after the best gain
    return 10 * std::log10(rr / std::max(err, 1e-9));
}

std::pair<double, double> archive_snr(const Source& src, const fs::path& archive) {
    auto decoded = recording::compress::decode_opus(archive);
    if (!decoded || decoded->channels != 2) return {0, 0};
    return {channel_snr(src.mic, decoded->samples, 0), channel_snr(src.system, decoded->samples, 1)};
}

// The archive's SNR beside the reference encoder's at the same file size: the reference runs again
// at the bitrate that gives the archive's size when its 24 kbps file came out a different size.
void BM_ArchiveSnrBesideOpusenc(benchmark::State& state) {
    if (g_opusenc.empty() || g_ours_hour.bytes == 0) return state.SkipWithError("run with the two benchmarks above");
    const Source src = hour_source();
    for (auto _ : state) {
        const auto [our_mic, our_sys] = archive_snr(src, bench_dir() / "ours.opus");
        state.counters["snr_mic_dB"] = our_mic;
        state.counters["snr_system_dB"] = our_sys;
        const EncodeRun& ref24 = g_opusenc.front();
        const auto [ref_mic, ref_sys] = archive_snr(src, bench_dir() / "ref.opus");
        state.counters["opusenc24_snr_mic_dB"] = ref_mic;
        state.counters["opusenc24_snr_system_dB"] = ref_sys;
        state.counters["opusenc24_MB"] = static_cast<double>(ref24.bytes) / 1e6;
        state.counters["archive_MB"] = static_cast<double>(g_ours_hour.bytes) / 1e6;
        const double ratio = static_cast<double>(g_ours_hour.bytes) / static_cast<double>(ref24.bytes);
        if (std::abs(ratio - 1) > 0.02) {
            char kbps[16];
            std::snprintf(kbps, sizeof kbps, "%.2f", 24 * ratio);
            const EncodeRun same = run_opusenc(kbps, bench_dir() / "ref_same_size.opus");
            const auto [m, s] = archive_snr(src, bench_dir() / "ref_same_size.opus");
            state.counters["opusenc_same_size_kbps"] = 24 * ratio;
            state.counters["opusenc_same_size_MB"] = static_cast<double>(same.bytes) / 1e6;
            state.counters["opusenc_same_size_snr_mic_dB"] = m;
            state.counters["opusenc_same_size_snr_system_dB"] = s;
        }
    }
    state.counters["load"] = load_average();
}
BENCHMARK(BM_ArchiveSnrBesideOpusenc)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

TAMSU_BENCHMARK_MAIN();
