// Files of a real session folder replaced by symbolic links to files outside the profile: every MCP
// tool, the search index and the audio readers treat such a link as absent, and nothing of its
// target reaches an answer, a file of the profile or the log.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "recording/archive/compress.hpp"
#include "recording/recorder/chunk_paths.hpp"
#include "recording/live/live_transcript.hpp"
#include "records/chat.hpp"
#include "support/echo_receiver.hpp"
#include "support/log_capture.hpp"
#include "support/mcp_profile.hpp"
#include "testing/onnx/embedder_model.hpp"
#include "testing/scoped_env.hpp"
#include "wav/wav_io.hpp"

namespace {

namespace fs = std::filesystem;
using namespace app_core_test;
using nlohmann::json;

const std::string MARK = "OUTSIDE-7f3a";

struct SessionLinks : McpProfile, ::testing::Test {
    testing_support::TempDir outside_dir;
    std::optional<testing_support::ScopedEnv> env;

    void SetUp() override {
        ASSERT_TRUE(testing_support::onnx::write_embedder_model(outside_dir / "model"));
        env.emplace(std::initializer_list<std::pair<const char*, std::optional<std::string>>>{{"TAMSU_EMBED_DIR", (outside_dir / "model").string()}});
    }
    // A file outside the profile holding `text`, linked into the session in place of `name`.
    void link_outside(std::string_view session, std::string_view name, std::string_view text) {
        const auto target = outside_dir.write(std::string("targets/") + std::string(session) + "-" + fs::path(name).filename().string(), text);
        const auto link = folder(session) / name;
        fs::create_directories(link.parent_path());
        fs::create_symlink(target, link);
    }
    static std::string summary_json(std::string_view session) {
        records::SessionSummary s;
        s.session_id = std::string(session);
        s.provider = "import";
        s.markdown = "# " + MARK + " summary";
        return *s.to_json_pretty();
    }
};

// Every tool of the catalogue over two sessions whose texts are links: the transcript tool gives its
// no-transcript answer, the summary tool its no-summary answer, and no answer, index or log line
// holds anything of the targets.
TEST_F(SessionLinks, EveryMcpToolAnswersALinkedFileAsAbsent) {
    add_session(manifest("s1", 1'700'000'000, "Weekly"));
    link_outside("s1", "transcript.md", "# Weekly\n\n[00:00:00] **Alice:** " + MARK + " budget plan\n");
    link_outside("s1", "summary.json", summary_json("s1"));
    add_session(manifest("s2", 1'700'000'100, "Notes only"));
    link_outside("s2", "notes.md", MARK + " budget notes\n");
    // A session whose manifest itself is a link.
    fs::create_directories(folder("s3"));
    auto outer = manifest("s3", 1'700'000'200, MARK);
    link_outside("s3", "manifest.json", *outer.to_json_pretty());
    LogCapture logs;

    struct Case {
        std::string tool;
        json args;
        std::optional<std::string> exact;  // the whole answer, when it is fixed
    };
    const std::vector<Case> cases{
        {"get_transcript", {{"session_id", "s1"}}, "no transcript for session s1 (not finalized, or wrong id \u2014 use list_sessions)"},
        {"get_summary", {{"session_id", "s1"}}, "no summary generated for session s1"},
        {"get_transcript", {{"session_id", "s3"}}, "no transcript for session s3 (not finalized, or wrong id \u2014 use list_sessions)"},
        {"list_sessions", json::object(), std::nullopt},
        {"list_tags", json::object(), std::nullopt},
        {"search_meetings", {{"query", MARK + " budget"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto outcome = call(c.tool, c.args);
        const std::string text = outcome.text;
        if (c.exact) {
            EXPECT_EQ(text, *c.exact) << c.tool;
        }
        EXPECT_EQ(text.find(MARK), std::string::npos) << c.tool << ": " << text;
    }
    expect_no_file_holds(profile(), {MARK});
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find(MARK), std::string::npos) << line;
    bool warned = false;
    for (const auto& line : logs.lines()) warned = warned || line.find((folder("s1") / "transcript.md").string() + " is a link") != std::string::npos;
    EXPECT_TRUE(warned) << "a Warn line names the link";
}

// The readers of a session's audio and of its live transcript take a link as no file.
TEST_F(SessionLinks, AudioAndLiveTranscriptReadersRefuseALink) {
    add_session(manifest("s1", 1'700'000'000));
    const std::string wav_bytes = "RIFF" + std::string(4, '\0') + "WAVE" + MARK;
    link_outside("s1", "chunks/0001/mic.wav", wav_bytes);
    link_outside("s1", "meeting.opus", "OggS" + MARK);
    link_outside("s1", "live_transcript.jsonl", "{\"text\":\"" + MARK + "\"}\n");

    auto wav = wav::read_wav_i16(folder("s1") / "chunks/0001/mic.wav");
    ASSERT_FALSE(wav);
    EXPECT_NE(wav.error().source.text.find("No such file"), std::string::npos) << wav.error().source.text;
    auto root = recording::SessionRoot::open(folder("s1"));
    ASSERT_TRUE(root);
    EXPECT_FALSE(root->open_file("chunks/0001/mic.wav"));
    EXPECT_FALSE(recording::compress::decode_opus(folder("s1") / "meeting.opus"));
    auto lines = recording::live_transcript::read_lines(folder("s1") / "live_transcript.jsonl");
    ASSERT_FALSE(lines);
    EXPECT_TRUE(lines.error().is(std::errc::no_such_file_or_directory)) << lines.error().message();
}

}  // namespace
