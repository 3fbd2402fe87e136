// manifest.json of a long recording (2,000 chunks): read, write, and the read-modify-write text cycle.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "records/manifest.hpp"
#include "support/wired_main.hpp"

namespace {

// Times turning a 2,000-chunk manifest into JSON text and back, in memory, with no disk access.
// long_session fills the manifest, long_text serialises it once and keeps the string, and the
// benchmarks all start from that string: one parses it, one serialises what was parsed, one does
// both with a field changed in between. The fixture is built on first use, before a timed loop
// begins, so its cost stays out of the results.
records::SessionManifest long_session(uint32_t chunks) {
    records::SessionManifest m;
    m.session_id = "2026-03-01_10-00-00";
    m.created_at_unix_seconds = 1'772'359'200;
    m.mic_source_node_name = "alsa_input.usb-mic";
    m.mic_source_description = "USB Mic";
    m.system_source_node_name = "alsa_output.monitor";
    m.system_source_description = "Speakers";
    m.aec_mode = records::AecMode::always;
    m.meeting_id = records::new_meeting_id();
    for (uint32_t i = 1; i <= chunks; ++i) {
        std::string dir = fmt::format("chunks/{:04}/", i);
        // Chunks count from 1 and lie end to end: chunk 1 starts at the creation time, chunk 2000
        // starts 599,700 s later. int64_t{300} makes the product 64-bit.
        int64_t start = m.created_at_unix_seconds + int64_t{300} * (i - 1);
        m.chunks.push_back({.index = i,
                            .started_at_unix_seconds = start,
                            .ended_at_unix_seconds = start + 300,
                            .duration_seconds = 300,
                            .mic_wav_relative = dir + "mic.wav",
                            .system_wav_relative = dir + "system.wav",
                            .mic_aec_wav_relative = dir + "mic_aec.wav",
                            .mic_dn_wav_relative = dir + "mic_dn.wav",
                            .mic_host_ns = 123'456'789'012ULL * i,
                            .system_host_ns = 123'456'789'112ULL * i,
                            .mic_samples = 4'800'000,
                            .system_samples = 4'799'680,
                            .mic_voice_processed = false,
                            .mic_zero_samples = 12,
                            .mic_longest_zero_run = 3});
    }
    // 600,000 s is 2,000 chunks of 300 s, so the segment ends with the last chunk only when chunks
    // is 2000.
    m.recording_segments.push_back({m.created_at_unix_seconds, m.created_at_unix_seconds + 600'000, 1, chunks});
    for (uint32_t c = 0; c < 6; ++c)
        m.speaker_map.push_back({.cluster_id = c, .display_name = fmt::format("Speaker {}", c), .match_confidence = 0.8f});
    return m;
}

const std::string& long_text() {
    static const std::string text = long_session(2000).to_json_pretty().value();
    return text;
}

void BM_ManifestRead2000Chunks(benchmark::State& state) {
    const std::string& text = long_text();
    for (auto _ : state) {
        auto m = records::SessionManifest::from_json(text);
        benchmark::DoNotOptimize(m);
    }
    // Total bytes parsed over all iterations, from which the library reports throughput beside the
    // time.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ManifestRead2000Chunks)->Unit(benchmark::kMillisecond);

void BM_ManifestWrite2000Chunks(benchmark::State& state) {
    // Parsed once outside the loop, so only the writing is timed.
    auto m = records::SessionManifest::from_json(long_text()).value();
    for (auto _ : state) {
        auto text = m.to_json_pretty();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_ManifestWrite2000Chunks)->Unit(benchmark::kMillisecond);

// What every update_manifest does besides the disk: read, change one field, write, compare.
void BM_ManifestReadWrite2000Chunks(benchmark::State& state) {
    const std::string& text = long_text();
    for (auto _ : state) {
        // Parsed afresh each pass, so the change below never carries over into the next one.
        auto m = records::SessionManifest::from_json(text).value();
        m.interrupted = true;
        auto out = m.to_json_pretty().value();
        // Using the result keeps the compiler from dropping the comparison.
        benchmark::DoNotOptimize(out == text);
    }
}
BENCHMARK(BM_ManifestReadWrite2000Chunks)->Unit(benchmark::kMillisecond);

}  // namespace
TAMSU_BENCHMARK_MAIN();
