// A session's speakers over a three-hour meeting: transcript.dedup.json of 36 five-minute chunks with
// 50 segments on each of its two tracks (3,600 segments, about 1 MB, 8 clusters) and the manifest that
// goes with it (four labelled clusters, the sides of all eight). Each figure runs beside the plain job
// it must stay near, in the same run, and is stated as a ratio:
//   - list_session_speakers against parsing the same file with SessionTranscript::deserialize: at most 1.3x;
//   - one label edit (the manifest edit, then rerender_transcript) against one parse plus one
//     render_markdown of the same transcript: at most 3x.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>

#include "app_core/sessions/session_speakers.hpp"
#include "app_core/sessions/session_transcript.hpp"
#include "app_core/paths.hpp"
#include "app_core/state.hpp"
#include "records/manifest.hpp"
#include "records/transcript.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/temp_dir.hpp"
#include "transcript/markdown.hpp"
#include "support/wired_main.hpp"

namespace {

namespace fs = std::filesystem;
namespace sessions = app_core::sessions;
using Clock = std::chrono::steady_clock;

// The fixture below splits the clusters by a literal 4: 0 to 3 speak on the mic track, 4 to 7 on
// the system track. Changing kClusters alone would break that split and the row count checked in
// BM_ListBesideParse.
constexpr std::uint32_t kChunks = 36, kSegmentsPerTrack = 50, kClusters = 8;
constexpr std::int64_t kCreated = 1'700'000'000;

// Words of a meeting, cut into sentences of varying length.
std::string sentence(std::uint32_t n) {
    // Every word must start with a lowercase letter, because the capital at the end is made by
    // plain arithmetic on the first character.
    static const char* words[] = {"so",      "the",  "budget", "for",       "next", "quarter", "looks",  "tight",
                                  "we",      "could", "move",  "the",       "launch", "two",   "weeks", "later",
                                  "if",      "the",  "vendor", "confirms",  "their", "numbers", "by",   "friday",
                                  "alright", "let's", "take",  "that",      "offline", "and",   "circle", "back"};
    std::string out;
    // Between 10 and 23 words: n = 0 gives 10, n = 13 gives 23. The text is thus never empty when
    // its first character is changed.
    const std::uint32_t count = 10 + n % 14;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!out.empty()) out += ' ';
        // The step of 3 shares no factor with the 32 entries, so no entry is used twice within one
        // sentence. For n = 1 the entries are 7, 10, 13: "Tight move two".
        out += words[(n * 7 + i * 3) % std::size(words)];
    }
    out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out + '.';
}

// Builds the session on disk in its constructor and keeps the transcript's text in bytes, so the
// plain parse works on exactly what was written to transcript.dedup.json, without reading the
// file.
struct Meeting {
    testing_support::TempDir root;
    fs::path profile() const { return root.path(); }
    fs::path dir() const { return app_core::paths::session_dir(profile(), "s1"); }
    std::string bytes;

    Meeting() {
        records::SessionManifest m;
        m.session_id = "s1";
        m.created_at_unix_seconds = kCreated;
        records::SessionTranscript t;
        t.session_id = "s1";
        // Runs on across tracks and chunks without a reset, so sentence gets a different number
        // for each of the 3,600 segments.
        std::uint32_t n = 0;
        for (std::uint32_t c = 1; c <= kChunks; ++c) {
            records::ChunkManifest chunk;
            chunk.index = c;
            chunk.started_at_unix_seconds = kCreated + (c - 1) * 300;
            chunk.mic_wav_relative = fmt::format("chunks/{:04}/mic.wav", c);
            chunk.system_wav_relative = fmt::format("chunks/{:04}/system.wav", c);
            m.chunks.push_back(chunk);
            records::ChunkTranscript ct;
            ct.chunk_index = c;
            for (auto kind : {records::TrackKind::mic, records::TrackKind::system}) {
                records::TrackTranscript track;
                track.track = kind;
                for (std::uint32_t s = 0; s < kSegmentsPerTrack; ++s, ++n) {
                    // The tracks take turns: mic at 0 to 2,500 ms, system at 3,000 to 5,500, mic
                    // again at 6,000. The last system segment ends at 299,500 ms, inside the 300 s
                    // chunk.
                    const std::uint32_t start = s * 6000 + (kind == records::TrackKind::mic ? 0 : 3000);
                    // A speaker keeps three segments in a row, and the chunk number shifts who
                    // begins. In chunk 1 the mic track starts with cluster 1, then 2, 3 and 0; the
                    // system track with 5, 6, 7 and 4. So all eight occur in every chunk.
                    const std::uint32_t cluster = (kind == records::TrackKind::mic ? 0 : 4) + (s / 3 + c) % 4;
                    track.segments.push_back({start, start + 2500, sentence(n), 0.9f, cluster});
                }
                ct.tracks.push_back(std::move(track));
            }
            t.chunks.push_back(std::move(ct));
        }
        for (std::uint32_t k = 0; k < kClusters; ++k) {
            // The sides must agree with the tracks the clusters were given above. Only 0, 2, 4 and
            // 6 get a label, so cluster 3, which the edit benchmark names, starts without one.
            m.cluster_sides.push_back({k, k < 4 ? records::Side::room : records::Side::remote});
            if (k % 2 == 0) m.speaker_map.push_back({k, fmt::format("Speaker {}", k), std::nullopt, std::nullopt, 0.8f, std::nullopt});
        }
        fs::create_directories(dir());
        bytes = *t.to_json_pretty();
        if (!syncsafe::write_atomic(dir() / "transcript.dedup.json", bytes) || !syncsafe::write_atomic(dir() / "manifest.json", *m.to_json_pretty()))
            throw std::runtime_error("cannot write the meeting");
    }
};

// Built on first use and shared by both benchmarks, before their timed loops. The edit benchmark
// changes the manifest on disk, while bytes stays as it was.
Meeting& meeting() {
    static Meeting m;
    return m;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void BM_ListBesideParse(benchmark::State& state) {
    auto& m = meeting();
    double list = 0, parse = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        auto rows = sessions::list_session_speakers(m.profile(), "s1");
        // Eight rows are expected though only four clusters are labelled: the unlabelled ones must
        // be listed too.
        if (!rows || rows->size() != kClusters) state.SkipWithError("list failed");
        list += ms_since(t);
        t = Clock::now();
        benchmark::DoNotOptimize(records::SessionTranscript::deserialize(m.bytes)->chunks.size());
        parse += ms_since(t);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["transcript_kb"] = static_cast<double>(m.bytes.size()) / 1024;
    state.counters["list_ms"] = list / n;
    state.counters["parse_ms"] = parse / n;
    // A ratio of the two totals, so one odd iteration weighs little: 220 ms against 200 ms over
    // the 20 iterations gives 1.1.
    state.counters["list_over_parse"] = list / parse;
}
BENCHMARK(BM_ListBesideParse)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_LabelEditBesideParseAndRender(benchmark::State& state) {
    auto& m = meeting();
    app_core::state::AppState app(m.profile());
    auto manifest = records::SessionManifest::from_json(*syncsafe::read(m.dir() / "manifest.json"));
    // Offsets and names are worked out once, outside the timing, so the plain job is just a parse
    // and a render. It keeps the names from before the edits.
    const auto offsets = records::chunk_offset_map(*manifest);
    const auto names = records::speaker_name_map(*manifest);
    double edit = 0, plain = 0;
    std::uint32_t round = 0;
    for (auto _ : state) {
        // Each round names the cluster anew, so the manifest is written every time.
        auto t = Clock::now();
        // The label goes into the manifest first, and the transcript is rendered again only if
        // that succeeded. The rounds write Guest 0, Guest 1 and so on.
        if (!sessions::set_session_speaker_label(m.profile(), "s1", 3, fmt::format("Guest {}", round++), std::nullopt) ||
            !sessions::rerender_transcript(app, "s1"))
            state.SkipWithError("edit failed");
        edit += ms_since(t);
        t = Clock::now();
        auto parsed = records::SessionTranscript::deserialize(m.bytes);
        benchmark::DoNotOptimize(transcript::render_markdown(*parsed, offsets, names).size());
        plain += ms_since(t);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["edit_ms"] = edit / n;
    state.counters["parse_render_ms"] = plain / n;
    state.counters["edit_over_parse_render"] = edit / plain;
}
// The printed time covers the edit and the plain job together; the counters separate them.
BENCHMARK(BM_LabelEditBesideParseAndRender)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

TAMSU_BENCHMARK_MAIN();
