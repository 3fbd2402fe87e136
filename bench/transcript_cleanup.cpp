// The clean-up stages of a finalize over a generated 2-hour session (24 five-minute chunks, about
// 1,500 segments per track, a third of them echoed across tracks): energy gate, cross-track
// de-duplication and Markdown rendering together, on one thread, with the chunk files in the page
// cache. Reports process CPU time and peak resident memory.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "support/process_usage.hpp"
#include "support/wired_main.hpp"
#include "records/transcript.hpp"
#include "testing/temp_dir.hpp"
#include "transcript/dedup.hpp"
#include "transcript/energy_gate.hpp"
#include "transcript/markdown.hpp"
#include "wav/wav_io.hpp"

namespace {

constexpr std::uint32_t kRate = 16000;
constexpr std::uint32_t kChunks = 24;
constexpr std::uint32_t kChunkMs = 300000;
// The latest sound in a slot ends 4,300 ms in, which leaves at least 460 ms of quiet before the
// next slot. The last slot starts at 62 * 4,760 = 295,120 ms, so its sound still ends inside the
// chunk.
constexpr std::uint32_t kSlotMs = 4760;
constexpr std::uint32_t kSlots = kChunkMs / kSlotMs;  // 63 per chunk and track

// Overwrites the span with a 220 Hz sine. A sine's peak is the square root of two times its RMS,
// so -23 dBFS gives an amplitude of about 3,281.
void tone(std::vector<std::int16_t>& s, std::uint32_t from_ms, std::uint32_t to_ms, double rms_dbfs) {
    const double a = 32767.0 * std::pow(10.0, rms_dbfs / 20.0) * std::numbers::sqrt2;
    // At 16 kHz a millisecond is 16 samples; a span that runs past the buffer is cut at its end.
    for (std::size_t i = std::size_t{from_ms} * 16; i < std::size_t{to_ms} * 16 && i < s.size(); ++i)
        s[i] = static_cast<std::int16_t>(std::lround(a * std::sin(2 * std::numbers::pi * 220.0 * static_cast<double>(i) / kRate)));
}

// Uniform noise peaks at the square root of three times its RMS, so -25 dBFS gives an amplitude of
// about 3,191. The seed is advanced in the caller, so successive spans continue one repeatable
// sequence.
void noise(std::vector<std::int16_t>& s, std::uint32_t from_ms, std::uint32_t to_ms, double rms_dbfs, std::uint32_t& seed) {
    const double a = 32767.0 * std::pow(10.0, rms_dbfs / 20.0) * std::sqrt(3.0);
    for (std::size_t i = std::size_t{from_ms} * 16; i < std::size_t{to_ms} * 16 && i < s.size(); ++i) {
        // The generator relies on unsigned overflow wrapping at 2^32; the division below then
        // gives 0 up to but not including 1, stretched to -1 up to 1.
        seed = seed * 1664525u + 1013904223u;
        s[i] = static_cast<std::int16_t>(std::lround(a * (seed / 4294967296.0 * 2.0 - 1.0)));
    }
}

std::string sentence(std::uint32_t n) {
    static const char* words[] = {"the", "budget", "review", "moves", "to", "next", "thursday", "and", "we", "should",
                                  "ship", "release", "friday", "um", "so", "plan", "numbers", "look", "fine", "team"};
    std::string out;
    for (std::uint32_t k = 0; k < 9; ++k) {
        if (k) out += ' ';
        // The words follow from n alone, so an echoed slot gets the same text on both tracks. For
        // n = 0 the indices start 0, 4, 10, 18: "the to ship fine".
        out += words[(n * 7 + k * 3 + k * k) % 20];
    }
    return out + ".";
}

// Builds one chunk of audio, writes that same pair of tracks into each chunk folder, and keeps the
// matching transcript in memory. The stages read the files through dir, so the object has to
// outlive the runs.
struct Session {
    testing_support::TempDir dir;
    records::SessionTranscript transcript;

    // Slot kinds repeat every three slots: an echo (far side on the system track, a -42 dBFS copy
    // on the mic), a far-side line with faint residue on the mic, a local line.
    Session() {
        std::vector<std::int16_t> mic(std::size_t{kChunkMs} * 16, 0), sys(mic.size(), 0);
        std::uint32_t seed = 7;
        for (std::uint32_t i = 0; i < kSlots; ++i) {
            const std::uint32_t t = i * kSlotMs;
            switch (i % 3) {
                // The echo starts 300 ms after the far side and lies 17 dB under it; the residue
                // in the next case lies 28 dB under.
                case 0: noise(sys, t, t + 4000, -25, seed); tone(mic, t + 300, t + 4300, -42); break;
                case 1: noise(sys, t, t + 4000, -25, seed); tone(mic, t, t + 4000, -53); break;
                default: tone(mic, t, t + 4000, -23); break;
            }
        }
        transcript.session_id = "bench";
        transcript.provider = "local";
        transcript.model = "base";
        for (std::uint32_t c = 1; c <= kChunks; ++c) {
            const std::string folder = fmt::format("chunks/{:04}/", c);
            std::filesystem::create_directories(dir / folder);
            (void)wav::write_wav_i16(dir / (folder + "mic.wav"), mic, kRate);
            (void)wav::write_wav_i16(dir / (folder + "system.wav"), sys, kRate);
            records::TrackTranscript m{records::TrackKind::mic, folder + "mic.wav", {}};
            records::TrackTranscript s{records::TrackKind::system, folder + "system.wav", {}};
            for (std::uint32_t i = 0; i < kSlots; ++i) {
                const std::uint32_t t = i * kSlotMs;
                const std::uint32_t n = c * kSlots + i;
                s.segments.push_back({t, t + 4000, sentence(n), {}, 0});
                m.segments.push_back({t + 300, t + 4300, i % 3 == 0 ? sentence(n) : sentence(n + 1000), {}, {}});
            }
            transcript.chunks.push_back({c, {std::move(m), std::move(s)}});
        }
    }
};

using bench_support::cpu_seconds;
using bench_support::peak_rss_mb;

void BM_TranscriptCleanup(benchmark::State& state) {
    // Built on first entry, before cpu_before is read, so generating the audio is not charged to
    // the runs.
    static Session session;
    std::uint64_t dropped = 0;
    std::size_t md_bytes = 0;
    const double cpu_before = cpu_seconds();
    for (auto _ : state) {
        // A copy per run lets each one start from the full transcript, whatever the stages do to
        // theirs. The copy's cost is part of the measurement.
        auto t = session.transcript;
        const auto gate = transcript::energy_gate::gate_session(t, session.dir.path(), true);
        auto outcome = transcript::dedup::dedup_session(t, session.dir.path(), transcript::dedup::DedupConfig{});
        if (!outcome) {
            state.SkipWithError(outcome.error().message().c_str());
            return;
        }
        const std::string md = transcript::render_markdown(outcome->transcript, {}, {{0, "Dana"}});
        // Overwritten on each run, so the counters show the last run, while the CPU figure is the
        // mean over them.
        dropped = gate.dropped + outcome->dropped;
        md_bytes = md.size();
        benchmark::DoNotOptimize(md);
    }
    state.counters["cpu_s_per_run"] = (cpu_seconds() - cpu_before) / static_cast<double>(state.iterations());
    state.counters["peak_rss_MB"] = peak_rss_mb();
    state.counters["segments_dropped"] = static_cast<double>(dropped);
    state.counters["markdown_KB"] = static_cast<double>(md_bytes) / 1024.0;
}
BENCHMARK(BM_TranscriptCleanup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

TAMSU_BENCHMARK_MAIN();
