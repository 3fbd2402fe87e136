#include <gtest/gtest.h>

#include "recording/live_transcript.hpp"
#include "testing/log_lines.hpp"
#include "testing/temp_dir.hpp"

namespace {

using recording::live_transcript::LiveLineKind;
using recording::live_transcript::read_lines;

constexpr const char* kFinal =
    R"({"track":"mic","start_ms":1000,"end_ms":2500,"text":"hello \"there\"\\\n\u0001 é","final":true,"received_at_unix":1700000000,"kind":"final"})";

TEST(LiveTranscriptRead, RecordsMarkersAndDamagedLines) {
    testing_support::TempDir dir;
    testing_support::LogLines log;
    const std::string text = std::string(kFinal) + "\r\n" +
                             "\n"
                             "{\n"
                             R"({"kind":"possiblemissedspeech","text":"","track":"system","end_ms":9,"start_ms":5,"final":false,"received_at_unix":-3,"extra":1})"
                             "\n \u00A0\t\n"
                             R"({"track":"system","start_ms":1,"end_ms":2,"text":"no kind","final":true,"received_at_unix":0})"
                             "\n"
                             R"({"track":"both","start_ms":1,"end_ms":2,"text":"x","final":true,"received_at_unix":0})"
                             "\n"
                             R"({"track":"mic","start_ms":1,"end_ms":2,"text":"x","final":true,"received_at_unix":0,"kind":"interim"})"
                             "\n"
                             R"(["system",7,8,"array form",true,5])";
    auto lines = read_lines(dir.write("live_transcript.jsonl", text));
    ASSERT_TRUE(lines) << lines.error().message();
    ASSERT_EQ(lines->size(), 4u);
    EXPECT_EQ((*lines)[0].text, "hello \"there\"\\\n\x01 é");
    EXPECT_EQ((*lines)[0].end_ms, 2500u);
    EXPECT_EQ((*lines)[1].kind, LiveLineKind::PossibleMissedSpeech);
    EXPECT_EQ((*lines)[1].received_at_unix, -3);
    EXPECT_FALSE((*lines)[1].final);
    EXPECT_EQ((*lines)[2].kind, LiveLineKind::Final);
    EXPECT_EQ((*lines)[3].text, "array form");
    EXPECT_EQ((*lines)[3].track, audio_engine::CaptureTrack::System);
    const auto warnings = log.matching("undecodable");
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_TRUE(warnings[0].starts_with("WARN recording::live_transcript live_transcript line 2 undecodable: ")) << warnings[0];
    EXPECT_NE(warnings[1].find("line 6 "), std::string::npos);
    EXPECT_NE(warnings[2].find("line 7 "), std::string::npos);
}

TEST(LiveTranscriptRead, WholeFileFailures) {
    testing_support::TempDir dir;
    auto missing = read_lines(dir / "none.jsonl");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(std::errc::no_such_file_or_directory));
    auto bad = read_lines(dir.write("bad.jsonl", std::string(kFinal) + "\n\xff\xfe\n"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "stream did not contain valid UTF-8");
    auto empty = read_lines(dir.write("empty.jsonl", ""));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

}  // namespace
