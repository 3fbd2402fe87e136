// Parsing and re-writing a large transcript.json (about 5 MB), with the peak heap use per file byte, and the
// same parse beside simdjson's on-demand parser building the same records with the same exact texts.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <chrono>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "records/transcript.hpp"
#include "support/wired_main.hpp"

namespace {

// Sum of the sizes asked of operator new and not yet given back; the 16-byte headers are left out.
// Both counters are constant-initialized, so they are ready even for allocations made by other
// globals' constructors.
std::atomic<size_t> live_bytes{0};
// Highest live_bytes seen since the last reset. operator new only raises it; BM_ParseTranscript
// lowers it to the current level before each parse.
std::atomic<size_t> peak_bytes{0};

// Adds whole chunks until the estimated JSON size reaches target_bytes. A chunk counts as 2 tracks
// x 60 segments x 260 = 31,200 bytes, so the 5,242,880 asked for by sample_file gives 169 chunks,
// or 20,280 segments. The content is fixed, so every run parses the same text.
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
                // The values cover the parsers' special cases: escaped quotes and non-ASCII
                // characters in the text, and speakers both absent (s = 0, 3, 6) and zero (s = 4,
                // 8).
                tr.segments.push_back({s * 5000, s * 5000 + 4200,
                                       "so the quarterly numbers look \"fine\" but we should revisit the forecast — é",
                                       0.5f + static_cast<float>(s % 50) / 100.0f,
                                       s % 3 == 0 ? std::optional<uint32_t>{} : std::optional<uint32_t>{s % 4}});
                // A rough guess at one segment's share of the pretty-printed JSON. It only decides
                // when the loop stops; the counters use the real text size.
                approx += 260;
            }
            c.tracks.push_back(std::move(tr));
        }
        t.chunks.push_back(std::move(c));
        ++chunk;
    }
    return t;
}

// Built on the first call and shared by all the benchmarks here. Each calls it before its timed
// loop, so generating the text is never part of a measurement.
const std::string& sample_file() {
    static const std::string text = *make_transcript(5 * 1024 * 1024).to_json_pretty();
    return text;
}

void BM_ParseTranscript(benchmark::State& state) {
    const std::string& text = sample_file();
    double peak_ratio = 0;
    for (auto _ : state) {
        // Taken once the sample text exists, so the text itself is not charged to the parse. With
        // base at 6 MB, a peak of 16 MB and a 5 MB file, the ratio is (16 - 6) / 5 = 2.
        size_t base = live_bytes.load();
        peak_bytes.store(base);
        auto t = records::SessionTranscript::deserialize(text);
        benchmark::DoNotOptimize(t);
        // Read while t is still alive, so the peak covers the finished records as well as any
        // temporary memory. Each pass overwrites the ratio, and the counter reports the last one.
        peak_ratio = static_cast<double>(peak_bytes.load() - base) / static_cast<double>(text.size());
    }
    state.counters["file_MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["peak_heap_per_file_byte"] = peak_ratio;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseTranscript)->Unit(benchmark::kMillisecond);

// simdjson's on-demand parser filling the same records: a floor for what a parse of this file can cost.
simdjson::error_code read_segment(simdjson::ondemand::object obj, records::Segment& seg) {
    for (auto field : obj) {
        std::string_view key;
        // On-demand parsing moves forward through the text, so the key has to be taken before the
        // value. Keys matched by no branch are skipped when the loop advances.
        if (auto e = field.unescaped_key().get(key)) return e;
        auto value = field.value();
        if (key == "start_ms") {
            uint64_t v = 0;
            if (auto e = value.get_uint64().get(v)) return e;
            seg.start_ms = static_cast<uint32_t>(v);
        } else if (key == "end_ms") {
            uint64_t v = 0;
            if (auto e = value.get_uint64().get(v)) return e;
            seg.end_ms = static_cast<uint32_t>(v);
        } else if (key == "text") {
            std::string_view v;
            if (auto e = value.get_string().get(v)) return e;
            // The view points into the parser's own buffer, which the next iterate() reuses, so
            // the text has to be copied into the record.
            seg.text.assign(v);
        } else if (key == "confidence") {
            bool null = false;
            // Testing for null leaves a non-null value unread, so get_double can still take it. A
            // null keeps the field as the Segment was constructed.
            if (auto e = value.is_null().get(null)) return e;
            if (!null) {
                double v = 0;
                if (auto e = value.get_double().get(v)) return e;
                seg.confidence = static_cast<float>(v);
            }
        } else if (key == "speaker_id") {
            bool null = false;
            if (auto e = value.is_null().get(null)) return e;
            if (!null) {
                uint64_t v = 0;
                if (auto e = value.get_uint64().get(v)) return e;
                seg.speaker_id = static_cast<uint32_t>(v);
            }
        }
    }
    return simdjson::SUCCESS;
}

// Fills track from one JSON object, handing each segment to read_segment. The first error ends the
// read and is passed up, leaving the track partly filled.
simdjson::error_code read_track(simdjson::ondemand::object obj, records::TrackTranscript& track) {
    for (auto field : obj) {
        std::string_view key;
        if (auto e = field.unescaped_key().get(key)) return e;
        auto value = field.value();
        if (key == "track") {
            std::string_view v;
            if (auto e = value.get_string().get(v)) return e;
            // Any name other than these two becomes mic; an unknown track is not an error.
            track.track = v == "mic_aec" ? records::TrackKind::mic_aec
                          : v == "system" ? records::TrackKind::system
                                          : records::TrackKind::mic;
        } else if (key == "source_wav_relative") {
            std::string_view v;
            if (auto e = value.get_string().get(v)) return e;
            track.source_wav_relative.assign(v);
        } else if (key == "segments") {
            for (auto item : value.get_array()) {
                simdjson::ondemand::object o;
                if (auto e = item.get_object().get(o)) return e;
                records::Segment seg;
                // The nested object shares the document's single cursor, so it must be read here,
                // before the loop moves to the next item.
                if (auto e = read_segment(o, seg)) return e;
                track.segments.push_back(std::move(seg));
            }
        }
    }
    return simdjson::SUCCESS;
}

simdjson::error_code read_transcript(simdjson::ondemand::document& doc, records::SessionTranscript& t) {
    simdjson::ondemand::object top;
    if (auto e = doc.get_object().get(top)) return e;
    for (auto field : top) {
        std::string_view key;
        if (auto e = field.unescaped_key().get(key)) return e;
        auto value = field.value();
        std::string_view text;
        if (key == "session_id" || key == "provider" || key == "model") {
            if (auto e = value.get_string().get(text)) return e;
            (key == "session_id" ? t.session_id : key == "provider" ? t.provider : t.model).assign(text);
        } else if (key == "schema_version") {
            uint64_t v = 0;
            if (auto e = value.get_uint64().get(v)) return e;
            t.schema_version = static_cast<uint32_t>(v);
        } else if (key == "transcribed_at_unix_seconds") {
            // Read straight into the record with no cast, unlike the unsigned fields, which go
            // through a 64-bit temporary.
            if (auto e = value.get_int64().get(t.transcribed_at_unix_seconds)) return e;
        } else if (key == "chunks") {
            for (auto item : value.get_array()) {
                simdjson::ondemand::object chunk_obj;
                if (auto e = item.get_object().get(chunk_obj)) return e;
                records::ChunkTranscript chunk;
                for (auto cf : chunk_obj) {
                    std::string_view ck;
                    if (auto e = cf.unescaped_key().get(ck)) return e;
                    auto cv = cf.value();
                    if (ck == "chunk_index") {
                        uint64_t v = 0;
                        if (auto e = cv.get_uint64().get(v)) return e;
                        chunk.chunk_index = static_cast<uint32_t>(v);
                    } else if (ck == "tracks") {
                        for (auto tr : cv.get_array()) {
                            simdjson::ondemand::object o;
                            if (auto e = tr.get_object().get(o)) return e;
                            records::TrackTranscript track;
                            if (auto e = read_track(o, track)) return e;
                            chunk.tracks.push_back(std::move(track));
                        }
                    }
                }
                t.chunks.push_back(std::move(chunk));
            }
        }
    }
    return simdjson::SUCCESS;
}

// The record layer's parse beside simdjson's: parse_ratio is simdjson's time over ours (1 = as fast).
void BM_ParseTranscriptBesideSimdjson(benchmark::State& state) {
    const std::string& text = sample_file();
    // simdjson reads a little beyond the end of its input and needs the extra room. The copy is
    // made before the loop, so its cost is not counted against simdjson.
    const simdjson::padded_string padded(text);
    // Kept across iterations so that its buffers are reused rather than allocated for each parse.
    simdjson::ondemand::parser parser;
    const auto reference = *records::SessionTranscript::deserialize(text);
    double ours_s = 0;
    double simd_s = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        auto ours = records::SessionTranscript::deserialize(text);
        auto t1 = std::chrono::steady_clock::now();
        // Must be new each time: read_transcript appends chunks, so a reused record would grow and
        // no longer equal the reference.
        records::SessionTranscript theirs;
        auto doc = parser.iterate(padded);
        // value_unsafe() does not check for an error, so doc.error() has to be tested first.
        auto err = doc.error() ? doc.error() : read_transcript(doc.value_unsafe(), theirs);
        auto t2 = std::chrono::steady_clock::now();
        // Comes after t2, so the comparison is in neither sum. The benchmark's own time does
        // include it along with both parses; the parse costs are in the counters.
        if (!ours || err || theirs != reference) {
            state.SkipWithError("the two parses disagree");
            return;
        }
        benchmark::DoNotOptimize(ours);
        ours_s += std::chrono::duration<double>(t1 - t0).count();
        simd_s += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours_s / n * 1e3;
    state.counters["simdjson_ms"] = simd_s / n * 1e3;
    // If simdjson takes 4 ms and the record layer 8 ms, the ratio is 0.5.
    state.counters["parse_ratio"] = ours_s > 0 ? simd_s / ours_s : 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseTranscriptBesideSimdjson)->Unit(benchmark::kMillisecond);

// Times serializing alone: the record is parsed once, before the loop.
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
    // A header of 16 bytes, though the size needs fewer, keeps the returned pointer on the 16-byte
    // alignment malloc commonly gives. A request for 100 bytes takes 116 from malloc and counts as
    // 100.
    void* p = std::malloc(n + 16);
    if (!p) throw std::bad_alloc();
    *static_cast<size_t*>(p) = n;
    // fetch_add returns the value before the addition, so n is added again to get the total this
    // allocation produced.
    size_t now = live_bytes.fetch_add(n) + n;
    size_t peak = peak_bytes.load();
    // Raises the peak without a lock. A failed exchange reloads peak: with now = 1000, if another
    // thread has just stored 1200, the test 1000 > 1200 ends the loop and the higher value stays.
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    // Steps back to the address malloc returned; the offset must match the one in operator new.
    // The size is read from there before free releases it.
    char* base = static_cast<char*>(p) - 16;
    live_bytes.fetch_sub(*reinterpret_cast<size_t*>(base));
    std::free(base);
}
// The size passed in is ignored in favour of the header's, so both forms subtract exactly what
// operator new added.
void operator delete(void* p, size_t) noexcept { operator delete(p); }

TAMSU_BENCHMARK_MAIN();
