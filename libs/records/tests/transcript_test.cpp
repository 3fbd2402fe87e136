// transcript.json: layout, round trip and the reading rules.
#include <gtest/gtest.h>

#include <cmath>

#include "records/transcript.hpp"

using records::SessionTranscript;
using records::Segment;

namespace {

// Combines the cases the writer has to handle: a quotation mark and a tab that need escaping,
// optional members both set and absent, a negative time, and a second chunk without tracks.
SessionTranscript sample() {
    SessionTranscript t;
    t.session_id = "20260101-0900";
    t.provider = "whisper";
    t.model = "small.en";
    t.transcribed_at_unix_seconds = -17;
    records::TrackTranscript track{records::TrackKind::system, "chunks/0001/system.wav",
                                   {{0, 1200, "hello \"there\"", 0.87f, 2}, {1200, 3400, "tab\there", std::nullopt, std::nullopt}}};
    t.chunks = {{1, {track}}, {2, {}}};
    return t;
}

// An empty transcript still writes all its keys, with chunks as an empty list on one line.
TEST(TranscriptFile, WrittenLayout) {
    SessionTranscript t;
    t.session_id = "s";
    t.provider = "live";
    t.model = "live";
    EXPECT_EQ(*t.to_json_pretty(),
              "{\n  \"schema_version\": 1,\n  \"session_id\": \"s\",\n  \"provider\": \"live\",\n  \"model\": \"live\",\n"
              "  \"transcribed_at_unix_seconds\": 0,\n  \"chunks\": []\n}");
    t.chunks = {{1, {{records::TrackKind::mic_aec, "a.wav", {{1, 2, "x", std::nullopt, std::nullopt}}}}}};
    std::string text = *t.to_json_pretty();
    EXPECT_NE(text.find("\"track\": \"mic_aec\""), std::string::npos);
    // An absent confidence or speaker_id is written as null, not left out. The 14 spaces are seven
    // levels of nesting, and the missing comma shows that speaker_id comes last.
    EXPECT_NE(text.find("              \"confidence\": null,\n              \"speaker_id\": null\n"), std::string::npos) << text;
}

// Comparing the records shows that nothing is lost in reading, including the float 0.87, and
// comparing the bytes shows that a second write changes nothing.
TEST(TranscriptFile, RoundTripIsByteIdentical) {
    auto first = sample().to_json_pretty();
    ASSERT_TRUE(first);
    auto back = SessionTranscript::deserialize(*first);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, sample());
    EXPECT_EQ(*back->to_json_pretty(), *first);
}

// JSON has no notation for NaN, so it is written in the same way as an absent confidence.
TEST(TranscriptFile, NotFiniteConfidenceIsWrittenNull) {
    auto t = sample();
    t.chunks[0].tracks[0].segments[0].confidence = std::nanf("");
    auto text = *t.to_json_pretty();
    EXPECT_NE(text.find("\"confidence\": null"), std::string::npos);
    EXPECT_EQ(text.find("nan"), std::string::npos);
}

TEST(TranscriptFile, PathThatIsNotUnicodeCannotBeWritten) {
    auto t = sample();
    // The byte 0xFF cannot occur in UTF-8. The dot ends the hex escape; a hex digit in its place
    // would be read as part of it.
    t.chunks[0].tracks[0].source_wav_relative = "chunks/\xFF.wav";
    auto r = t.to_json_pretty();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "path contains invalid UTF-8 characters");
}

// An object may leave out confidence and speaker_id. An array may leave out only the last, so four
// elements read and three do not. The reported column is where the reader stopped: 16 is the
// closing bracket of the short array, and 14 the last digit of -1.
TEST(TranscriptFile, SegmentReadingRules) {
    struct Case {
        const char* input;
        const char* error;  // nullptr: reads
    };
    const Case cases[] = {
        {R"({"start_ms":1,"end_ms":2,"text":"t"})", nullptr},
        {R"([1200,3400,"hi",null])", nullptr},
        {R"([1200,3400,"hi"])", "invalid length 3, expected struct Segment with 5 elements at line 1 column 16"},
        {R"({"start_ms":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 14"},
        {R"({"start_ms":1200.0})", "invalid type: floating point `1200.0`, expected u32 at line 1 column 18"},
    };
    for (const auto& c : cases) {
        auto r = Segment::deserialize(c.input);
        if (c.error == nullptr) {
            ASSERT_TRUE(r) << c.input << ": " << r.error();
            EXPECT_FALSE(r->confidence);
            EXPECT_FALSE(r->speaker_id);
        } else {
            ASSERT_FALSE(r) << c.input;
            EXPECT_EQ(r.error(), c.error);
        }
    }
    // An integer is accepted for confidence and becomes a float.
    auto one = Segment::deserialize(R"({"start_ms":1,"end_ms":2,"text":"t","confidence":1})");
    EXPECT_EQ(one->confidence, 1.0f);
}

TEST(TranscriptFile, TrackNamesAndUnknownKeys) {
    auto bad = records::TrackTranscript::deserialize(R"({"track":"Mic","source_wav_relative":"a","segments":[]})");
    EXPECT_EQ(bad.error(), "unknown variant `Mic`, expected one of `mic_aec`, `mic`, `system` at line 1 column 14");
    // A track may also be given as an object with the name as its single key and null as its
    // value. The unknown key x does not make the read fail.
    auto obj = records::TrackTranscript::deserialize(R"({"track":{"system":null},"source_wav_relative":"a","segments":[],"x":1})");
    ASSERT_TRUE(obj) << obj.error();
    EXPECT_EQ(obj->track, records::TrackKind::system);
    // A schema_version other than 1 is read and kept as it is, not refused. Unknown members are
    // dropped on writing, unlike those of the settings records.
    auto v2 = SessionTranscript::deserialize(
        R"({"schema_version":2,"session_id":"s","provider":"p","model":"m","transcribed_at_unix_seconds":1,"chunks":[],"extra":{"k":[1]}})");
    ASSERT_TRUE(v2) << v2.error();
    EXPECT_EQ(v2->schema_version, 2u);
    EXPECT_EQ(v2->to_json_pretty()->find("extra"), std::string::npos);
    // Column 96 is the closing brace, since only there is it certain that chunks will not follow.
    auto missing = SessionTranscript::deserialize(R"({"schema_version":1,"session_id":"s","provider":"p","model":"m","transcribed_at_unix_seconds":1})");
    EXPECT_EQ(missing.error(), "missing field `chunks` at line 1 column 96");
}

// A chunk is written alone on a single line without white space, and its empty segments list still
// appears.
TEST(TranscriptFile, ChunkCheckpointIsCompact) {
    records::ChunkTranscript c{3, {{records::TrackKind::mic, "chunks/0003/mic.wav", {}}}};
    EXPECT_EQ(*c.to_json_compact(), R"({"chunk_index":3,"tracks":[{"track":"mic","source_wav_relative":"chunks/0003/mic.wav","segments":[]}]})");
}

}  // namespace
