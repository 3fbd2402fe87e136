// read_live_transcript through the dispatcher: the final lines and missed-speech marks of a session's
// live_transcript.jsonl in file order, never the interim ones, and an empty answer when there is no file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "support/shell_app.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tamsu_app::test::ShellApp;

// Each record ends in a newline, so joining calls with + builds a whole JSONL file.
// received_at_unix is stored but missing from the expected answers, which shows that the command
// drops it.
std::string line(const char* track, int start, int end, const char* text, bool final, const char* kind = "final") {
    return json{{"track", track},  {"start_ms", start}, {"end_ms", end}, {"text", text},
                {"final", final},  {"received_at_unix", 1700000000}, {"kind", kind}}
               .dump() +
           "\n";
}

TEST(ReadLiveTranscript, AnswersFinalLinesAndMissedSpeechMarksInFileOrder) {
    // The stored kind "possiblemissedspeech" comes back as "possible_missed_speech". Such a mark
    // is kept even when its final flag is false, as in the first case, where the interim "hel" is
    // dropped.
    struct Case {
        const char* name;
        std::string file;
        std::string answer;
    };
    const Case cases[] = {
        {"interim, final and missed speech",
         line("mic", 0, 900, "hel", false) + line("mic", 0, 1200, "Hello there.", true) +
             line("mic", 1300, 2500, "", false, "possiblemissedspeech"),
         R"([{"track":"mic","start_ms":0,"end_ms":1200,"text":"Hello there.","kind":"final"},)"
         R"({"track":"mic","start_ms":1300,"end_ms":2500,"text":"","kind":"possible_missed_speech"}])"},
        {"final and missed at once", line("mic", 10, 20, "hm", true, "possiblemissedspeech"),
         R"([{"track":"mic","start_ms":10,"end_ms":20,"text":"hm","kind":"possible_missed_speech"}])"},
        {"system track", line("system", 5, 50, "Far side.", true),
         R"([{"track":"system","start_ms":5,"end_ms":50,"text":"Far side.","kind":"final"}])"},
        {"a line that does not decode is skipped", "{\"track\":\"mic\",\"start\n" + line("mic", 1, 2, "ok", true),
         R"([{"track":"mic","start_ms":1,"end_ms":2,"text":"ok","kind":"final"}])"},
        {"only interim lines", line("mic", 0, 100, "a", false) + line("system", 0, 100, "b", false), "[]"},
        {"empty file", "", "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShellApp s;
        const fs::path dir = s.profile() / "sessions" / "s-1";
        fs::create_directories(dir);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the command reads it.
        std::ofstream(dir / "live_transcript.jsonl") << c.file;
        // The answer is compared as text, so the order of the keys and the lack of spaces are
        // checked along with the values.
        EXPECT_EQ(s.run("read_live_transcript", R"({"sessionId":"s-1"})"), c.answer);
    }
}

TEST(ReadLiveTranscript, NoPlainFileIsAnEmptyAnswer) {
    ShellApp s;
    EXPECT_EQ(s.run("read_live_transcript", R"({"sessionId":"s-1"})"), "[]");
    // A folder now sits where the file should be, which must answer like a missing file and not as
    // a read error.
    fs::create_directories(s.profile() / "sessions" / "s-1" / "live_transcript.jsonl");
    EXPECT_EQ(s.run("read_live_transcript", R"({"sessionId":"s-1"})"), "[]");
}

TEST(ReadLiveTranscript, TheSessionIdNamesOnlyAFolderUnderSessions) {
    ShellApp s;
    fs::create_directories(s.profile() / "sessions" / "s-1");
    std::ofstream(s.profile() / "sessions" / "s-1" / "live_transcript.jsonl") << line("mic", 0, 10, "inside", true);
    // This file lies where sessions/.. would lead, so a session id used as a raw path would answer
    // "outside".
    std::ofstream(s.profile() / "live_transcript.jsonl") << line("mic", 0, 10, "outside", true);
    // The id "../../s-1" is cut down to its last part, s-1, and so finds the file inside sessions.
    // The id ".." leaves no usable folder name and gives the empty answer.
    EXPECT_EQ(s.run("read_live_transcript", R"({"sessionId":"../../s-1"})"),
              R"([{"track":"mic","start_ms":0,"end_ms":10,"text":"inside","kind":"final"}])");
    EXPECT_EQ(s.run("read_live_transcript", R"({"sessionId":".."})"), "[]");
}

TEST(ReadLiveTranscript, AnUnreadableFileIsTheReadError) {
    ShellApp s;
    const fs::path dir = s.profile() / "sessions" / "s-1";
    fs::create_directories(dir);
    // The bytes ff and fe cannot occur in UTF-8. They fail the whole read, even though a good line
    // comes first, whereas a line of broken JSON is merely skipped.
    std::ofstream(dir / "live_transcript.jsonl") << line("mic", 0, 10, "ok", true) << "\xff\xfe\n";
    const std::string answer = s.run("read_live_transcript", R"({"sessionId":"s-1"})");
    ASSERT_TRUE(answer.starts_with("error: ")) << answer;
    // "error: " is 7 characters long, and the rest is the error as a JSON object.
    const json error = json::parse(answer.substr(7));
    EXPECT_EQ(error["kind"], "Config");
    EXPECT_EQ(error["message"], "config: read live transcript: stream did not contain valid UTF-8");
}

}  // namespace
