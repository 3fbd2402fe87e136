// Parsing and re-writing a large transcript.json (about 5 MB), with the peak heap use per file byte.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "records/transcript.hpp"

namespace {

std::atomic<size_t> live_bytes{0};
std::atomic<size_t> peak_bytes{0};

records::SessionTranscript make_transcript(size_t target_bytes) {
    records::SessionTranscript t;
    t.session_id = "20261217-101500-abcd";
    t.provider = "whisper";
    t.model = "large-v3-turbo";
    t.transcribed_at_unix_seconds = 1781690100;
    uint32_t chunk = 1;
    size_t approx = 0;
    while (approx < target_bytes) {
        records::ChunkTranscript c{chunk, {}};
        for (auto kind : {records::TrackKind::mic_aec, records::TrackKind::system}) {
            records::TrackTranscript tr{kind, "chunks/" + std::to_string(chunk) + "/mic.wav", {}};
            for (uint32_t s = 0; s < 60; ++s) {
                tr.segments.push_back({s * 5000, s * 5000 + 4200,
                                       "so the quarterly numbers look \"fine\" but we should revisit the forecast — é",
                                       0.5f + static_cast<float>(s % 50) / 100.0f,
                                       s % 3 == 0 ? std::optional<uint32_t>{} : std::optional<uint32_t>{s % 4}});
                approx += 260;
            }
            c.tracks.push_back(std::move(tr));
        }
        t.chunks.push_back(std::move(c));
        ++chunk;
    }
    return t;
}

const std::string& sample_file() {
    static const std::string text = *make_transcript(5 * 1024 * 1024).to_json_pretty();
    return text;
}

void BM_ParseTranscript(benchmark::State& state) {
    const std::string& text = sample_file();
    double peak_ratio = 0;
    for (auto _ : state) {
        size_t base = live_bytes.load();
        peak_bytes.store(base);
        auto t = records::SessionTranscript::deserialize(text);
        benchmark::DoNotOptimize(t);
        peak_ratio = static_cast<double>(peak_bytes.load() - base) / static_cast<double>(text.size());
    }
    state.counters["file_MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["peak_heap_per_file_byte"] = peak_ratio;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseTranscript)->Unit(benchmark::kMillisecond);

void BM_WriteTranscript(benchmark::State& state) {
    auto t = *records::SessionTranscript::deserialize(sample_file());
    for (auto _ : state) {
        auto out = t.to_json_pretty();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sample_file().size()));
}
BENCHMARK(BM_WriteTranscript)->Unit(benchmark::kMillisecond);

}  // namespace

// Heap accounting for the peak-memory counter (a size header before each block).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
    void* p = std::malloc(n + 16);
    if (!p) throw std::bad_alloc();
    *static_cast<size_t*>(p) = n;
    size_t now = live_bytes.fetch_add(n) + n;
    size_t peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    char* base = static_cast<char*>(p) - 16;
    live_bytes.fetch_sub(*reinterpret_cast<size_t*>(base));
    std::free(base);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

BENCHMARK_MAIN();
