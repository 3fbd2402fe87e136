// The chunk transcription pass over sessions on disk: which files reach the engine, the log lines,
// the checkpoints it leaves and resumes from, paths that lead out of the session, and a pass killed
// part-way through.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "providers_http/orchestrator.hpp"
#include "providers_local/whisper_engine.hpp"
#include "support/session_fixture.hpp"
#include "testing/log_lines.hpp"
#include "testing/onnx/whisper_model.hpp"
#include "testing/process_race.hpp"
#include "testing/stub_batch_engine.hpp"
#include "wav/wav_io.hpp"

namespace {

namespace fs = std::filesystem;
namespace orch = providers_http::orchestrator;
using orchestrator_test::Audio;
using orchestrator_test::ChunkSpec;
using orchestrator_test::chunk_dir;
using orchestrator_test::write_file;
using orchestrator_test::write_session;
using testing_support::StubBatchEngine;

// The trailing space matters because the same text picks lines out of the capture and builds the
// expected ones. An expected line is level, space, target, space, message, as in "INFO
// providers_http::orchestrator chunk 1: resumed from checkpoint".
constexpr std::string_view kTarget = "providers_http::orchestrator ";

// `from` must not be empty: an empty match is found at every position, so the loop would never
// end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // The search goes on behind the inserted text, so a replacement that itself contains `from` is
    // not replaced again.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A checkpoint as another pass would have left it, with one segment of `text` on the mic track.
std::string hand_checkpoint(std::uint32_t index, std::string_view text) {
    // The bytes have to equal the compact form the serializer writes, key order and nulls
    // included, because EdgeCases later compares a resumed checkpoint byte for byte with
    // to_json_compact(). `text` goes in unescaped, so it must not hold quotes or backslashes.
    // Index and paths both come from `index`, whatever folder the caller then writes the result
    // to.
    const std::string dir = chunk_dir(index);
    return fmt::format(R"({{"chunk_index":{},"tracks":[{{"track":"mic","source_wav_relative":"{}/mic.wav","segments":[)"
                       R"({{"start_ms":0,"end_ms":900,"text":"{}","confidence":null,"speaker_id":null}}]}},)"
                       R"({{"track":"system","source_wav_relative":"{}/system.wav","segments":[]}}]}})",
                       index, dir, text, dir);
}

// "9 mic=chunks/0009/mic.wav:1 system=chunks/0009/system.wav:0": index, then track=source:segments.
std::string summary(const records::ChunkTranscript& chunk) {
    // Indexed by the numeric value of the track enum, so the order here has to follow the enum's.
    // A new track kind needs an entry, or the lookup below reads past the end.
    static constexpr const char* kNames[] = {"mic_aec", "mic", "system"};
    std::string out = std::to_string(chunk.chunk_index);
    for (const auto& t : chunk.tracks)
        out += fmt::format(" {}={}:{}", kNames[static_cast<int>(t.track)], std::string(t.source_wav_relative), t.segments.size());
    return out;
}

// What one pass produced, in a form that compares the same from any temporary folder. `progress`
// holds the (done, total) pairs in the order the callback got them.
struct Pass {
    std::expected<records::SessionTranscript, providers_http::ProviderHttpError> result;
    std::vector<std::string> log;    // the orchestrator's lines, the session folder written as {S}
    std::vector<std::string> calls;  // files that reached the engine, relative to the session
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
};

// Runs one pass and gathers its outcome. `engine_calls` is a function and not a list because it is
// asked only after the pass, when the engine's record is complete. Engines that keep no record
// pass a lambda returning an empty list, and `calls` then says nothing about what reached them.
Pass run_pass(const fs::path& session, const std::string& manifest, const providers_http::BatchAsrEngine& engine,
              const std::function<std::vector<fs::path>()>& engine_calls) {
    // Has to exist before the pass starts, since the lines are read from it afterwards.
    testing_support::LogLines capture;
    Pass pass;
    pass.result = orch::transcribe_chunks(engine, session, manifest, std::nullopt,
                                          [&](std::uint64_t done, std::uint64_t total) { pass.progress.emplace_back(done, total); });
    // The temporary folder differs on each run, so its path is folded to {S}. Paths outside the
    // session do not contain that text and stay absolute in the log.
    for (const auto& line : capture.matching(kTarget)) pass.log.push_back(replace_all(line, session.string(), "{S}"));
    // lexically_relative works on the text alone and touches no disk, so links are not resolved
    // and a file that is gone still gets its name.
    for (const auto& p : engine_calls()) pass.calls.push_back(p.lexically_relative(session).string());
    return pass;
}

// Each call builds a fresh engine, so `calls` covers this pass only, even when a test runs several
// over one session. The lambda holds the engine by reference, which is sound because run_pass
// calls it before returning. `fail_on` is part of a path, such as "0002/system.wav", at which the
// stub returns an error.
Pass run_stub(const fs::path& session, const std::string& manifest, std::optional<std::string> fail_on = std::nullopt) {
    StubBatchEngine engine("words", std::move(fail_on));
    return run_pass(session, manifest, engine, [&] { return engine.calls(); });
}

// The progress expected of a pass that gets through all chunks: every_chunk(3) is {1,3}, {2,3},
// {3,3}. For 0 it is empty, so a session without chunks must report no progress at all.
std::vector<std::pair<std::uint64_t, std::uint64_t>> every_chunk(std::uint64_t total) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (std::uint64_t i = 1; i <= total; ++i) out.emplace_back(i, total);
    return out;
}

std::string read_text(const fs::path& p) { return testing_support::read_file(p); }

// Each row lays out a session, runs one pass with the stub and compares log, engine calls and
// result exactly and in order. Every row expects the pass to succeed: missing, silent or
// unreadable audio and failed checkpoint writes cost a track or a log line, never the pass.
TEST(TranscribeChunks, EdgeCases) {
    struct Row {
        const char* name;
        std::vector<ChunkSpec> chunks;
        std::vector<std::pair<std::uint32_t, std::string>> checkpoints;  // chunk folder number, bytes written by hand
        std::vector<std::string> log;  // {S}: session folder; a trailing {*}: any rest of the line
        std::vector<std::string> calls;
        std::vector<std::string> result;
        bool blocked_checkpoints = false;  // every chunks/NNNN/transcript.json is a folder
    };
    const std::string in = std::string(kTarget);
    const auto I = [&](std::string s) { return "INFO " + in + s; };
    const auto W = [&](std::string s) { return "WARN " + in + s; };
    // Some rows turn on small details. Cutting a checkpoint at 40 bytes ends it inside "mic",
    // before the closing quote, so it is broken JSON; the "MIC" one is sound JSON with an unknown
    // track name. Neither logs a warning, unlike a checkpoint with a wrong index. An empty system
    // path joined to the session gives "{S}/", a folder that exists but is still reported as not
    // on disk. A silent file logs "transcribing" before "skipping silent", as silence shows only
    // once the file is being handled.
    const Row rows[] = {
        {"no chunks", {}, {}, {}, {}, {}},
        {"every chunk from its checkpoint, its files gone",
         {{1, Audio::Missing, Audio::Missing}, {2, Audio::Missing, Audio::Missing}},
         {{1, hand_checkpoint(1, "a")}, {2, hand_checkpoint(2, "b")}},
         {I("chunk 1: resumed from checkpoint"), I("chunk 2: resumed from checkpoint")},
         {},
         {"1 mic=chunks/0001/mic.wav:1 system=chunks/0001/system.wav:0", "2 mic=chunks/0002/mic.wav:1 system=chunks/0002/system.wav:0"}},
        {"two of three chunks resumed",
         {{1}, {2}, {3}},
         {{1, hand_checkpoint(1, "a")}, {2, hand_checkpoint(2, "b")}},
         {I("chunk 1: resumed from checkpoint"), I("chunk 2: resumed from checkpoint"),
          I("transcribing chunk 3 mic ({S}/chunks/0003/mic.wav)"), I("transcribing chunk 3 system ({S}/chunks/0003/system.wav)")},
         {"chunks/0003/mic.wav", "chunks/0003/system.wav"},
         {"1 mic=chunks/0001/mic.wav:1 system=chunks/0001/system.wav:0", "2 mic=chunks/0002/mic.wav:1 system=chunks/0002/system.wav:0",
          "3 mic=chunks/0003/mic.wav:1 system=chunks/0003/system.wav:1"}},
        {"a checkpoint of another index is not this chunk's",
         {{5}},
         {{5, hand_checkpoint(9, "x")}},
         {W("chunk 5: its checkpoint holds chunk 9 — transcribing it again"), I("transcribing chunk 5 mic ({S}/chunks/0005/mic.wav)"),
          I("transcribing chunk 5 system ({S}/chunks/0005/system.wav)")},
         {"chunks/0005/mic.wav", "chunks/0005/system.wav"},
         {"5 mic=chunks/0005/mic.wav:1 system=chunks/0005/system.wav:1"}},
        {"the echo-cancelled file is used when it exists",
         {{.index = 1, .aec = Audio::Tone}},
         {},
         {I("transcribing chunk 1 mic ({S}/chunks/0001/mic_aec.wav)"), I("transcribing chunk 1 system ({S}/chunks/0001/system.wav)")},
         {"chunks/0001/mic_aec.wav", "chunks/0001/system.wav"},
         {"1 mic_aec=chunks/0001/mic_aec.wav:1 system=chunks/0001/system.wav:1"}},
        {"an echo-cancelled file named but missing",
         {{.index = 1, .aec = Audio::Missing}},
         {},
         {W("chunk 1: mic_aec missing ({S}/chunks/0001/mic_aec.wav); falling back to raw mic.wav"),
          I("transcribing chunk 1 mic ({S}/chunks/0001/mic.wav)"), I("transcribing chunk 1 system ({S}/chunks/0001/system.wav)")},
         {"chunks/0001/mic.wav", "chunks/0001/system.wav"},
         {"1 mic=chunks/0001/mic.wav:1 system=chunks/0001/system.wav:1"}},
        {"both files missing",
         {{1, Audio::Missing, Audio::Missing}},
         {},
         {I("chunk 1: skipping mic \u2014 {S}/chunks/0001/mic.wav not on disk"),
          I("chunk 1: skipping system \u2014 {S}/chunks/0001/system.wav not on disk")},
         {},
         {"1 mic=chunks/0001/mic.wav:0 system=chunks/0001/system.wav:0"}},
        {"a silent file never reaches the engine",
         {{1, Audio::Tone, Audio::Silence}},
         {},
         {I("transcribing chunk 1 mic ({S}/chunks/0001/mic.wav)"), I("transcribing chunk 1 system ({S}/chunks/0001/system.wav)"),
          I("skipping silent {S}/chunks/0001/system.wav (RMS < -65 dBFS)")},
         {"chunks/0001/mic.wav"},
         {"1 mic=chunks/0001/mic.wav:1 system=chunks/0001/system.wav:0"}},
        {"a file that is no WAV",
         {{1, Audio::Junk, Audio::Tone}},
         {},
         {W("chunk 1: skipping unreadable mic track: {*}"), I("transcribing chunk 1 system ({S}/chunks/0001/system.wav)")},
         {"chunks/0001/system.wav"},
         {"1 mic=chunks/0001/mic.wav:0 system=chunks/0001/system.wav:1"}},
        {"no system file named",
         {{.index = 12, .system_relative = ""}},
         {},
         {I("transcribing chunk 12 mic ({S}/chunks/0012/mic.wav)"), I("chunk 12: skipping system \u2014 {S}/ not on disk")},
         {"chunks/0012/mic.wav"},
         {"12 mic=chunks/0012/mic.wav:1 system=:0"}},
        {"unreadable checkpoints are transcribed again",
         {{1}, {2}},
         {{1, hand_checkpoint(1, "a").substr(0, 40)},
          {2, replace_all(hand_checkpoint(2, "b"), "\"mic\"", "\"MIC\"")}},
         {I("transcribing chunk 1 mic ({S}/chunks/0001/mic.wav)"), I("transcribing chunk 1 system ({S}/chunks/0001/system.wav)"),
          I("transcribing chunk 2 mic ({S}/chunks/0002/mic.wav)"), I("transcribing chunk 2 system ({S}/chunks/0002/system.wav)")},
         {"chunks/0001/mic.wav", "chunks/0001/system.wav", "chunks/0002/mic.wav", "chunks/0002/system.wav"},
         {"1 mic=chunks/0001/mic.wav:1 system=chunks/0001/system.wav:1", "2 mic=chunks/0002/mic.wav:1 system=chunks/0002/system.wav:1"}},
        {"checkpoints that cannot be written",
         {{1, Audio::Tone, Audio::Silence}, {2, Audio::Silence, Audio::Silence}},
         {},
         {I("transcribing chunk 1 mic ({S}/chunks/0001/mic.wav)"), I("transcribing chunk 1 system ({S}/chunks/0001/system.wav)"),
          I("skipping silent {S}/chunks/0001/system.wav (RMS < -65 dBFS)"), W("chunk 1: checkpoint write failed: {*}"),
          I("transcribing chunk 2 mic ({S}/chunks/0002/mic.wav)"), I("skipping silent {S}/chunks/0002/mic.wav (RMS < -65 dBFS)"),
          I("transcribing chunk 2 system ({S}/chunks/0002/system.wav)"), I("skipping silent {S}/chunks/0002/system.wav (RMS < -65 dBFS)"),
          W("chunk 2: checkpoint write failed: {*}")},
         {"chunks/0001/mic.wav"},
         {"1 mic=chunks/0001/mic.wav:1 system=chunks/0001/system.wav:0", "2 mic=chunks/0002/mic.wav:0 system=chunks/0002/system.wav:0"},
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing_support::TempDir dir;
        const fs::path session = dir / "session";
        const std::string manifest = write_session(session, row.chunks);
        // Written after the session, into the folder numbered `folder`, which need not match the
        // index inside the bytes. The row with {5, hand_checkpoint(9, "x")} depends on that
        // difference.
        for (const auto& [folder, bytes] : row.checkpoints) write_file(session / chunk_dir(folder) / "transcript.json", bytes);
        // A folder standing where the checkpoint file belongs makes the write fail whatever the
        // user's permissions. It must not count as a checkpoint to resume from either, so both
        // chunks are still transcribed.
        if (row.blocked_checkpoints)
            for (const auto& c : row.chunks) fs::create_directories(session / chunk_dir(c.index) / "transcript.json");

        const Pass pass = run_stub(session, manifest);
        ASSERT_TRUE(pass.result) << providers_http::fmt_provider_error(pass.result.error());
        EXPECT_EQ(pass.result->session_id, "2026-03-01_10-00-00");
        EXPECT_EQ(pass.result->provider, "stub_local");
        EXPECT_EQ(pass.result->model, "stub");
        EXPECT_EQ(pass.result->schema_version, 1u);
        // The exact time cannot be known, so this only rules out zero and other unset values:
        // 1'700'000'000 seconds falls in November 2023.
        EXPECT_GT(pass.result->transcribed_at_unix_seconds, 1'700'000'000);
        EXPECT_EQ(pass.calls, row.calls);
        // Chunks that were resumed, or whose files are missing, count as done just like
        // transcribed ones.
        EXPECT_EQ(pass.progress, every_chunk(row.chunks.size()));
        std::vector<std::string> result;
        for (const auto& c : pass.result->chunks) result.push_back(summary(c));
        EXPECT_EQ(result, row.result);
        // Must stop the test on a mismatch, because the loop below indexes pass.log by the row's
        // positions.
        ASSERT_EQ(pass.log.size(), row.log.size()) << ::testing::PrintToString(pass.log);
        for (std::size_t i = 0; i < row.log.size(); ++i) {
            const auto& want = row.log[i];
            // The marker is three characters, so the line has to start with the text before it and
            // be longer than the whole pattern. That takes at least four characters of detail
            // after the prefix, so a message with an empty reason fails.
            if (want.ends_with("{*}"))
                EXPECT_TRUE(pass.log[i].starts_with(want.substr(0, want.size() - 3)) && pass.log[i].size() > want.size())
                    << pass.log[i];
            else
                EXPECT_EQ(pass.log[i], want);
        }
        // Each chunk's checkpoint holds what the pass returned; a hand-written readable one is untouched.
        if (row.blocked_checkpoints) continue;
        // Pairs chunks by position, which works because no row names a folder twice and results
        // come back in manifest order. For the row whose checkpoint held chunk 9, it also shows
        // that the file in folder 5 was replaced by chunk 5's own.
        for (std::size_t i = 0; i < row.chunks.size(); ++i) {
            const fs::path cp = session / chunk_dir(row.chunks[i].index) / "transcript.json";
            const auto on_disk = records::ChunkTranscript::deserialize(read_text(cp));
            ASSERT_TRUE(on_disk) << cp << ": " << on_disk.error();
            EXPECT_EQ(*on_disk, pass.result->chunks[i]);
            // Stricter than the comparison above: the file must be the compact form exactly, with
            // no extra whitespace or trailing newline.
            EXPECT_EQ(read_text(cp), *pass.result->chunks[i].to_json_compact());
        }
    }
}

// A manifest that names one folder for two chunks is reported, and the folder transcribed once: the
// transcript holds each chunk once, on a first pass and on a resumed one alike.
TEST(TranscribeChunks, AFolderNamedTwiceIsTranscribedOnce) {
    testing_support::TempDir dir;
    const fs::path session = dir / "session";
    // Chunk 2 differs from the default only in its system path, and that is enough to make
    // chunks/0001 its folder. Where a system path is named, it decides which folder a chunk
    // belongs to and so where its checkpoint goes.
    const std::string manifest = write_session(session, {{1}, {.index = 2, .system_relative = "chunks/0001/system.wav"}, {3}});
    const std::string twice = "WARN providers_http::orchestrator chunk 2: its folder chunks/0001 is chunk 1's too — transcribed once, as chunk 1";
    // Both rounds use the same session, and the second depends on the checkpoints the first one
    // left, so the order false, true is part of the test.
    for (const bool resumed : {false, true}) {
        SCOPED_TRACE(resumed ? "resumed" : "first pass");
        const Pass pass = run_stub(session, manifest);
        ASSERT_TRUE(pass.result) << providers_http::fmt_provider_error(pass.result.error());
        std::vector<std::string> result;
        for (const auto& c : pass.result->chunks) result.push_back(summary(c));
        EXPECT_EQ(result, (std::vector<std::string>{"1 mic=chunks/0001/mic.wav:1 system=chunks/0001/system.wav:1",
                                                    "3 mic=chunks/0003/mic.wav:1 system=chunks/0003/system.wav:1"}));
        // The warning comes on each pass, resumed or not, and once per pass.
        EXPECT_EQ(std::ranges::count(pass.log, twice), 1);
        const std::vector<std::string> first_calls = {"chunks/0001/mic.wav", "chunks/0001/system.wav", "chunks/0003/mic.wav",
                                                      "chunks/0003/system.wav"};
        EXPECT_EQ(pass.calls, resumed ? std::vector<std::string>() : first_calls);
        // The repeated chunk still counts towards progress: the total stays 3 and is reached
        // although only two chunks are returned. Otherwise a progress display would stop at 2 of
        // 3.
        EXPECT_EQ(pass.progress, every_chunk(3));
        // Chunk 2 must not overwrite the shared checkpoint. With index 2 in it, the next pass
        // would take it for another chunk's and transcribe the folder again.
        EXPECT_EQ(records::ChunkTranscript::deserialize(read_text(session / "chunks/0001/transcript.json"))->chunk_index, 1u);
    }
}

TEST(TranscribeChunks, EngineErrorEndsThePassAndTheNextPassResumes) {
    testing_support::TempDir dir;
    const fs::path session = dir / "session";
    const std::string manifest = write_session(session, {{1}, {2}, {3}});
    // Fails on the second file of the second chunk, so the pass ends with one chunk complete, one
    // half done and one not begun.
    const Pass failed = run_stub(session, manifest, "0002/system.wav");
    ASSERT_FALSE(failed.result);
    EXPECT_EQ(providers_http::fmt_provider_error(failed.result.error()),
              "stub engine failed on " + (session / "chunks/0002/system.wav").string());
    EXPECT_EQ(failed.calls, (std::vector<std::string>{"chunks/0001/mic.wav", "chunks/0001/system.wav", "chunks/0002/mic.wav",
                                                      "chunks/0002/system.wav"}));
    // Progress moves only when a whole chunk is finished, so the half-done chunk 2 does not show.
    EXPECT_EQ(failed.progress, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 3}}));
    EXPECT_TRUE(fs::exists(session / "chunks/0001/transcript.json"));
    // A checkpoint covers a whole chunk. Chunk 2's mic track was already transcribed, but writing
    // it alone would make the next pass resume a chunk without its system track.
    EXPECT_FALSE(fs::exists(session / "chunks/0002/transcript.json"));
    EXPECT_FALSE(fs::exists(session / "chunks/0003/transcript.json"));

    const Pass again = run_stub(session, manifest);
    ASSERT_TRUE(again.result);
    EXPECT_EQ(again.log.front(), "INFO providers_http::orchestrator chunk 1: resumed from checkpoint");
    // The cost of whole-chunk checkpoints shows here: chunk 2's mic file goes to the engine a
    // second time, while chunk 1 is not touched.
    EXPECT_EQ(again.calls, (std::vector<std::string>{"chunks/0002/mic.wav", "chunks/0002/system.wav", "chunks/0003/mic.wav",
                                                     "chunks/0003/system.wav"}));
    EXPECT_EQ(again.progress, every_chunk(3));
    EXPECT_EQ(again.result->chunks.size(), 3u);
}

TEST(TranscribeChunks, AManifestThatDoesNotReadTouchesNothing) {
    testing_support::TempDir dir;
    const fs::path session = dir / "session";
    write_session(session, {{1}});
    // Lists every path below the session. Sorted because directory iteration has no fixed order.
    // It compares names only, so it catches files added or removed but not changed contents.
    const auto before = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(session)) names.push_back(e.path().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto listing = before();
    // Three ways to fail: an object without `chunks`, an array where an object belongs, and a
    // negative chunk index. The session on disk has a good manifest, so these also show that the
    // pass reads the text it is given and not the file.
    for (const char* bad : {"{\n  \"session_id\": \"s\"\n}", "[\"s\"]", "{\"session_id\":\"s\",\"chunks\":[{\"index\":-1}]}"}) {
        const Pass pass = run_stub(session, bad);
        ASSERT_FALSE(pass.result) << bad;
        EXPECT_EQ(pass.result.error().kind, providers_http::ProviderHttpError::Kind::Decode);
        EXPECT_TRUE(pass.calls.empty());
        EXPECT_TRUE(pass.progress.empty());
        EXPECT_TRUE(pass.log.empty());
    }
    // The position is where the object ends without the field having appeared: the closing brace,
    // alone at the start of the third line.
    EXPECT_EQ(providers_http::fmt_provider_error(run_stub(session, "{\n  \"session_id\": \"s\"\n}").result.error()),
              "response decode error: missing field `chunks` at line 3 column 1");
    EXPECT_EQ(before(), listing);
}

// Events on a watched folder: anything opened, created or written in it.
class FolderWatch {
public:
    // Non-blocking, so that events() can read until the queue is empty and then stop instead of
    // waiting for the next event. Watches are not recursive: each listed folder reports on itself
    // and its direct entries, so deeper folders have to be listed too.
    explicit FolderWatch(const std::vector<fs::path>& folders) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        for (const auto& f : folders)
            ::inotify_add_watch(fd_, f.c_str(), IN_OPEN | IN_ACCESS | IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_DELETE);
    }
    // Closing the descriptor also drops its watches and any events not yet read.
    ~FolderWatch() { ::close(fd_); }
    // The names that had events (an empty name stands for the folder itself).
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        // Aligned because the bytes are read in place as inotify_event structures. One read may
        // return several events, but never part of one.
        alignas(inotify_event) char buf[8192];
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) break;
            // Records vary in length: a fixed header, then `len` bytes of name padded with zeros.
            // With a 16-byte header and a `len` of 16, the next record starts 32 bytes on. The
            // padding is why the name is built as a C string and not from `len`.
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                out.push_back(e->len ? std::string(e->name) : std::string());
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return out;
    }

private:
    int fd_;
};

TEST(TranscribeChunks, ManifestPathsOutsideTheSessionAreNeverOpened) {
    testing_support::TempDir dir;
    const fs::path session = dir / "parent/session";
    const fs::path outside = dir / "parent/x";
    const fs::path elsewhere = dir / "elsewhere";
    // Real WAVs wait outside, so that following a path there would reach the engine.
    orchestrator_test::place_audio(outside / "system.wav", Audio::Tone);
    orchestrator_test::place_audio(elsewhere / "mic_aec.wav", Audio::Tone);
    orchestrator_test::place_audio(elsewhere / "system.wav", Audio::Tone);
    // Chunk 1 climbs out through its system path, chunk 2 uses absolute paths for both system and
    // echo-cancelled audio, and chunk 3 climbs out only through the echo-cancelled path. Each has
    // a usable mic or mic_aec file inside, so the pass has work to do for all three.
    const std::string manifest =
        write_session(session, {{.index = 1, .aec = Audio::Tone, .system_relative = "../x/system.wav"},
                                {.index = 2, .aec = Audio::Tone, .system_relative = (elsewhere / "system.wav").string(),
                                 .aec_relative = (elsewhere / "mic_aec.wav").string()},
                                {.index = 3, .aec = Audio::Tone, .aec_relative = "../x/system.wav"}});
    // Created after the audio and the session are written, or the setup's own file events would be
    // counted. The parents are watched as well, so opening an entry there is noticed too.
    const FolderWatch watch({dir / "parent", outside, elsewhere, dir.path()});
    const Pass pass = run_stub(session, manifest);
    EXPECT_EQ(watch.events(), std::vector<std::string>{});
    ASSERT_TRUE(pass.result) << providers_http::fmt_provider_error(pass.result.error());
    // An echo-cancelled path that leads out is treated as a missing file, so chunks 2 and 3 fall
    // back to their raw mic. A system path that leads out gives an empty track.
    EXPECT_EQ(pass.calls, (std::vector<std::string>{"chunks/0001/mic_aec.wav", "chunks/0002/mic.wav", "chunks/0003/mic.wav",
                                                    "chunks/0003/system.wav"}));
    std::vector<std::string> result;
    for (const auto& c : pass.result->chunks) result.push_back(summary(c));
    // The transcript keeps the path exactly as the manifest has it, even where it was not
    // followed.
    EXPECT_EQ(result, (std::vector<std::string>{
                          "1 mic_aec=chunks/0001/mic_aec.wav:1 system=../x/system.wav:0",
                          "2 mic=chunks/0002/mic.wav:1 system=" + (elsewhere / "system.wav").string() + ":0",
                          "3 mic=chunks/0003/mic.wav:1 system=chunks/0003/system.wav:1"}));
    const auto warns = [&] {
        std::vector<std::string> out;
        for (const auto& l : pass.log)
            if (l.starts_with("WARN")) out.push_back(l);
        return out;
    }();
    // Chunks 1 and 2 get no checkpoint because their system path, which places it, leads out.
    // Chunk 3 has only its echo-cancelled path outside, so it warns about that alone and is
    // checkpointed. The absolute paths appear without {S} because joining an absolute path to the
    // session discards the session part.
    EXPECT_EQ(warns, (std::vector<std::string>{
                         "WARN providers_http::orchestrator chunk 1: checkpoint write failed: path outside the folder: ../x/system.wav",
                         "WARN providers_http::orchestrator chunk 2: mic_aec missing (" + (elsewhere / "mic_aec.wav").string() +
                             "); falling back to raw mic.wav",
                         "WARN providers_http::orchestrator chunk 2: checkpoint write failed: path outside the folder: " +
                             (elsewhere / "system.wav").string(),
                         "WARN providers_http::orchestrator chunk 3: mic_aec missing ({S}/../x/system.wav); falling back to raw mic.wav"}));
    EXPECT_NE(std::find(pass.log.begin(), pass.log.end(),
                        "INFO providers_http::orchestrator chunk 1: skipping system \u2014 {S}/../x/system.wav not on disk"),
              pass.log.end());
    EXPECT_FALSE(fs::exists(outside / "transcript.json"));
    EXPECT_TRUE(fs::exists(session / "chunks/0003/transcript.json"));
}

TEST(TranscribeChunks, ALinkedChunkFolderLeadingOutGetsNoCheckpoint) {
    testing_support::TempDir dir;
    const fs::path session = dir / "session";
    // With both files missing, chunks/0001 is not created, which leaves the name free for the link
    // below; create_directory_symlink throws if something is already there.
    const std::string manifest = write_session(session, {{.index = 1, .mic = Audio::Missing, .system = Audio::Missing}});
    fs::create_directories(session / "chunks");
    fs::create_directories(dir / "other");
    fs::create_directory_symlink(dir / "other", session / "chunks/0001");
    const Pass pass = run_stub(session, manifest);
    ASSERT_TRUE(pass.result);
    EXPECT_FALSE(fs::exists(dir / "other/transcript.json"));
    // Two "skipping" lines, for mic and system, then the checkpoint warning. Asserted first
    // because the next check reads the third line.
    ASSERT_EQ(pass.log.size(), 3u);
    EXPECT_TRUE(pass.log[2].starts_with("WARN providers_http::orchestrator chunk 1: checkpoint write failed: path leads outside"))
        << pass.log[2];
}

// Moves the chunk folder aside and plants a link to an outside folder in its place while the file is
// being transcribed: between the pass's check of the folder and its write of the checkpoint.
class SwappingEngine final : public providers_http::BatchAsrEngine {
public:
    SwappingEngine(fs::path chunk, fs::path outside) : chunk_(std::move(chunk)), outside_(std::move(outside)) {}
    std::string_view id() const override { return inner_.id(); }
    std::string_view model() const override { return inner_.model(); }
    std::expected<std::vector<records::Segment>, providers_http::ProviderHttpError> transcribe(
        const fs::path& wav, const std::optional<std::string>& language) const override {
        // The file has to be transcribed before the swap, as its path stops leading to it once the
        // folder is renamed.
        auto result = inner_.transcribe(wav, language);
        // Swaps once only: from the next call on, `chunk_` is already a link, so chunk 1's later
        // file and all of chunk 2 leave it alone. The folder is renamed within its own parent, and
        // the original files stay under "moved".
        if (!fs::is_symlink(chunk_)) {
            fs::rename(chunk_, chunk_.parent_path() / "moved");
            fs::create_directory_symlink(outside_, chunk_);
        }
        return result;
    }

private:
    fs::path chunk_, outside_;
    StubBatchEngine inner_{"words"};
};

TEST(TranscribeChunks, AChunkFolderSwappedForALinkDuringItsTranscriptionGetsNothingOutside) {
    testing_support::TempDir dir;
    const fs::path session = dir / "session";
    const std::string manifest = write_session(session, {{1}, {2}});
    fs::create_directories(dir / "outside");
    const SwappingEngine engine(session / "chunks/0001", dir / "outside");
    // This engine offers no list of its calls, hence the empty one. The outcome of the pass is not
    // asserted; what counts is that nothing lands in the outside folder and that chunk 2 still
    // gets its checkpoint.
    const Pass pass = run_pass(session, manifest, engine, [] { return std::vector<fs::path>{}; });
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
    EXPECT_TRUE(fs::exists(session / "chunks/0002/transcript.json"));
}

TEST(ClearChunkCheckpoints, RemovesOnlyCheckpointFilesAndFollowsNoLink) {
    testing_support::TempDir dir;
    const fs::path session = dir / "session";
    const std::string manifest = write_session(session, {{.index = 1, .aec = Audio::Tone}, {2}, {3}});
    // A real pass leaves checkpoints in chunks 1 to 3, so that there is something to remove.
    ASSERT_TRUE(run_stub(session, manifest).result);
    // A linked chunk folder and a linked checkpoint, both pointing at files that are not the session's.
    write_file(dir / "kept/transcript.json", "theirs");
    write_file(dir / "kept-file.json", "theirs too");
    fs::create_directory_symlink(dir / "kept", session / "chunks/0009");
    // The real checkpoint has to go first, because create_symlink fails on a name that exists.
    fs::remove(session / "chunks/0003/transcript.json");
    fs::create_symlink(dir / "kept-file.json", session / "chunks/0003/transcript.json");
    write_file(session / "chunks/0002/notes.txt", "stays");
    write_file(session / "chunks/stray.json", "stays");
    // A folder with the checkpoint's name is not a checkpoint file and has to survive.
    fs::create_directories(session / "chunks/0004/transcript.json");

    orch::clear_chunk_checkpoints(session);

    EXPECT_FALSE(fs::exists(session / "chunks/0001/transcript.json"));
    EXPECT_FALSE(fs::exists(session / "chunks/0002/transcript.json"));
    // The link itself must remain, not just its target. fs::exists would follow it and could not
    // tell the two apart.
    EXPECT_TRUE(fs::is_symlink(session / "chunks/0003/transcript.json"));
    EXPECT_EQ(read_text(dir / "kept/transcript.json"), "theirs");
    EXPECT_EQ(read_text(dir / "kept-file.json"), "theirs too");
    EXPECT_TRUE(fs::is_directory(session / "chunks/0004/transcript.json"));
    for (const char* kept : {"chunks/0001/mic.wav", "chunks/0001/mic_aec.wav", "chunks/0001/system.wav", "chunks/0002/mic.wav",
                             "chunks/0002/system.wav", "chunks/0003/mic.wav", "chunks/0003/system.wav", "chunks/0002/notes.txt",
                             "chunks/stray.json", "manifest.json"})
        EXPECT_TRUE(fs::is_regular_file(session / kept)) << kept;

    // A session without a chunks folder, and a chunks folder that is a link: nothing happens.
    orch::clear_chunk_checkpoints(dir / "no-such-session");
    const fs::path linked = dir / "linked";
    fs::create_directories(linked);
    // "kept/.." is the temporary folder itself, so seen through this link `kept` and `kept2` look
    // like chunk folders, each with a transcript.json. Both files would be deleted if the link
    // were followed.
    fs::create_directory_symlink(dir / "kept/..", linked / "chunks");
    write_file(dir / "kept2/transcript.json", "x");
    orch::clear_chunk_checkpoints(linked);
    EXPECT_TRUE(fs::exists(dir / "kept/transcript.json"));
    EXPECT_TRUE(fs::exists(dir / "kept2/transcript.json"));
}

// Slows each call down, so that kills land inside the pass.
class SlowEngine final : public providers_http::BatchAsrEngine {
public:
    std::string_view id() const override { return inner_.id(); }
    std::string_view model() const override { return inner_.model(); }
    std::expected<std::vector<records::Segment>, providers_http::ProviderHttpError> transcribe(
        const fs::path& wav, const std::optional<std::string>& language) const override {
        // Ten chunks of two files at 3 ms each make a full pass last at least 60 ms, which matches
        // the 60'000 µs within which the test below kills it. With a faster engine most kills
        // would come after the pass had ended.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        return inner_.transcribe(wav, language);
    }
    StubBatchEngine inner_{"words"};
};

TEST(TranscribeChunks, APassKilledAtRandomMomentsResumesToTheSameResult) {
    std::vector<ChunkSpec> chunks;
    for (std::uint32_t i = 1; i <= 10; ++i) chunks.push_back({.index = i});
    testing_support::TempDir dir;
    const fs::path reference_session = dir / "reference";
    const std::string reference_manifest = write_session(reference_session, chunks);
    // An undisturbed pass over the same chunks in another folder. The transcript holds paths
    // relative to the session, so the two can be compared directly.
    auto reference = run_stub(reference_session, reference_manifest).result;
    ASSERT_TRUE(reference);

    // A fixed seed repeats the same random choices on each run, though where a kill lands still
    // depends on how fast the machine is.
    std::mt19937 rng(20260301);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const fs::path session = dir / ("killed-" + std::to_string(round));
        const std::string manifest = write_session(session, chunks);
        // The three kills hit the same session, so the second and third passes start from whatever
        // checkpoints the earlier ones left.
        for (int kill = 0; kill < 3; ++kill) {
            testing_support::race_processes({.writers = 1, .steps = 1, .kill_chance = 1.0, .kill_within_us = 60'000}, rng,
                                            [&](int, int) {
                                                SlowEngine engine;
                                                return orch::transcribe_chunks(engine, session, manifest, std::nullopt).has_value();
                                            });
            // Whatever the moment of the kill, every checkpoint left on disk parses.
            for (const auto& c : chunks) {
                const fs::path cp = session / chunk_dir(c.index) / "transcript.json";
                if (fs::exists(cp)) {
                    EXPECT_TRUE(records::ChunkTranscript::deserialize(read_text(cp))) << cp;
                }
            }
        }
        // Noted before the last pass, which goes on to write the checkpoints that are still
        // missing.
        std::vector<std::string> had_checkpoint;
        for (const auto& c : chunks)
            if (fs::exists(session / chunk_dir(c.index) / "transcript.json")) had_checkpoint.push_back(chunk_dir(c.index));
        const Pass last = run_stub(session, manifest);
        ASSERT_TRUE(last.result);
        // Each checkpoint that survived the kills must really be used: no file from its folder may
        // reach the engine again. The slash keeps one folder name from matching a longer one that
        // starts the same way.
        for (const auto& call : last.calls)
            for (const auto& folder : had_checkpoint) EXPECT_FALSE(call.starts_with(folder + "/")) << call;
        auto got = *last.result;
        // The time of the pass is expected to differ, so it is copied over and everything else is
        // compared as a whole.
        got.transcribed_at_unix_seconds = reference->transcribed_at_unix_seconds;
        EXPECT_EQ(got, *reference);
    }
}

TEST(TranscribeChunks, RunsTheWhisperEngineOnAGeneratedModel) {
    testing_support::TempDir dir;
    const fs::path model = dir / "ggml-tiny-test.bin";
    // The model is written on the spot, so the test needs no download. Its file name without the
    // extension is what the engine reports as its model further down.
    ASSERT_TRUE(testing_support::whisper::write_whisper_model(model).has_value());
    auto engine = providers_local::WhisperLocal::load(model, 2);
    ASSERT_TRUE(engine.has_value()) << engine.error();
    const fs::path session = dir / "session";
    const std::string manifest = write_session(session, {{1, Audio::Tone, Audio::Silence}, {2, Audio::Tone, Audio::Tone}});
    const Pass pass = run_pass(session, manifest, *engine, [] { return std::vector<fs::path>{}; });
    ASSERT_TRUE(pass.result) << providers_http::fmt_provider_error(pass.result.error());
    EXPECT_EQ(pass.result->provider, "whisper_local");
    EXPECT_EQ(pass.result->model, "ggml-tiny-test");
    // Four files less the silent one gives three. The count comes from the engine itself, since
    // run_pass gets an empty call list here.
    EXPECT_EQ(engine->library_calls(), 3u);  // the silent system file never reached it
    ASSERT_EQ(pass.result->chunks.size(), 2u);
    for (const auto& chunk : pass.result->chunks) {
        const auto cp = records::ChunkTranscript::deserialize(read_text(session / chunk_dir(chunk.chunk_index) / "transcript.json"));
        ASSERT_TRUE(cp);
        EXPECT_EQ(*cp, chunk);
        // The wording from a generated model is not checked, only that no segment ends after 1000
        // ms. A track without segments passes.
        for (const auto& t : chunk.tracks)
            for (const auto& s : t.segments) EXPECT_LE(s.end_ms, 1000u);
    }
}

}  // namespace
