/*
 * Checks reading and writing of the live transcript, a file with one JSON record per line. The
 * read tests write chosen bytes to a temporary directory and separate damage that costs one line
 * and a warning from damage that fails the whole read. The write tests append records through an
 * open writer, compare the raw bytes, and read them back to show that both directions agree.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "recording/live/live_transcript.hpp"
#include "testing/log_lines.hpp"
#include "testing/temp_dir.hpp"

namespace {

using recording::live_transcript::LiveLineKind;
using recording::live_transcript::LiveTranscriptLine;
using recording::live_transcript::read_lines;

// A raw string, so the backslashes reach the file as JSON escapes, while the é is stored as plain
// UTF-8. It has no line end; each test adds the one it needs.
constexpr const char* kFinal =
    R"({"track":"mic","start_ms":1000,"end_ms":2500,"text":"hello \"there\"\\\n\u0001 é","final":true,"received_at_unix":1700000000,"kind":"final"})";

// Expects four records and three warnings from nine physical lines; the two blank ones, one of
// them holding a no-break space, give neither.
TEST(LiveTranscriptRead, RecordsMarkersAndDamagedLines) {
    testing_support::TempDir dir;
    testing_support::LogLines log;
    // Counted from 0, the lines are: 0 a full record, 1 empty, 2 a lone brace, 3 a marker, 4 white
    // space, 5 a record without kind, 6 an unknown track, 7 an unknown kind, 8 an array.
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
    // The space after \x01 ends the hex escape; a hex digit there would become part of it.
    EXPECT_EQ((*lines)[0].text, "hello \"there\"\\\n\x01 é");
    EXPECT_EQ((*lines)[0].end_ms, 2500u);
    // This record has its keys in another order, an extra key and a negative time, and all of that
    // is accepted.
    EXPECT_EQ((*lines)[1].kind, LiveLineKind::PossibleMissedSpeech);
    EXPECT_EQ((*lines)[1].received_at_unix, -3);
    EXPECT_FALSE((*lines)[1].final);
    // A record without a kind is read as a final.
    EXPECT_EQ((*lines)[2].kind, LiveLineKind::Final);
    // The array gives the values by position and leaves out the kind, which again is optional.
    EXPECT_EQ((*lines)[3].text, "array form");
    EXPECT_EQ((*lines)[3].track, audio_engine::CaptureTrack::System);
    const auto warnings = log.matching("undecodable");
    ASSERT_EQ(warnings.size(), 3u);
    // Line numbers in warnings start at 0 and count blank lines: the lone brace is the third
    // physical line and is reported as 2.
    EXPECT_TRUE(warnings[0].starts_with("WARN recording::live_transcript live_transcript line 2 undecodable: ")) << warnings[0];
    EXPECT_NE(warnings[1].find("line 6 "), std::string::npos);
    EXPECT_NE(warnings[2].find("line 7 "), std::string::npos);
}

TEST(LiveTranscriptRead, WholeFileFailures) {
    testing_support::TempDir dir;
    auto missing = read_lines(dir / "none.jsonl");
    ASSERT_FALSE(missing);
    // A missing file is an error that callers can tell apart, not an empty transcript.
    EXPECT_TRUE(missing.error().is(std::errc::no_such_file_or_directory));
    // Invalid UTF-8 fails the whole read, even though the first line is good; broken JSON would
    // cost only its own line.
    auto bad = read_lines(dir.write("bad.jsonl", std::string(kFinal) + "\n\xff\xfe\n"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "stream did not contain valid UTF-8");
    auto empty = read_lines(dir.write("empty.jsonl", ""));
    // An empty file is a success with no lines.
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // A FIFO in the file's place is refused at once; a plain open would wait for a writer for ever.
    ASSERT_EQ(::mkfifo((dir / "live_transcript.jsonl").c_str(), 0600), 0);
    auto fifo = read_lines(dir / "live_transcript.jsonl");
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().message(), "not a regular file");
}

TEST(LiveTranscriptWrite, FinalAndMarkerLinesByteForByte) {
    testing_support::TempDir dir;
    // The directory is new, so opening the writer also has to create the file.
    auto writer = recording::live_transcript::open_writer(dir / "live_transcript.jsonl");
    ASSERT_TRUE(writer) << writer.error().message();
    const LiveTranscriptLine final_line{audio_engine::CaptureTrack::Mic, 1000, 2500, "Hello a/b é", true, 1700000000, LiveLineKind::Final};
    const LiveTranscriptLine marker{audio_engine::CaptureTrack::System, 3000, 4200, "", false, -5, LiveLineKind::PossibleMissedSpeech};
    ASSERT_TRUE(append_line(*writer, final_line));
    ASSERT_TRUE(append_line(*writer, marker));
    // The writer is still open here, so each append must have reached the file by the time it
    // returned. The slash and the é are written unescaped, there is no space between tokens, and
    // each record ends in a newline.
    EXPECT_EQ(testing_support::read_file(dir / "live_transcript.jsonl"),
              "{\"track\":\"mic\",\"start_ms\":1000,\"end_ms\":2500,\"text\":\"Hello a/b \xC3\xA9\",\"final\":true,"
              "\"received_at_unix\":1700000000,\"kind\":\"final\"}\n"
              "{\"track\":\"system\",\"start_ms\":3000,\"end_ms\":4200,\"text\":\"\",\"final\":false,"
              "\"received_at_unix\":-5,\"kind\":\"possiblemissedspeech\"}\n");
    auto back = read_lines(dir / "live_transcript.jsonl");
    ASSERT_TRUE(back);
    // Compares whole records, so a field lost in either direction shows up, including the negative
    // time and the empty text.
    EXPECT_EQ(*back, (std::vector<LiveTranscriptLine>{final_line, marker}));
}

TEST(LiveTranscriptWrite, EscapesRoundTripAndAppendsKeepEarlierLines) {
    testing_support::TempDir dir;
    // Puts a record in place before the writer opens, so a writer that truncated the file would
    // leave one line instead of two.
    const auto path = dir.write("live_transcript.jsonl", std::string(kFinal) + "\n");
    auto writer = recording::live_transcript::open_writer(path);
    ASSERT_TRUE(writer);
    const LiveTranscriptLine line{audio_engine::CaptureTrack::Mic, 1, 2, "q\" b\\ n\n c\x01 t\t", true, 0, LiveLineKind::Final};
    ASSERT_TRUE(append_line(*writer, line));
    const auto bytes = testing_support::read_file(path);
    EXPECT_NE(bytes.find(R"("text":"q\" b\\ n\n c\u0001 t\t")"), std::string::npos) << bytes;
    auto back = read_lines(path);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[1], line);
}

TEST(LiveTranscriptRead, LineEndsAndDamagedLinesAreToleratedAlike) {
    testing_support::TempDir dir;
    // Three ways to end lines: LF, CRLF, and LF with nothing after the last record. Each must give
    // two records, so a missing final newline loses nothing.
    for (const std::string& text : {std::string(kFinal) + "\n" + kFinal + "\n", std::string(kFinal) + "\r\n" + kFinal + "\r\n",
                                   std::string(kFinal) + "\n" + kFinal}) {
        auto lines = read_lines(dir.write("ends.jsonl", text));
        ASSERT_TRUE(lines);
        EXPECT_EQ(lines->size(), 2u);
    }
    testing_support::LogLines log;
    auto lines = read_lines(dir.write("damaged.jsonl", std::string(kFinal) + "\n\n{\n"));
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->size(), 1u);
    const auto warnings = log.matching("undecodable");
    ASSERT_EQ(warnings.size(), 1u);
    // The brace follows a record and a blank line, so its number counted from 0 is 2.
    EXPECT_NE(warnings[0].find("live_transcript line 2 undecodable: "), std::string::npos);
}

}  // namespace
