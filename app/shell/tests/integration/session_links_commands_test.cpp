// Session files replaced by symbolic links to files outside the profile, read through every family of
// commands as a page calls them: a link is no file, so nothing of its target reaches an answer; and a
// session folder that is a link leading out is no session, for the live chat's delete too.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "jsonrec/jsonrec.hpp"
#include "recording/live/live_transcript.hpp"
#include "records/chapters.hpp"
#include "records/chat.hpp"
#include "records/summary.hpp"
#include "support/finalize_fixture.hpp"
#include "support/shell_app.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tamsu_app::test::outcome;
using tamsu_app::test::PASSPHRASE;
using tamsu_app::test::ShellApp;

const std::string MARK = "OUTSIDE-7f3a";

std::string summary_json() {
    records::SessionSummary s;
    s.session_id = "S";
    s.provider = "import";
    s.markdown = "# " + MARK;
    return *s.to_json_pretty();
}
std::string chapters_json() {
    records::SessionChapters c;
    c.session_id = "S";
    c.chapters.push_back({MARK, "00:00:00", MARK});
    return *c.to_json_pretty();
}
std::string chat_json() {
    records::CallChat chat;
    records::ChatMsg msg;
    msg.role = "user";
    msg.content = MARK;
    chat.messages.push_back(std::move(msg));
    return *chat.to_json_pretty();
}
std::string live_line() {
    recording::live_transcript::LiveTranscriptLine line;
    line.end_ms = 1000;
    line.text = MARK;
    return *jsonrec::write_compact(line) + "\n";
}
std::string manifest_json() {
    auto m = app_core_test::session_manifest("S", 1, 1);
    m.title = MARK;
    return *m.to_json_pretty();
}

TEST(SessionLinks, EveryReaderFamilyTakesALinkedFileAsAbsent) {
    ShellApp s;
    ASSERT_EQ(s.run("init_vault", std::string(PASSPHRASE)), "null");
    const fs::path dir = app_core_test::make_session(s.profile(), "S", 1, 1);
    testing_support::TempDir outside;
    const std::string id = R"({"sessionId":"S"})";
    struct Row {
        std::string file;     // replaced by a link to a file holding `target`
        std::string target;
        std::string command;
        std::string args;
    };
    const std::vector<Row> rows{
        {"transcript.md", "# t\n\n" + MARK + " budget\n", "read_session", id},
        {"transcript.md", "# t\n\n" + MARK + " budget\n", "search_sessions", R"({"req":{"query":")" + MARK + R"("}})"},
        {"summary.md", MARK + " budget\n", "search_sessions", R"({"req":{"query":")" + MARK + R"("}})"},
        {"notes.md", MARK + " notes\n", "session_notes_load", id},
        {"summary.json", summary_json(), "summary_load", id},
        {"chapters.json", chapters_json(), "load_session_chapters", id},
        {"call-chat.json", chat_json(), "live_chat_load", id},
        {"live_transcript.jsonl", live_line(), "read_live_transcript", id},
        {"manifest.json", manifest_json(), "session_meta_get", id},
        {"manifest.json", manifest_json(), "list_sessions", "{}"},
    };
    for (const auto& r : rows) {
        const fs::path link = dir / r.file;
        const fs::path kept = dir / (r.file + ".kept");
        if (fs::exists(link)) fs::rename(link, kept);
        fs::create_symlink(outside.write(r.file, r.target), link);
        const auto answer = outcome(s.run(r.command, r.args));
        EXPECT_EQ(answer.find(MARK), std::string::npos) << r.command << " over a linked " << r.file << ": " << answer;
        fs::remove(link);
        if (fs::exists(kept)) fs::rename(kept, link);
    }
    // Nor is the archive, whose bytes would be answered whole.
    fs::create_symlink(outside.write("meeting.opus", "OggS" + MARK), dir / "meeting.opus");
    EXPECT_EQ(s.run("session_has_playback_audio", id), "false");
    EXPECT_EQ(outcome(s.run("session_playback_audio_bytes", id)), "Config: config: meeting.opus not found");
}

// A session folder that is a link out of sessions/: the live chat neither reads nor deletes the file
// behind it.
TEST(SessionLinks, LiveChatOfALinkedFolderLeavesTheOutsideFile) {
    ShellApp s;
    testing_support::TempDir outside;
    const fs::path chat = outside.write("sess/call-chat.json", chat_json());
    fs::create_directories(s.profile() / "sessions");
    fs::create_directory_symlink(outside / "sess", s.profile() / "sessions" / "lnk");

    EXPECT_EQ(s.run("live_chat_load", R"({"sessionId":"lnk"})").find(MARK), std::string::npos);
    EXPECT_EQ(s.run("live_chat_delete", R"({"sessionId":"lnk"})"), "null");
    EXPECT_TRUE(fs::exists(chat));
    EXPECT_EQ(testing_support::read_file(chat), chat_json());
}

}  // namespace
