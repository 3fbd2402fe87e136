// Cutting a session: the example session (chunks 0001 at T for 300 s, 0002 at T+300 for 300 s, 0003 at
// T+600 for 120 s) split and truncated at the points that matter, the kept side's files, the new
// session's, the repair and events after the command, the refusals, and a failed tail that undoes the
// split. Track samples carry their own position, so a lost or doubled sample shows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include "app_core/sessions/run_guard.hpp"
#include "app_core/commands/integrity/integrity.hpp"
#include "app_core/commands/library/cut_journal.hpp"
#include "app_core/commands/library/split_session.hpp"
#include "app_core/commands/library/storage.hpp"
#include "app_core/commands/library/truncate_session.hpp"
#include "app_core/sessions/session_staging.hpp"
#include "records/uuid.hpp"
#include "support/recording_sink.hpp"
#include "support/session_fixture.hpp"
#include "syncsafe/seam.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace session = app_core::commands::library;
using records::TrackKind;

constexpr std::int64_t T = 1'700'000'000;
const std::string CUT_BEFORE_FIRST = "config: cut point is before the first chunk \u2014 nothing would be left";
const std::string NOTHING_AFTER = "config: nothing recorded after that point";

// Sample i of a track: its position, folded into the 16-bit range, offset per chunk and track.
std::vector<std::int16_t> ramp(std::size_t n, int salt) {
    std::vector<std::int16_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::int16_t>((i * 7 + static_cast<std::size_t>(salt)) % 30011);
    return v;
}

std::vector<std::int16_t> samples_of(const fs::path& wav) {
    auto read = wav::read_wav_i16(wav);
    EXPECT_TRUE(read) << wav;
    return read ? read->samples : std::vector<std::int16_t>{};
}

// Every file below DIR with its bytes (the manifest's lock file, made by its first locked edit, aside).
std::map<std::string, std::string> tree(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename() != "manifest.json.lock")
            out[fs::relative(e.path(), dir).string()] = testing_support::read_file(e.path());
    return out;
}

std::vector<std::uint32_t> indices(const std::vector<records::ChunkManifest>& chunks) {
    std::vector<std::uint32_t> out;
    for (const auto& c : chunks) out.push_back(c.index);
    return out;
}
std::vector<std::uint32_t> indices(const records::SessionTranscript& t) {
    std::vector<std::uint32_t> out;
    for (const auto& c : t.chunks) out.push_back(c.chunk_index);
    return out;
}

const char* LIVE_LINES =
    "{\"start_ms\":100000,\"text\":\"a\"}\n"
    "{\"start_ms\":449999,\"text\":\"b\"}\r\n"
    "   \n"
    "{\"start_ms\":450000,\"text\":\"c\"}\n"
    "{\"start_ms\":-5}\n"
    "{\"start_ms\":1.5}\n"
    "{\"start_ms\":\"x\"}\n"
    "not json\n"
    "[1,2]\n"
    "{\"start_ms\":700000}\n";

// The example session, written once and copied for each case.
class Cut : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        templ = new testing_support::TempDir;
        app_core_test::SessionWriter w(templ->path() / "s", "s");
        w.manifest.created_at_unix_seconds = T;
        w.manifest.finalized_at_unix_seconds = T + 800;
        w.manifest.title = "Weekly";
        w.manifest.tag_ids = {"tag-1"};
        const std::uint64_t seconds[] = {300, 300, 120};
        for (std::uint32_t k = 1; k <= 3; ++k) {
            const std::size_t n = seconds[k - 1] * 16000;
            w.add_chunk(k, 300 * (k - 1), ramp(n, static_cast<int>(k * 100)), ramp(n, static_cast<int>(k * 100 + 50)), seconds[k - 1]);
            auto& c = w.manifest.chunks.back();
            c.ended_at_unix_seconds = c.started_at_unix_seconds + static_cast<std::int64_t>(seconds[k - 1]);
            c.mic_samples = n;
            c.system_samples = n;
            c.mic_host_ns = 1000;
            w.track(k, TrackKind::mic).segments = {app_core_test::segment(1000, 2000, "mic " + std::to_string(k)),
                                                   app_core_test::segment(200000, 210000, "late " + std::to_string(k))};
            w.track(k, TrackKind::system).segments = {app_core_test::segment(5000, 6000, "sys " + std::to_string(k))};
        }
        w.manifest.recording_segments = {{T, T + 300, 1, 1}, {T + 300, T + 720, 2, 3}, {T + 900, T + 950, 4, 4}};
        w.write();
        w.write("transcript.dedup.json");
        for (const char* name : {"summary.json", "summary.md", "chapters.json", "transcript.md", "meeting.opus", "notes.md"})
            templ->write(std::string("s/") + name, "old");
        templ->write("s/live_transcript.jsonl", LIVE_LINES);
    }
    static void TearDownTestSuite() {
        delete templ;
        templ = nullptr;
    }

    // A copy of the example session as sessions/<id>, its manifest changed by EDIT.
    fs::path add(const std::string& id = "s1", const std::function<void(records::SessionManifest&)>& edit = {}) {
        const fs::path dir = profile / "sessions" / id;
        fs::create_directories(dir.parent_path());
        fs::copy(templ->path() / "s", dir, fs::copy_options::recursive);
        auto m = records::SessionManifest::from_json(testing_support::read_file(dir / "manifest.json"));
        m->session_id = id;
        if (edit) edit(*m);
        EXPECT_TRUE(syncsafe::write_atomic(dir / "manifest.json", *m->to_json_pretty()));
        return dir;
    }
    records::SessionManifest manifest(const std::string& id) {
        return *records::SessionManifest::from_json(testing_support::read_file(profile / "sessions" / id / "manifest.json"));
    }
    records::SessionTranscript transcript_of(const std::string& id, const char* name = "transcript.json") {
        return *records::SessionTranscript::deserialize(testing_support::read_file(profile / "sessions" / id / name));
    }
    fs::path wav(const std::string& id, const std::string& relative) { return profile / "sessions" / id / relative; }

    std::string split(const std::string& id, std::uint64_t cut_ms) {
        auto r = session::split_session_at(app, id, cut_ms);
        return r ? session::to_json(*r) : r.error().message();
    }
    std::string truncate(const std::string& id, std::uint64_t cut_ms) {
        auto r = session::truncate_session_after(app, id, cut_ms);
        return r ? session::to_json(*r) : r.error().message();
    }

    static inline testing_support::TempDir* templ = nullptr;
    testing_support::TempDir root;
    fs::path profile = root / "profile";
    app_core::state::AppState app{profile};
    app_core::state::VaultState vault;
    app_core::events::EventBus bus;
    app_core::commands::recording::ActiveRecordingHandle active;
};

TEST_F(Cut, PlanTable) {
    struct Row {
        std::uint64_t cut_ms;
        std::vector<std::uint32_t> keep, far;
        std::uint64_t offset_ms;
        std::string error;
    };
    const std::vector<Row> rows{
        // A chunk that starts exactly at the cut lies after it.
        {450000, {1, 2}, {3}, 150000, ""},   {300000, {1}, {2, 3}, 300000, ""}, {600000, {1, 2}, {3}, 300000, ""},
        {700000, {1, 2, 3}, {}, 100000, ""}, {720000, {}, {}, 0, NOTHING_AFTER}, {18446744073709551615ull, {}, {}, 0, NOTHING_AFTER},
    };
    add();
    const auto m = manifest("s1");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.cut_ms);
        auto plan = session::find_cut_chunk(m, row.cut_ms);
        if (!row.error.empty()) {
            ASSERT_FALSE(plan);
            EXPECT_EQ(plan.error().message(), row.error);
            continue;
        }
        ASSERT_TRUE(plan) << plan.error().message();
        EXPECT_EQ(indices(plan->keep), row.keep);
        EXPECT_EQ(indices(plan->far), row.far);
        EXPECT_EQ(plan->offset_ms, row.offset_ms);
    }
    // A first chunk 5 s late, and no chunks at all: nothing before the cut.
    auto late = m;
    late.chunks.front().started_at_unix_seconds += 5;
    EXPECT_EQ(session::find_cut_chunk(late, 3000).error().message(), CUT_BEFORE_FIRST);
    auto empty = m;
    empty.chunks.clear();
    EXPECT_EQ(session::find_cut_chunk(empty, 450000).error().message(), CUT_BEFORE_FIRST);
    // A last chunk without a duration has nothing recorded inside it.
    auto open = m;
    open.chunks.back().duration_seconds.reset();
    EXPECT_EQ(session::find_cut_chunk(open, 700000).error().message(), NOTHING_AFTER);
}

TEST_F(Cut, TrimTable) {
    struct Row {
        std::uint64_t offset_ms;
        std::uint32_t rate;
        std::uint64_t duration, samples;
    };
    for (const auto& row : std::vector<Row>{{1, 16000, 1, 16}, {1000, 16000, 1, 16000}, {1001, 16000, 2, 16016}, {1500, 16000, 2, 24000},
                                            {150000, 8000, 150, 1200000}}) {
        SCOPED_TRACE(row.offset_ms);
        records::ChunkManifest c;
        c.started_at_unix_seconds = T;
        c.mic_samples = 10'000'000;
        c.system_samples = 5;
        session::trim_cut_chunk(c, row.offset_ms, row.rate);
        EXPECT_EQ(c.duration_seconds, row.duration);
        EXPECT_EQ(c.ended_at_unix_seconds, T + static_cast<std::int64_t>(row.duration));
        EXPECT_EQ(c.mic_samples, row.samples);
        EXPECT_EQ(c.system_samples, 5u);
        EXPECT_EQ(c.mic_host_ns, std::nullopt);
    }
}

TEST_F(Cut, SplitTable) {
    struct Row {
        std::uint64_t cut_ms;
        std::string answer;
        std::vector<std::uint32_t> kept, moved;
        std::int64_t new_start;
        std::uint64_t tail_seconds;  // the tail piece's duration, when there is one
    };
    const std::vector<Row> rows{
        {450000, R"({"new_session_id":"tamsu-1700000450","chunks_moved":2,"chunks_kept":2})", {1, 2}, {2, 3}, T + 450, 150},
        {300000, R"({"new_session_id":"tamsu-1700000300","chunks_moved":2,"chunks_kept":1})", {1}, {2, 3}, T + 300, 0},
        {600000, R"({"new_session_id":"tamsu-1700000600","chunks_moved":1,"chunks_kept":2})", {1, 2}, {3}, T + 600, 0},
        {700000, R"({"new_session_id":"tamsu-1700000700","chunks_moved":1,"chunks_kept":3})", {1, 2, 3}, {3}, T + 700, 20},
        {720000, NOTHING_AFTER, {1, 2, 3}, {}, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.cut_ms);
        const std::string id = "split-" + std::to_string(row.cut_ms);
        const fs::path dir = add(id);
        const auto before = manifest(id);
        EXPECT_EQ(split(id, row.cut_ms), row.answer);
        const auto kept = manifest(id);
        EXPECT_EQ(indices(kept.chunks), row.kept);
        if (row.moved.empty()) {
            EXPECT_EQ(kept, before);
            continue;
        }
        const std::string new_id = "tamsu-" + std::to_string(row.new_start);
        const auto made = manifest(new_id);
        EXPECT_EQ(indices(made.chunks), row.moved);
        EXPECT_EQ(made.session_id, new_id);
        EXPECT_EQ(made.created_at_unix_seconds, row.new_start);
        EXPECT_EQ(made.title, "Split recording");
        EXPECT_TRUE(made.tag_ids.empty());
        EXPECT_EQ(made.meeting_id.size(), 36u);
        EXPECT_NE(made.meeting_id, before.meeting_id);
        EXPECT_EQ(made.finalized_at_unix_seconds, made.chunks.back().ended_at_unix_seconds);
        ASSERT_EQ(made.recording_segments.size(), 1u);
        EXPECT_EQ(made.recording_segments[0],
                  (records::RecordingSegment{row.new_start, made.finalized_at_unix_seconds, row.moved.front(), row.moved.back()}));
        EXPECT_EQ(indices(transcript_of(new_id)), row.moved);
        EXPECT_EQ(indices(transcript_of(new_id, "transcript.dedup.json")), row.moved);
        EXPECT_EQ(transcript_of(new_id).session_id, new_id);
        EXPECT_EQ(indices(transcript_of(id)), row.kept);
        // The moved chunk folders hold the source's files unchanged.
        if (row.moved.back() == 3 && row.cut_ms < 600000) {
            EXPECT_EQ(samples_of(wav(new_id, "chunks/0003/mic.wav")), ramp(120 * 16000, 300));
        }
        const auto& cut = before.chunks[row.kept.size() - 1];
        const auto cut_rel = std::string(cut.mic_wav_relative);
        if (row.tail_seconds > 0) {
            // The head and the tail are the original, no sample lost or doubled, on both tracks.
            const std::uint64_t offset_ms = row.cut_ms - 300000 * (cut.index - 1);
            const std::size_t at = offset_ms * 16;
            for (auto [rel, salt] : {std::pair{std::string(cut.mic_wav_relative), 0}, std::pair{std::string(cut.system_wav_relative), 50}}) {
                const auto original = ramp(*cut.duration_seconds * 16000, static_cast<int>(cut.index * 100) + salt);
                auto head = samples_of(wav(id, rel));
                auto tail = samples_of(wav(new_id, rel));
                EXPECT_EQ(head.size(), at);
                head.insert(head.end(), tail.begin(), tail.end());
                EXPECT_EQ(head, original) << rel;
            }
            const auto& piece = made.chunks.front();
            EXPECT_EQ(piece.started_at_unix_seconds, row.new_start);
            EXPECT_EQ(piece.duration_seconds, row.tail_seconds);
            EXPECT_EQ(piece.ended_at_unix_seconds, row.new_start + static_cast<std::int64_t>(row.tail_seconds));
            EXPECT_EQ(piece.mic_samples, *cut.mic_samples - at);
            EXPECT_EQ(piece.mic_host_ns, 1000 + at * 1'000'000'000 / 16000);
            EXPECT_EQ(piece.system_host_ns, std::nullopt);
            EXPECT_EQ(kept.chunks.back().duration_seconds, (offset_ms + 999) / 1000);
            EXPECT_EQ(kept.chunks.back().mic_samples, at);
            // Each side keeps the cut chunk's segments that start on its side; the new side counts
            // them from the cut's whole second.
            std::vector<std::pair<std::string, std::uint32_t>> source_side, new_side;
            const auto source_transcript = transcript_of(id), new_transcript = transcript_of(new_id);
            for (const auto& track : source_transcript.chunks.back().tracks)
                for (const auto& seg : track.segments) source_side.emplace_back(seg.text, seg.start_ms);
            for (const auto& track : new_transcript.chunks.front().tracks)
                for (const auto& seg : track.segments) new_side.emplace_back(seg.text, seg.start_ms);
            const std::string k = std::to_string(cut.index);
            EXPECT_EQ(source_side, (std::vector<std::pair<std::string, std::uint32_t>>{{"mic " + k, 1000}, {"sys " + k, 5000}}));
            EXPECT_EQ(new_side, (std::vector<std::pair<std::string, std::uint32_t>>{{"late " + k, 200000 - offset_ms}}));
        } else {
            EXPECT_EQ(samples_of(wav(id, cut_rel)).size(), *cut.duration_seconds * 16000);
            EXPECT_EQ(made.chunks.front(), before.chunks[row.kept.size()]);
        }
        // The source's derived files are gone until the repair; notes stay.
        for (const char* name : {"summary.json", "summary.md", "chapters.json", "transcript.md", "meeting.opus"})
            EXPECT_FALSE(fs::exists(dir / name)) << name;
        EXPECT_TRUE(fs::exists(dir / "notes.md"));
        // Each live line is in one session: the lines the source drops from its kept end on are the new
        // session's, counted from its start; those without a usable start stay with the source.
        const std::map<std::uint64_t, std::string> live_moved{
            {450000, "{\"start_ms\":0,\"text\":\"c\"}\n{\"start_ms\":250000}\n"},
            {300000, "{\"start_ms\":149999,\"text\":\"b\"}\n{\"start_ms\":150000,\"text\":\"c\"}\n{\"start_ms\":400000}\n"},
            {600000, "{\"start_ms\":100000}\n"},
            {700000, "{\"start_ms\":0}\n"}};
        const std::string moved_lines = testing_support::read_file(profile / "sessions" / new_id / "live_transcript.jsonl");
        EXPECT_EQ(moved_lines, live_moved.at(row.cut_ms));
        const std::string kept_lines = testing_support::read_file(dir / "live_transcript.jsonl");
        EXPECT_EQ(std::ranges::count(kept_lines, '\n') + std::ranges::count(moved_lines, '\n'), 9);
        EXPECT_FALSE(fs::exists(profile / "sessions" / new_id / "notes.md"));
    }
}

TEST_F(Cut, TruncateTable) {
    struct Row {
        std::uint64_t cut_ms;
        std::string answer;
        std::vector<std::uint32_t> kept;
        std::vector<std::string> folders;  // chunk folders left
        std::vector<records::RecordingSegment> segments;
    };
    const std::vector<Row> rows{
        {450000,
         R"({"chunks_removed":1,"chunks_kept":2,"duration_seconds":450})",
         {1, 2},
         {"0001", "0002"},
         {{T, T + 300, 1, 1}, {T + 300, T + 450, 2, 2}}},
        // A cut at a chunk's start removes that chunk and everything after it.
        {300000, R"({"chunks_removed":2,"chunks_kept":1,"duration_seconds":300})", {1}, {"0001"}, {{T, T + 300, 1, 1}}},
        {600000,
         R"({"chunks_removed":1,"chunks_kept":2,"duration_seconds":600})",
         {1, 2},
         {"0001", "0002"},
         {{T, T + 300, 1, 1}, {T + 300, T + 600, 2, 2}}},
        {700000,
         R"({"chunks_removed":0,"chunks_kept":3,"duration_seconds":700})",
         {1, 2, 3},
         {"0001", "0002", "0003"},
         {{T, T + 300, 1, 1}, {T + 300, T + 700, 2, 3}}},
        {720000, NOTHING_AFTER, {1, 2, 3}, {"0001", "0002", "0003"}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.cut_ms);
        const std::string id = "trunc-" + std::to_string(row.cut_ms);
        const fs::path dir = add(id);
        const auto before = tree(dir);
        EXPECT_EQ(truncate(id, row.cut_ms), row.answer);
        std::vector<std::string> folders;
        for (const auto& e : fs::directory_iterator(dir / "chunks")) folders.push_back(e.path().filename().string());
        std::ranges::sort(folders);
        EXPECT_EQ(folders, row.folders);
        if (row.segments.empty()) {
            EXPECT_EQ(tree(dir), before);
            continue;
        }
        const auto m = manifest(id);
        EXPECT_EQ(indices(m.chunks), row.kept);
        EXPECT_EQ(m.recording_segments, row.segments);
        EXPECT_EQ(m.title, "Weekly");
        EXPECT_EQ(indices(transcript_of(id)), row.kept);
        EXPECT_EQ(indices(transcript_of(id, "transcript.dedup.json")), row.kept);
        // The cut chunk keeps only the segments that start before the cut, times unchanged.
        const auto offset_in_cut = row.cut_ms - 300000 * (row.kept.size() - 1);
        const auto clipped = transcript_of(id);
        for (const auto& track : clipped.chunks.back().tracks)
            for (const auto& seg : track.segments) EXPECT_LT(seg.start_ms, offset_in_cut) << seg.text;
        EXPECT_EQ(transcript_of(id).chunks.back().tracks.front().segments.front().start_ms, 1000u);
        const std::uint64_t kept_ms = static_cast<std::uint64_t>(m.chunks.back().ended_at_unix_seconds.value() - T) * 1000;
        const auto offset_ms = row.cut_ms - 300000 * (row.kept.size() - 1);
        const std::size_t expected_mic = offset_ms > 0 ? offset_ms * 16 : *m.chunks.back().duration_seconds * 16000;
        EXPECT_EQ(samples_of(wav(id, m.chunks.back().mic_wav_relative)), ramp(expected_mic, static_cast<int>(row.kept.back() * 100)));
        // The live transcript by the line rule, at the kept end.
        std::string live;
        for (const char* line : {"{\"start_ms\":100000,\"text\":\"a\"}", "{\"start_ms\":449999,\"text\":\"b\"}", "{\"start_ms\":450000,\"text\":\"c\"}",
                                 "{\"start_ms\":-5}", "{\"start_ms\":1.5}", "{\"start_ms\":\"x\"}", "not json", "[1,2]", "{\"start_ms\":700000}"}) {
            auto value = nlohmann::json::parse(line, nullptr, false);
            if (!value.is_discarded() && value.is_object() && value["start_ms"].is_number_unsigned() && value["start_ms"].get<std::uint64_t>() >= kept_ms)
                continue;
            live += std::string(line) + "\n";
        }
        EXPECT_EQ(testing_support::read_file(dir / "live_transcript.jsonl"), live);
    }
}

TEST_F(Cut, SampleRatesBelowEightThousandWorkAtEightThousand) {
    for (std::uint32_t rate : {0u, 4000u, 48000u}) {
        SCOPED_TRACE(rate);
        const std::string id = "rate-" + std::to_string(rate);
        add(id, [&](records::SessionManifest& m) { m.sample_rate = rate; });
        const std::uint32_t working = std::max(rate, 8000u);
        const std::uint64_t at = 150000ull * working / 1000;  // 450000 is 150 s into 0002
        const auto original = ramp(300 * 16000, 200);
        // No track is longer than the cut sample: the cut is past the chunk's audio, at the next chunk.
        const std::string new_id = at < original.size() ? "tamsu-1700000450" : "tamsu-1700000600";
        ASSERT_EQ(split(id, 450000), at < original.size() ? R"({"new_session_id":"tamsu-1700000450","chunks_moved":2,"chunks_kept":2})"
                                                          : R"({"new_session_id":"tamsu-1700000600","chunks_moved":1,"chunks_kept":2})");
        if (at < original.size()) {
            auto head = wav::read_wav_i16(wav(id, "chunks/0002/mic.wav"));
            auto tail = wav::read_wav_i16(wav(new_id, "chunks/0002/mic.wav"));
            ASSERT_TRUE(head && tail);
            EXPECT_EQ(head->sample_rate, working);
            EXPECT_EQ(tail->sample_rate, working);
            EXPECT_EQ(head->samples.size(), at);
            EXPECT_EQ(tail->samples.size(), original.size() - at);
            EXPECT_EQ(manifest(new_id).chunks.front().duration_seconds, (original.size() - at) / working);
        } else {
            EXPECT_EQ(samples_of(wav(id, "chunks/0002/mic.wav")), original);
            EXPECT_FALSE(fs::exists(wav(new_id, "chunks/0002")));
            EXPECT_EQ(manifest(new_id).chunks.front().index, 3u);
        }
        fs::remove_all(profile / "sessions" / new_id);
    }
}

TEST_F(Cut, CommandsRepairAndAnnounce) {
    auto pages = std::make_shared<app_core_test::RecordingSink>();
    bus.set_page_sink(pages);
    add("s1");
    auto split = session::split_session_command(app, vault, bus, active, "s1", 450000);
    ASSERT_TRUE(split) << split.error().message();
    for (const std::string id : {"s1", "tamsu-1700000450"}) {
        EXPECT_TRUE(fs::exists(profile / "sessions" / id / "transcript.md")) << id;
        EXPECT_GT(fs::file_size(profile / "sessions" / id / "meeting.opus"), 100u) << id;
        EXPECT_EQ(app_core_test::rendered(profile / "sessions" / id), testing_support::read_file(profile / "sessions" / id / "transcript.md"));
    }
    EXPECT_EQ(pages->payloads_of("library:changed"),
              (std::vector<std::string>{R"({"kind":"finalized","session_id":"s1"})", R"({"kind":"finalized","session_id":"tamsu-1700000450"})"}));

    auto truncated = session::truncate_session_command(app, vault, bus, active, "tamsu-1700000450", 60000);
    ASSERT_TRUE(truncated) << truncated.error().message();
    EXPECT_EQ(session::to_json(*truncated), R"({"chunks_removed":1,"chunks_kept":1,"duration_seconds":60})");
    EXPECT_GT(fs::file_size(profile / "sessions/tamsu-1700000450/meeting.opus"), 100u);
    EXPECT_EQ(pages->payloads_of("library:changed").back(), R"({"kind":"finalized","session_id":"tamsu-1700000450"})");

    // A failed core: no repair, no event.
    const auto events = pages->events().size();
    EXPECT_FALSE(session::truncate_session_command(app, vault, bus, active, "s1", 720000));
    EXPECT_FALSE(session::split_session_command(app, vault, bus, active, "nope", 1));
    EXPECT_EQ(pages->events().size(), events);
}

TEST_F(Cut, AFailedTailLeavesTheSourceAsItWas) {
    const fs::path dir = add("s1");
    const auto before = tree(dir);
    const fs::path fresh = profile / "sessions/tamsu-1700000450";
    struct Row {
        const char* what;
        syncsafe::seam::Step step;
        fs::path path;
        std::string error;
    };
    const std::vector<Row> rows{
        {"tail folder", syncsafe::seam::Step::CreateDirAll, fresh / "chunks/0002",
         "io: create " + (fresh / "chunks/0002").string() + ": No space left on device"},
        {"new manifest", syncsafe::seam::Step::Write, fresh / "manifest.pending.json.tmp", "io: No space left on device"},
        {"new transcript", syncsafe::seam::Step::Rename, fresh / "transcript.dedup.json", "io: No space left on device"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::optional<bool> cascade_could_start;
        syncsafe::seam::Scoped seam([&](syncsafe::seam::Step step, const fs::path& p) {
            if (step != row.step || p != row.path) return 0;
            cascade_could_start = app_core::sessions::RunGuard::acquire(dir).has_value();
            return ENOSPC;
        });
        auto r = session::split_session_at(app, "s1", 450000);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message().substr(0, row.error.size()), row.error);
        EXPECT_EQ(cascade_could_start, false);
        EXPECT_FALSE(fs::exists(fresh));
        EXPECT_EQ(tree(dir), before);
    }
    // The same split goes through once nothing fails, and the guard is free again.
    EXPECT_EQ(split("s1", 450000), R"({"new_session_id":"tamsu-1700000450","chunks_moved":2,"chunks_kept":2})");
    EXPECT_TRUE(app_core::sessions::RunGuard::acquire(dir).has_value());
}

TEST_F(Cut, AnUnreadableTrackFailsBeforeAnyHeadIsReplaced) {
    // The mic's tail is written first; the system track cannot be read; the split is undone.
    const fs::path dir = add("s1");
    syncsafe::write_atomic(dir / "chunks/0002/system.wav", "RIFF....WAVEjunk");
    const auto before = tree(dir);
    const std::string said = split("s1", 450000);
    EXPECT_EQ(said.rfind("io: read " + (dir / "chunks/0002/system.wav").string() + ": ", 0), 0u) << said;
    EXPECT_EQ(tree(dir), before);
    EXPECT_FALSE(fs::exists(profile / "sessions/tamsu-1700000450"));
    // A truncation writes its heads aside first: the unreadable track stops it before anything changes.
    EXPECT_EQ(truncate("s1", 450000).rfind("io: read ", 0), 0u);
    EXPECT_EQ(tree(dir), before);
}

TEST_F(Cut, OtherWavFormatsAreReadWholeAndWrittenAsMono) {
    // A stereo system track of 10 s, both channels the same: read mixed down, cut, written mono.
    const fs::path dir = add("s1");
    const auto mono = ramp(160000, 7);
    std::string bytes = "RIFF____WAVEfmt ";
    auto put = [&](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put(16, 4), put(1, 2), put(2, 2), put(16000, 4), put(64000, 4), put(4, 2), put(16, 2);
    bytes += "data";
    put(static_cast<std::uint32_t>(mono.size() * 4), 4);
    for (auto v : mono) put(static_cast<std::uint16_t>(v), 2), put(static_cast<std::uint16_t>(v), 2);
    const std::uint32_t riff = static_cast<std::uint32_t>(bytes.size() - 8);
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>((riff >> (8 * i)) & 0xFF);
    syncsafe::write_atomic(dir / "chunks/0002/system.wav", bytes);
    ASSERT_EQ(split("s1", 305000), R"({"new_session_id":"tamsu-1700000305","chunks_moved":2,"chunks_kept":2})");
    const std::vector<std::int16_t> head(mono.begin(), mono.begin() + 80000), tail(mono.begin() + 80000, mono.end());
    EXPECT_EQ(samples_of(dir / "chunks/0002/system.wav"), head);
    EXPECT_EQ(samples_of(profile / "sessions/tamsu-1700000305/chunks/0002/system.wav"), tail);
    EXPECT_EQ(wav::open_wav(dir / "chunks/0002/system.wav")->channels, 1u);
}

TEST_F(Cut, RefusalsChangeNothing) {
    const fs::path dir = add("s1");
    const auto before = tree(dir);
    {
        auto held = app_core::sessions::RunGuard::acquire(dir);
        EXPECT_EQ(split("s1", 450000), "config: finalize already running for s1");
        EXPECT_EQ(truncate("s1", 450000), "config: finalize already running for s1");
    }
    {
        records::ScopedRandomFailure broken("Function not implemented");
        EXPECT_EQ(split("s1", 450000), "config: uuid: Function not implemented");
    }
    EXPECT_EQ(split("s1", 18446744073709551615ull), NOTHING_AFTER);
    EXPECT_EQ(truncate("s1", 18446744073709551615ull), NOTHING_AFTER);
    EXPECT_EQ(tree(dir), before);
    EXPECT_EQ(fs::directory_iterator(profile / "sessions")->path(), dir);
}

TEST_F(Cut, ANewIdThatIsTakenTakesTheNextFree) {
    // Another session already has the id; and a split in the first second would name the source itself.
    add("tamsu-1700000450");
    const auto other = tree(profile / "sessions/tamsu-1700000450");
    add("s1");
    EXPECT_EQ(split("s1", 450000), R"({"new_session_id":"tamsu-1700000450-2","chunks_moved":2,"chunks_kept":2})");
    EXPECT_EQ(tree(profile / "sessions/tamsu-1700000450"), other);
    EXPECT_EQ(manifest("tamsu-1700000450-2").session_id, "tamsu-1700000450-2");
    add("tamsu-1700000000");
    EXPECT_EQ(split("tamsu-1700000000", 500), R"({"new_session_id":"tamsu-1700000000-2","chunks_moved":3,"chunks_kept":1})");
    EXPECT_EQ(manifest("tamsu-1700000000").chunks.size(), 1u);
}

TEST_F(Cut, AudioKeptOnlyInTheArchiveIsNotCut) {
    const fs::path dir = add("s1");
    fs::remove(dir / "meeting.opus");
    syncsafe::write_atomic(dir / "meeting.opus", std::string(4096, 'o'));
    auto emptied = app_core::commands::library::delete_all_recordings(profile, bus);
    ASSERT_TRUE(emptied) << emptied.error().message();
    ASSERT_EQ(emptied->deleted_sessions, 1u);
    const auto before = tree(dir);
    const std::string refused = "config: this session's recorded audio is only in meeting.opus; it cannot be cut";
    EXPECT_EQ(split("s1", 450000), refused);
    EXPECT_EQ(truncate("s1", 450000), refused);
    EXPECT_EQ(tree(dir), before);
    EXPECT_EQ(fs::file_size(dir / "meeting.opus"), 4096u);
}

TEST_F(Cut, BadInput) {
    EXPECT_EQ(split("nope", 1), "session not found: nope");
    const fs::path dir = add("s1");
    fs::create_directory_symlink(dir, profile / "sessions/link");
    EXPECT_EQ(split("link", 450000), "session not found: link");
    EXPECT_EQ(truncate("link", 450000), "session not found: link");

    // A manifest cut in half.
    const std::string whole = testing_support::read_file(dir / "manifest.json");
    syncsafe::write_atomic(dir / "manifest.json", whole.substr(0, whole.size() / 2));
    const auto halved = tree(dir);
    const std::string said = truncate("s1", 450000);
    EXPECT_THAT(said, ::testing::MatchesRegex("config: read manifest: .+ at line [0-9]+ column [0-9]+"));
    EXPECT_EQ(tree(dir), halved);
    syncsafe::write_atomic(dir / "manifest.json", whole);

    // A transcript cut in half goes on and stays as it was.
    const std::string t = testing_support::read_file(dir / "transcript.json");
    syncsafe::write_atomic(dir / "transcript.json", t.substr(0, t.size() / 2));
    EXPECT_EQ(truncate("s1", 450000), R"({"chunks_removed":1,"chunks_kept":2,"duration_seconds":450})");
    EXPECT_EQ(testing_support::read_file(dir / "transcript.json"), t.substr(0, t.size() / 2));
    EXPECT_EQ(indices(transcript_of("s1", "transcript.dedup.json")), (std::vector<std::uint32_t>{1, 2}));
}

// Watches folders for any event at all, opens included.
class Watch {
public:
    Watch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) { EXPECT_GE(fd_, 0); }
    ~Watch() { ::close(fd_); }
    void add(const fs::path& dir) { EXPECT_GE(inotify_add_watch(fd_, dir.c_str(), IN_ALL_EVENTS), 0) << dir; }
    // Everything queued so far (the file system queues events as the calls happen).
    std::vector<std::string> events() {
        std::vector<std::string> out;
        alignas(inotify_event) char buf[8192];
        for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;)
            for (char* p = buf; p < buf + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                out.push_back(std::to_string(e->mask) + " " + (e->len ? e->name : ""));
                p += sizeof(inotify_event) + e->len;
            }
        return out;
    }

private:
    int fd_;
};

TEST_F(Cut, NothingOutsideTheSessionIsTouched) {
    // chunks/ is a link to a folder outside the sessions folder.
    const fs::path dir = add("s1");
    const fs::path outside = root / "outside";
    fs::rename(dir / "chunks", outside);
    fs::create_directory_symlink(outside, dir / "chunks");
    // Without the chunks in the folder an archive would be all the audio there is, and no cut is made.
    fs::remove(dir / "meeting.opus");
    const auto outside_before = tree(outside);
    Watch watch;
    watch.add(outside);
    for (const char* c : {"0001", "0002", "0003"}) watch.add(outside / c);
    auto truncated = session::truncate_session_command(app, vault, bus, active, "s1", 450000);
    ASSERT_TRUE(truncated) << truncated.error().message();
    // The cut chunk's audio is out of reach, so nothing of it is cut: it stays whole.
    EXPECT_EQ(session::to_json(*truncated), R"({"chunks_removed":1,"chunks_kept":2,"duration_seconds":600})");
    EXPECT_EQ(watch.events(), std::vector<std::string>{});
    EXPECT_EQ(tree(outside), outside_before);
    EXPECT_EQ(indices(manifest("s1").chunks), (std::vector<std::uint32_t>{1, 2}));

    // A cut chunk whose track path climbs out of the session: skipped, the file out there never opened.
    const fs::path other = add("s2", [](records::SessionManifest& m) { m.chunks[1].mic_wav_relative = "../../x/mic.wav"; });
    const fs::path x = profile / "x";
    fs::create_directories(x);
    fs::copy_file(other / "chunks/0002/mic.wav", x / "mic.wav");
    Watch out;
    out.add(x);
    EXPECT_EQ(truncate("s2", 450000), R"({"chunks_removed":1,"chunks_kept":2,"duration_seconds":450})");
    EXPECT_EQ(out.events(), std::vector<std::string>{});
    EXPECT_EQ(samples_of(other / "chunks/0002/mic.wav").size(), 300u * 16000);  // its mic is not the listed track
    EXPECT_EQ(samples_of(other / "chunks/0002/system.wav").size(), 150u * 16000);
}

TEST_F(Cut, AFolderAKeptChunkStillUsesStays) {
    // Chunk 0003's tracks are listed inside 0002's folder: dropping or moving 0003 must not take 0002's audio.
    auto share = [](records::SessionManifest& m) {
        m.chunks[2].mic_wav_relative = "chunks/0002/mic3.wav";
        m.chunks[2].system_wav_relative = "chunks/0002/system3.wav";
    };
    const fs::path a = add("a", share);
    EXPECT_EQ(truncate("a", 600000), R"({"chunks_removed":1,"chunks_kept":2,"duration_seconds":600})");
    EXPECT_EQ(samples_of(a / "chunks/0002/mic.wav").size(), 300u * 16000);
    const fs::path b = add("b", share);
    EXPECT_EQ(split("b", 600000), R"({"new_session_id":"tamsu-1700000600","chunks_moved":1,"chunks_kept":2})");
    EXPECT_EQ(samples_of(b / "chunks/0002/mic.wav").size(), 300u * 16000);
}

}  // namespace

namespace {

TEST_F(Cut, ATruncationsRemovedAudioIsGoneOnceTheRemovalsAreWaitedFor) {
    add("trash-wait");
    ASSERT_EQ(truncate("trash-wait", 300000), R"({"chunks_removed":2,"chunks_kept":1,"duration_seconds":300})");
    // What an exit waits for: the far chunks' folders, moved into the trash, are removed by then.
    ASSERT_TRUE(app_core::sessions::wait_background_removals(std::chrono::minutes(1)));
    const fs::path trash = profile / "sessions" / app_core::sessions::TRASH_FOLDER;
    EXPECT_TRUE(!fs::exists(trash) || fs::is_empty(trash));
}

// The removal a truncation leaves to a thread of its own goes through the store's seam: the seam's scope
// lasts until it has ended, so its hook, which refers to this frame, sees every step and is never
// called once the scope is gone.
TEST_F(Cut, TheSeamsScopeOutlastsTheRemovalATruncationLeftRunning) {
    add("trash-seam");
    const fs::path trash = profile / "sessions" / app_core::sessions::TRASH_FOLDER;
    std::mutex mutex;
    std::vector<fs::path> removed;
    {
        syncsafe::seam::Scoped seam([&](syncsafe::seam::Step step, const fs::path& p) {
            std::lock_guard lock(mutex);
            if (step == syncsafe::seam::Step::RemoveDirAll && p.parent_path() == trash) removed.push_back(p);
            return 0;
        });
        ASSERT_EQ(truncate("trash-seam", 300000), R"({"chunks_removed":2,"chunks_kept":1,"duration_seconds":300})");
    }
    EXPECT_EQ(removed.size(), 1u);
    EXPECT_TRUE(!fs::exists(trash) || fs::is_empty(trash));
}

TEST_F(Cut, AnInterruptedCutIsReportedUntilRecoveredAndItsRetrySaysSo) {
    // The cut is committed and carried out, but its journal cannot be removed: as after a crash there.
    for (const std::string op : {"split", "truncate"}) {
        SCOPED_TRACE(op);
        const fs::path dir = add(op);
        {
            syncsafe::seam::Scoped seam([&](syncsafe::seam::Step step, const fs::path& p) {
                return step == syncsafe::seam::Step::RemoveFile && p == dir / "cut.journal.json" ? EIO : 0;
            });
            EXPECT_FALSE(op == "split" ? session::split_session_at(app, op, 450000).has_value()
                                       : session::truncate_session_after(app, op, 300000).has_value());
        }
        EXPECT_EQ(app_core::commands::integrity::check_session(dir, false),
                  std::vector<app_core::commands::integrity::RepairAction>{app_core::commands::integrity::RepairAction::FinishCut});
        const std::string retried = op == "split" ? split(op, 450000) : truncate(op, 300000);
        EXPECT_EQ(retried, op == "split" ? "config: this split was already finished (new session tamsu-1700000450) when the interrupted cut was recovered"
                                         : "config: this truncation was already finished when the interrupted cut was recovered");
        EXPECT_FALSE(session::cut_interrupted(dir));
        EXPECT_FALSE(fs::exists(dir / ".cut"));
        const std::vector<std::uint32_t> kept = op == "split" ? std::vector<std::uint32_t>{1, 2} : std::vector<std::uint32_t>{1};
        EXPECT_EQ(indices(manifest(op).chunks), kept);
    }
}

}  // namespace
