// GCC-PHAT on long signals, the session echo evidence over a 60-minute session, and the promotion
// gate over a 2-hour live transcript. Reports process CPU time and peak resident memory.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app_core/commands/finalize/promote_gate.hpp"
#include "logging/log.hpp"
#include "support/process_usage.hpp"
#include "support/wired_main.hpp"
#include "records/manifest.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/temp_dir.hpp"
#include "transcript/echo_direction.hpp"
#include "wav/wav_io.hpp"
#include "xcorr/gcc_phat.hpp"

namespace {

constexpr std::uint32_t kRate = 16000;

// Unsigned wrap-around makes the generator repeatable: the same seed gives the same signal. The
// top 24 bits are centred and scaled, so values run from -0.5 to just under 0.5, and a float holds
// each of them exactly.
std::vector<float> noise(std::size_t n, std::uint32_t seed) {
    std::vector<float> out(n);
    for (auto& v : out) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<std::int32_t>(seed >> 8) - (1 << 23)) / 16777216.0f;
    }
    return out;
}

using bench_support::cpu_seconds;
using bench_support::peak_rss_mb;

// Take `cpu_before` after the inputs are built, or their cost is spread over the runs. The peak
// covers the whole process so far, including those inputs and any benchmark run earlier.
void report(benchmark::State& state, double cpu_before) {
    state.counters["cpu_s_per_run"] = (cpu_seconds() - cpu_before) / static_cast<double>(state.iterations());
    state.counters["peak_rss_MB"] = peak_rss_mb();
}

// Two 10-minute 16 kHz signals, the second the first delayed by 2400 samples.
void BM_GccPhatTenMinutes(benchmark::State& state) {
    const auto a = noise(600u * kRate, 1);
    std::vector<float> b(a.size(), 0.0f);
    // The first 2400 samples of `b` stay zero and the last 2400 of `a` are dropped, which makes
    // `b` trail by 150 ms.
    std::copy(a.begin(), a.end() - 2400, b.begin() + 2400);
    const double cpu = cpu_seconds();
    for (auto _ : state) {
        const auto peak = xcorr::gcc_phat(a, b, 48000);
        // A result with the wrong lag counts as a failure, so a fast but wrong correlation cannot
        // pass. The sign is negative because the second signal is the late one.
        if (!peak || peak->lag != -2400) state.SkipWithError("wrong lag");
        benchmark::DoNotOptimize(peak);
    }
    report(state, cpu);
}
BENCHMARK(BM_GccPhatTenMinutes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Twelve five-minute chunks of noise whose system track is the mic 160 ms later.
struct EvidenceSession {
    testing_support::TempDir dir;
    std::vector<transcript::echo_direction::ChunkOffset> chunks;
    EvidenceSession() {
        // One second more than a chunk, because the mic reads 2560 samples ahead: the last index
        // used is 4,802,559 of 4,816,000.
        const auto source = noise(301u * kRate, 2);
        std::vector<std::int16_t> mic(300u * kRate), sys(mic.size());
        for (std::size_t i = 0; i < mic.size(); ++i) {
            // Reading ahead puts each sound in the mic 2560 samples, or 160 ms, before the system
            // track has it. The scale keeps samples within about 8000 either way, well inside 16
            // bits.
            mic[i] = static_cast<std::int16_t>(source[i + 2560] * 16000.0f);
            sys[i] = static_cast<std::int16_t>(source[i] * 16000.0f);
        }
        // All twelve chunks hold the same audio; only the folder, index and start differ. Chunk 12
        // starts at 3,300,000 ms.
        for (std::uint32_t c = 1; c <= 12; ++c) {
            const std::string folder = fmt::format("chunks/{:04}/", c);
            std::filesystem::create_directories(dir / folder);
            (void)wav::write_wav_i16(dir / (folder + "mic.wav"), mic, kRate);
            (void)wav::write_wav_i16(dir / (folder + "system.wav"), sys, kRate);
            transcript::echo_direction::ChunkOffset o;
            o.mic_path = folder + "mic.wav";
            o.system_path = folder + "system.wav";
            o.chunk_index = c;
            o.start_offset_ms = (c - 1) * 300000;
            chunks.push_back(o);
        }
    }
};

void BM_EchoEvidenceSixtyMinutes(benchmark::State& state) {
    // Static, so the files are written once and before the CPU clock is read.
    static EvidenceSession session;
    const double cpu = cpu_seconds();
    for (auto _ : state) {
        const auto e = transcript::echo_direction::echo_evidence(session.dir.path(), session.chunks, 12);
        // 144 is the 12 chunks times the 12 passed in the call. The exact comparison works because
        // a float holds whole numbers of this size exactly, and a smaller count would mean less
        // work was timed.
        if (e.windows != 144.0f) state.SkipWithError("expected 144 windows");
        benchmark::DoNotOptimize(e);
    }
    report(state, cpu);
}
BENCHMARK(BM_EchoEvidenceSixtyMinutes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A 2-hour live transcript, about 3,000 final lines per track, a tenth of the mic lines repeating
// a system line; no chunk audio, so the judge and the evidence decode nothing.
struct GateSession {
    testing_support::TempDir dir;
    records::SessionManifest manifest;
    GateSession() {
        std::uint32_t seed = 3;
        // The seed is captured by reference, so each word continues the sequence and the whole
        // transcript is the same on every run. Letters come from the top 8 bits, and plain a to z
        // needs no JSON escaping.
        auto word = [&seed] {
            std::string w;
            for (int k = 0; k < 5; ++k) {
                seed = seed * 1664525u + 1013904223u;
                w.push_back(static_cast<char>('a' + (seed >> 24) % 26));
            }
            return w;
        };
        std::string text;
        for (std::uint32_t i = 0; i < 3000; ++i) {
            // Lines start every 2.4 s, so the last one starts at 7,197,600 ms, just inside two
            // hours.
            const std::uint32_t t = i * 2400;
            std::string sys, mic;
            for (std::uint32_t k = 0; k < 8; ++k) {
                sys += (k ? " " : "") + word();
                mic += (k ? " " : "") + word();
            }
            // The copy happens after the mic's own words are drawn, so the random sequence does
            // not depend on it. It affects 300 of the 3000 lines.
            if (i % 10 == 0) mic = sys;
            text += fmt::format(R"({{"track":"system","start_ms":{},"end_ms":{},"text":"{}","final":true,"received_at_unix":0,"kind":"final"}})"
                                "\n",
                                t, t + 2200, sys);
            // The mic line starts 300 ms after its system line and ends 300 ms after it, so the
            // two overlap for 1.9 s.
            text += fmt::format(R"({{"track":"mic","start_ms":{},"end_ms":{},"text":"{}","final":true,"received_at_unix":0,"kind":"final"}})"
                                "\n",
                                t + 300, t + 2500, mic);
        }
        (void)syncsafe::write(dir / "live_transcript.jsonl", text);
        manifest.session_id = "bench";
        // 24 chunks of 300 s cover the two hours. The paths are named in the manifest, but no
        // files are written for them.
        for (std::uint32_t c = 1; c <= 24; ++c) {
            records::ChunkManifest m;
            m.index = c;
            m.duration_seconds = 300;
            m.mic_wav_relative = fmt::format("chunks/{:04}/mic.wav", c);
            m.system_wav_relative = fmt::format("chunks/{:04}/system.wav", c);
            manifest.chunks.push_back(m);
        }
    }
};

void BM_PromoteGateTwoHours(benchmark::State& state) {
    static GateSession session;
    logging::set_max_level(logging::Level::Info);
    // An empty sink keeps the writing of log lines out of the timing.
    logging::set_sink([](logging::Level, std::string_view, std::string_view) {});
    const double cpu = cpu_seconds();
    bool promoted = true;
    for (auto _ : state) {
        auto out = app_core::commands::finalize::promote_live_transcript(session.dir.path(), session.manifest, "bench");
        // One refusal keeps the flag false through later runs, and it is checked once after the
        // loop. The runs share one folder, so each finds it as the run before left it.
        promoted = promoted && out.has_value();
        benchmark::DoNotOptimize(out);
    }
    if (!promoted) state.SkipWithError("the gate refused the promotion");
    report(state, cpu);
}
BENCHMARK(BM_PromoteGateTwoHours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

TAMSU_BENCHMARK_MAIN();
