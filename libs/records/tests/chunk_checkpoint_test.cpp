// The chunk checkpoint file (compact ChunkTranscript) and the orchestrator's manifest view.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "manifest_fixture.hpp"
#include "read_errors.hpp"
#include "records/manifest_ref.hpp"
#include "records/transcript.hpp"

namespace {

using records::ChunkTranscript;
using records::ManifestRef;
using records::TrackKind;

// The exact bytes expected for canonical(); the two must be changed together. It covers escaped
// quotes and newlines, unescaped non-ASCII letters, a whole-number confidence written as 1.0, a
// null and a set speaker, and a track without segments.
constexpr std::string_view kCanonical =
    R"({"chunk_index":2,"tracks":[{"track":"mic_aec","source_wav_relative":"chunks/0002/mic_aec.wav","segments":[)"
    R"({"start_ms":0,"end_ms":1500,"text":"hello \"you\"","confidence":1.0,"speaker_id":null},)"
    R"({"start_ms":1500,"end_ms":2100,"text":"Größe\n","confidence":0.25,"speaker_id":3}]},)"
    R"({"track":"system","source_wav_relative":"chunks/0002/system.wav","segments":[]}]})";

ChunkTranscript canonical() {
    return {2,
            {{TrackKind::mic_aec, "chunks/0002/mic_aec.wav",
              {{0, 1500, "hello \"you\"", 1.0f, std::nullopt}, {1500, 2100, "Größe\n", 0.25f, 3}}},
             {TrackKind::system, "chunks/0002/system.wav", {}}}};
}

// Comparing bytes fixes key order and spacing, and reading back shows that no value is lost on the
// way.
TEST(ChunkCheckpoint, WrittenCompactInDeclaredOrderAndReadBackEqual) {
    auto bytes = canonical().to_json_compact();
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, kCanonical);
    auto back = ChunkTranscript::deserialize(*bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, canonical());
}

// read_back is kept apart from the input because some values do not survive the trip: NaN and
// infinity have no JSON form, are written as null and return as an empty optional.
TEST(ChunkCheckpoint, ValuesAtTheEdgesOfTheirRanges) {
    struct Case {
        uint32_t chunk_index;
        std::optional<float> confidence;
        const char* written_confidence;
        std::optional<float> read_back;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // 4294967295 is the largest uint32_t. 0.1f must be written as 0.1, without the extra digits a
    // conversion to double would show, and 3.0f must keep its fraction.
    const Case cases[] = {
        {0, nan, "null", std::nullopt},
        {4294967295u, inf, "null", std::nullopt},
        {7, 0.1f, "0.1", 0.1f},
        {7, 3.0f, "3.0", 3.0f},
        {7, 1e-20f, "1e-20", 1e-20f},
        {7, std::nullopt, "null", std::nullopt},
    };
    for (const auto& c : cases) {
        ChunkTranscript chunk{c.chunk_index, {{TrackKind::mic, "m.wav", {{1, 2, "t", c.confidence, std::nullopt}}}}};
        auto bytes = chunk.to_json_compact();
        ASSERT_TRUE(bytes) << bytes.error();
        // The closing comma makes the match exact: without it, "0.1" would also match the start of
        // a longer number such as 0.10000000149. It is there because speaker_id follows
        // confidence.
        EXPECT_NE(bytes->find(std::string("\"confidence\":") + c.written_confidence + ","), std::string::npos) << *bytes;
        auto back = ChunkTranscript::deserialize(*bytes);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->chunk_index, c.chunk_index);
        EXPECT_EQ(back->tracks[0].segments[0].confidence, c.read_back) << *bytes;
    }
}

// Accepted inputs must all equal canonical(), however they are spelled; refused ones must give the
// exact message.
TEST(ChunkCheckpoint, ReadingRules) {
    struct Case {
        std::string input;
        const char* error;  // "": reads as the canonical checkpoint
    };
    // Shows several freedoms at once: keys in any order, unknown keys ignored in a segment and at
    // the root, an integer as confidence, and a track kind given as an object with one null
    // member.
    const std::string reordered =
        R"({"tracks":[{"segments":[{"speaker_id":null,"confidence":1,"text":"hello \"you\"","end_ms":1500,"start_ms":0},)"
        R"({"text":"Größe\n","start_ms":1500,"end_ms":2100,"confidence":0.25,"speaker_id":3,"x":{"y":[1,{}]}}],)"
        R"("source_wav_relative":"chunks/0002/mic_aec.wav","track":{"mic_aec":null}},)"
        R"({"track":"system","segments":[],"source_wav_relative":"chunks/0002/system.wav"}],"chunk_index":2,"extra":{"a":1}})";
    // Variant names are case-sensitive.
    const std::string mic_upper = R"({"chunk_index":1,"tracks":[{"track":"MIC","source_wav_relative":"a","segments":[]}]})";
    // A shortened name is no alias for mic_aec.
    const std::string aec = R"({"chunk_index":1,"tracks":[{"track":"aec","source_wav_relative":"a","segments":[]}]})";
    // Records may also be arrays with the fields in declared order, and both forms can be mixed,
    // as the third case does with its two segments. An array that is too short reports its length,
    // while one that is too long reports trailing characters. The cut at 90 bytes ends inside the
    // first track's path, hence the unfinished string. 4294967296 is one more than a uint32_t can
    // hold.
    const Case cases[] = {
        {reordered, ""},
        {"  \n" + std::string(kCanonical) + "\n ", ""},
        {R"([2,[["mic_aec","chunks/0002/mic_aec.wav",[[0,1500,"hello \"you\"",1.0,null],{"start_ms":1500,"end_ms":2100,"text":"Größe\n","confidence":0.25,"speaker_id":3}]],["system","chunks/0002/system.wav",[]]]])",
         ""},
        {mic_upper, "unknown variant `MIC`, expected one of `mic_aec`, `mic`, `system`"},
        {aec, "unknown variant `aec`, expected one of `mic_aec`, `mic`, `system`"},
        {std::string(kCanonical) + "{}", "trailing characters"},
        {std::string(kCanonical.substr(0, 90)), "EOF while parsing a string"},
        {R"({"chunk_index":1,"chunk_index":1,"tracks":[]})", "duplicate field `chunk_index`"},
        {R"({"tracks":[]})", "missing field `chunk_index`"},
        {R"({"chunk_index":4294967296,"tracks":[]})", "invalid value: integer `4294967296`, expected u32"},
        {R"([1])", "invalid length 1, expected struct ChunkTranscript with 2 elements"},
        {R"([1,[],3])", "trailing characters"},
        {R"({"chunk_index":1,"tracks":[["mic","a"]]})", "invalid length 2, expected struct TrackTranscript with 3 elements"},
        {R"({"chunk_index":1,"tracks":{}})", "invalid type: map, expected a sequence"},
        {R"({"chunk_index":1,"tracks":[{"track":"mic","source_wav_relative":3,"segments":[]}]})",
         "invalid type: integer `3`, expected path string"},
        {"\"x\"", "invalid type: string \"x\", expected struct ChunkTranscript"},
    };
    for (const auto& c : cases) {
        auto r = ChunkTranscript::deserialize(c.input);
        if (std::string(c.error).empty()) {
            ASSERT_TRUE(r) << c.input << ": " << r.error();
            EXPECT_EQ(*r, canonical()) << c.input;
        } else {
            ASSERT_FALSE(r) << c.input;
            // The table holds messages without their position, so the position is removed before
            // comparing; the next check makes sure that there was one.
            EXPECT_EQ(records_test::without_position(r.error()), c.error) << c.input;
            EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
        }
    }
}

// Reads the shared manifest fixture through the smaller view and checks the session id and all
// paths of the first chunk.
TEST(ManifestView, KeepsTheSessionAndChunkPathsOfAFullManifest) {
    auto m = ManifestRef::from_json(records_test::kCanonicalManifest);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->session_id, "2026-03-01_10-00-00");
    // Stops the test before chunks[0] is accessed on an empty list.
    ASSERT_FALSE(m->chunks.empty());
    EXPECT_EQ(m->chunks[0], (records::ChunkRef{1, "chunks/0001/mic.wav", "chunks/0001/system.wav", "chunks/0001/mic_aec.wav"}));
}

TEST(ManifestView, ReadingRules) {
    struct Case {
        const char* input;
        const char* error;  // nullptr: reads
    };
    // The optional mic_aec path shows how the two forms differ. As an object, a chunk may omit it
    // or give null; as an array it needs all four elements, so [1,"m","s",null] reads and
    // [1,"m","s"] is refused. The index must be a whole number within uint32_t, which rules out
    // 4294967296, -1 and 1.5.
    const Case cases[] = {
        {R"({"session_id":"s","chunks":[]})", nullptr},
        {R"({"session_id":"s","chunks":[{"index":1,"mic_wav_relative":"m","system_wav_relative":"s"}]})", nullptr},
        {R"({"session_id":"s","chunks":[{"index":1,"mic_wav_relative":"m","system_wav_relative":"s","mic_aec_wav_relative":null}]})",
         nullptr},
        {R"(["s",[[1,"m","s",null]]])", nullptr},
        {R"({"session_id":"s","chunks":[[1,"m","s"]]})", "invalid length 3, expected struct ChunkRef with 4 elements"},
        {R"(["s"])", "invalid length 1, expected struct ManifestRef with 2 elements"},
        {R"({"session_id":"s","chunks":[{"index":4294967296,"mic_wav_relative":"m","system_wav_relative":"s"}]})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"session_id":"s","chunks":[{"index":-1,"mic_wav_relative":"m","system_wav_relative":"s"}]})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"session_id":"s","chunks":[{"index":1.5,"mic_wav_relative":"m","system_wav_relative":"s"}]})",
         "invalid type: floating point `1.5`, expected u32"},
        {R"({"session_id":"s","chunks":[{"index":1,"mic_wav_relative":"m"}]})", "missing field `system_wav_relative`"},
        {R"({"session_id":"s","chunks":[7]})", "invalid type: integer `7`, expected struct ChunkRef"},
        {R"([])", "invalid length 0, expected struct ManifestRef with 2 elements"},
        {R"(null)", "invalid type: null, expected struct ManifestRef"},
    };
    for (const auto& c : cases) {
        auto r = ManifestRef::from_json(c.input);
        if (c.error == nullptr) {
            ASSERT_TRUE(r) << c.input << ": " << r.error();
            // Every accepted input either omits the optional path or sets it to null, and both
            // must leave it empty.
            for (const auto& chunk : r->chunks) EXPECT_FALSE(chunk.mic_aec_wav_relative) << c.input;
        } else {
            ASSERT_FALSE(r) << c.input;
            EXPECT_EQ(records_test::without_position(r.error()), c.error) << c.input;
        }
    }
    // A manifest without chunks is refused at the root's closing brace.
    const std::string no_chunks = "{\n  \"session_id\": \"s\",\n  \"title\": {\"x\": [1]}\n}";
    auto r = ManifestRef::from_json(no_chunks);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "missing field `chunks` at line 4 column 1");
}

}  // namespace
