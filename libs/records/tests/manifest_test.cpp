/*
 * Holds the manifest reader and writer to exact bytes, exact error texts and fixed defaults,
 * without touching the disk. Text is read into a SessionManifest and written back, and the tests
 * look at either end or at the whole trip. The full fixture shows that nothing is lost, while the
 * short one, often with a piece spliced in before its last brace, shows what absent, null or wrong
 * keys do. The last tests build records by hand to check the maps computed from chunks and speaker
 * labels.
 */
#include "records/manifest.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

#include "jsonrec/writer.hpp"
#include "manifest_fixture.hpp"

namespace records {
namespace {

using records_test::kCanonicalManifest;
using records_test::kMinimalManifest;
using records_test::with_line;

// Reports a failed read but does not stop the test: the caller goes on with a default record, so
// later checks may fail as a consequence. The error text is evaluated in the failing case alone,
// since a successful result holds none.
SessionManifest read_ok(std::string_view text) {
    auto m = SessionManifest::from_json(text);
    EXPECT_TRUE(m.has_value()) << m.error();
    return m.value_or(SessionManifest{});
}

// Works like read_ok, with an empty string as the fallback when the record cannot be written.
std::string write_ok(const SessionManifest& m) {
    auto text = m.to_json_pretty();
    EXPECT_TRUE(text.has_value()) << text.error();
    return text.value_or("");
}

TEST(ManifestRoundTrip, CanonicalTextIsWrittenBackByteForByte) {
    SessionManifest m = read_ok(kCanonicalManifest);
    std::string once = write_ok(m);
    // This one comparison covers key order, indentation, escapes and number forms, so a change to
    // any of them in the writer has to be made in the fixture as well.
    EXPECT_EQ(once, kCanonicalManifest);
    EXPECT_NE(once.back(), '\n');
    EXPECT_EQ(read_ok(once), m);
    // A second trip must give the same text again, so that repeated saves do not make a file
    // drift.
    EXPECT_EQ(write_ok(read_ok(once)), once);
}

TEST(ManifestRoundTrip, CanonicalValuesAreReadIntoTheRecord) {
    SessionManifest m = read_ok(kCanonicalManifest);
    EXPECT_EQ(m.aec_mode, AecMode::always);
    ASSERT_EQ(m.chunks.size(), 2u);
    // A double has 53 bits of precision and would round this value, so the reader must keep it as
    // an integer all the way.
    EXPECT_EQ(m.chunks[0].mic_host_ns, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(m.chunks[1].started_at_unix_seconds, -5);
    EXPECT_TRUE(m.chunks[1].mic_voice_processed);
    // The escapes arrive decoded, as a real newline, plain quotes and a byte with the value 1.
    EXPECT_EQ(m.title, "Weekly sync\n\"plans\"\x01");
    EXPECT_EQ(m.system_source_description, "Speakers Größe");
    ASSERT_TRUE(m.calendar.has_value());
    EXPECT_EQ(m.calendar->recurrence_id, std::nullopt);
    // A stored 0 is a value of its own and differs from an absent count, which reads as nullopt.
    EXPECT_EQ(m.expected_speakers, 0u);
    EXPECT_EQ(m.denoise_applied, false);
    EXPECT_EQ(m.cluster_sides[1].side, Side::remote);
    EXPECT_EQ(m.attendees[0].role, AttendeeRole::self);
}

TEST(ManifestWriter, NoneSpeakersAndNoIntegrationsAreLeftOut) {
    SessionManifest m = read_ok(kCanonicalManifest);
    // expected_speakers is left out for having no value, not for being 0, and sent_integration_ids
    // for being empty.
    m.expected_speakers.reset();
    m.sent_integration_ids.clear();
    std::string text = write_ok(m);
    EXPECT_EQ(text.find("expected_speakers"), std::string::npos);
    EXPECT_EQ(text.find("sent_integration_ids"), std::string::npos);
    // The two dropped keys sit between these lines in the fixture. Finding the lines side by side
    // shows that no blank line or stray comma is left behind.
    EXPECT_NE(text.find("  \"single_local_speaker\": false,\n  \"cluster_sides\": ["), std::string::npos);
    EXPECT_EQ(read_ok(text), m);

    // Every other optional key stays, as null or [].
    SessionManifest bare = read_ok(kMinimalManifest);
    std::string bare_text = write_ok(bare);
    for (std::string_view line :
         {"\"finalized_at_unix_seconds\": null", "\"title\": null", "\"notes_md_relative\": null",
          "\"calendar\": null", "\"language\": null", "\"denoise_applied\": null", "\"tag_ids\": []",
          "\"chunks\": []", "\"single_local_speaker\": true"})
        EXPECT_NE(bare_text.find(line), std::string::npos) << line;
}

TEST(ManifestWriter, KeysComeOutInDeclaredOrderWhateverTheInputOrder) {
    std::string shuffled =
        R"({"chunks":[],"aec_mode":"capture","system_source_description":"Out","system_source_node_name":"s",)"
        R"("system_source_id":2,"mic_source_description":"Mic","mic_source_node_name":"m","mic_source_id":1,)"
        R"("channels":1,"sample_rate":16000,"created_at_unix_seconds":100,"session_id":"s-1","schema_version":3,)"
        R"("meeting_id":"x","zz_unknown":{"deep":[1,2]}})";
    std::string text = write_ok(read_ok(shuffled));
    // rfind with start 0 can match at the very beginning alone, so this is a prefix test.
    // schema_version stood near the end of the input and still comes out first.
    EXPECT_EQ(text.rfind("{\n  \"schema_version\": 3,\n  \"session_id\": \"s-1\",", 0), 0u);
    EXPECT_EQ(text.find("zz_unknown"), std::string::npos);
    // chunks opened the input but must follow aec_mode in the output.
    EXPECT_LT(text.find("\"aec_mode\""), text.find("\"chunks\""));
}

TEST(ManifestWriter, MatchConfidenceIsShortestOrNull) {
    SessionManifest m = read_ok(kMinimalManifest);
    // JSON has no form for NaN or infinity, so both are written as null and come back as no value.
    // Saving such a record therefore does not preserve it exactly.
    m.speaker_map = {{.cluster_id = 1, .display_name = "A", .match_confidence = 0.1f},
                     {.cluster_id = 2, .display_name = "B", .match_confidence = std::nanf("")},
                     {.cluster_id = 3, .display_name = "C", .match_confidence = 1.0f},
                     {.cluster_id = 4, .display_name = "D", .match_confidence = std::numeric_limits<float>::infinity()}};
    std::string text = write_ok(m);
    // The comma ends the number, so a longer form such as 0.10000000149 would not match. The whole
    // number 1 keeps its .0.
    EXPECT_NE(text.find("\"match_confidence\": 0.1,"), std::string::npos);
    EXPECT_NE(text.find("\"match_confidence\": 1.0,"), std::string::npos);
    auto back = read_ok(text);
    EXPECT_EQ(back.speaker_map[1].match_confidence, std::nullopt);
    EXPECT_EQ(back.speaker_map[3].match_confidence, std::nullopt);
    EXPECT_EQ(back.speaker_map[0].match_confidence, 0.1f);
}

TEST(ManifestReader, RequiredKeysOnlyTakeTheDefaults) {
    SessionManifest m = read_ok(kMinimalManifest);
    EXPECT_EQ(m.finalized_at_unix_seconds, std::nullopt);
    EXPECT_EQ(m.title, std::nullopt);
    EXPECT_TRUE(m.tag_ids.empty() && m.attendees.empty() && m.recording_segments.empty());
    EXPECT_TRUE(m.speaker_map.empty() && m.sent_integration_ids.empty() && m.cluster_sides.empty());
    EXPECT_EQ(m.notes_md_relative, std::nullopt);
    EXPECT_EQ(m.calendar, std::nullopt);
    EXPECT_EQ(m.language, std::nullopt);
    EXPECT_FALSE(m.interrupted);
    EXPECT_EQ(m.denoise_applied, std::nullopt);
    EXPECT_FALSE(m.diarization_unavailable);
    // This flag is true when its key is absent, in contrast to interrupted and
    // diarization_unavailable, so a record with all flags cleared would not match the defaults.
    EXPECT_TRUE(m.single_local_speaker);
    EXPECT_EQ(m.expected_speakers, std::nullopt);
    EXPECT_EQ(m.aec_mode, AecMode::disabled);
}

// A manifest without a meeting id must name the same meeting for every reader, saved or not.
TEST(ManifestMeetingId, MissingIdIsDerivedFromTheSessionIdAndKeptOnSave) {
    // The 5 at the start of the third group marks a name-based UUID. The first digit of the fourth
    // group is 8, 9, a or b because of the variant bits in the UUID standard.
    const std::regex uuid_shape("[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    SessionManifest first = read_ok(kMinimalManifest);
    SessionManifest second = read_ok(kMinimalManifest);
    EXPECT_TRUE(std::regex_match(first.meeting_id, uuid_shape)) << first.meeting_id;
    EXPECT_EQ(first.meeting_id, second.meeting_id);
    // The id is computed from the session id, so two separate reads agree, and s-1 and s-2 differ.
    // A change to the computation would give manifests without a stored id another identity.
    EXPECT_EQ(first.meeting_id, derived_meeting_id("s-1"));
    EXPECT_NE(derived_meeting_id("s-1"), derived_meeting_id("s-2"));

    std::string saved = write_ok(first);
    EXPECT_NE(saved.find("\"meeting_id\": \"" + first.meeting_id + "\""), std::string::npos);
    // Once saved, the id is an ordinary key and is read instead of derived.
    EXPECT_EQ(read_ok(saved).meeting_id, first.meeting_id);
}

TEST(ManifestMeetingId, GivenIdsAreTakenAsTheyStand) {
    std::string text(kMinimalManifest);
    // size() - 1 is the place just before the closing brace, so the new key becomes the last one
    // of the object.
    text.insert(text.size() - 1, R"(,"meeting_id":"")");
    EXPECT_EQ(read_ok(text).meeting_id, "");

    std::string null_id(kMinimalManifest);
    null_id.insert(null_id.size() - 1, R"(,"meeting_id":null)");
    // null is not treated like an absent key: no id is derived and the read fails by type. The
    // check covers the start of the message and leaves the column open.
    auto r = SessionManifest::from_json(null_id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("invalid type: null, expected a string at line 1 column", 0), 0u) << r.error();
}

TEST(ManifestMeetingId, NewIdsAreRandomVersion4) {
    // Version 4 is the random kind, so the third group starts with 4, where derived ids have 5.
    const std::regex uuid_shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::string a = new_meeting_id();
    EXPECT_TRUE(std::regex_match(a, uuid_shape)) << a;
    EXPECT_NE(a, new_meeting_id());
}

TEST(ManifestAecMode, OnlyTheThreeExactNamesAreKnown) {
    struct Case {
        std::string_view json;
        AecMode mode;
        std::string_view written;
    };
    // A name other than always, capture or disabled does not fail the read but becomes unknown,
    // and case matters. The name itself is not kept: echo goes in and unknown is written, so a
    // save replaces a mode that this code does not know.
    for (const Case& c : {Case{"\"capture\"", AecMode::capture, "capture"},
                          Case{"\"disabled\"", AecMode::disabled, "disabled"},
                          Case{"\"Capture\"", AecMode::unknown, "unknown"},
                          Case{"\"echo\"", AecMode::unknown, "unknown"},
                          Case{"\"Always\"", AecMode::unknown, "unknown"},
                          Case{"\"unknown\"", AecMode::unknown, "unknown"}, Case{"\"\"", AecMode::unknown, "unknown"}}) {
        // The whole fixture line is swapped, so the replacement brings its own indentation and
        // comma.
        std::string text = with_line("aec_mode", "  \"aec_mode\": " + std::string(c.json) + ",");
        SessionManifest m = read_ok(text);
        EXPECT_EQ(m.aec_mode, c.mode) << c.json;
        EXPECT_NE(write_ok(m).find("\"aec_mode\": \"" + std::string(c.written) + "\""), std::string::npos);
    }
}

// One input that must fail: name labels the row in the test output, and error is the full message
// with line and column.
struct BadCase {
    std::string name;
    std::string text;
    std::string error;
};

// Each bad input fails with the exact text and the position where the reader stopped.
TEST(ManifestReader, BadInputsFailWithExactTextAndPosition) {
    std::string canonical(kCanonicalManifest);
    std::string minimal(kMinimalManifest);
    // Columns count from 1. For sample_rate -1 there are 17 characters before the number, so its
    // end is column 19. The short fixture has 297 characters; cutting the empty list and the brace
    // leaves 294, and null then ends at 298. A chunk of six values fails at its closing bracket,
    // 294 + 24 = 318, one of sixteen at the extra value, 294 + 71 = 365. A missing key is noticed
    // at the closing brace, a duplicate at the end of the second key.
    const std::vector<BadCase> cases = {
        {"duplicate title", with_line("title", "  \"title\": null, \"title\": \"again\","),
         "duplicate field `title` at line 51 column 24"},
        {"sample_rate as float", with_line("sample_rate", "  \"sample_rate\": 16000.0,"),
         "invalid type: floating point `16000.0`, expected u32 at line 5 column 24"},
        {"sample_rate negative", with_line("sample_rate", "  \"sample_rate\": -1,"),
         "invalid value: integer `-1`, expected u32 at line 5 column 19"},
        {"sample_rate too wide", with_line("sample_rate", "  \"sample_rate\": 4294967296,"),
         "invalid value: integer `4294967296`, expected u32 at line 5 column 27"},
        {"channels negative", with_line("channels", "  \"channels\": -1,"),
         "invalid value: integer `-1`, expected u32 at line 6 column 16"},
        {"created_at fraction", with_line("created_at_unix_seconds", "  \"created_at_unix_seconds\": 1.5,"),
         "invalid type: floating point `1.5`, expected i64 at line 4 column 32"},
        {"tag_ids null", with_line("tag_ids", "  \"tag_ids\": null, \"skipped\": ["),
         "invalid type: null, expected a sequence at line 53 column 17"},
        {"chunks null", minimal.substr(0, minimal.size() - 3) + "null}",
         "invalid type: null, expected a sequence at line 1 column 298"},
        {"aec_mode number", with_line("aec_mode", "  \"aec_mode\": 2,"),
         "invalid type: integer `2`, expected a string at line 13 column 15"},
        {"aec_mode null", with_line("aec_mode", "  \"aec_mode\": null,"),
         "invalid type: null, expected a string at line 13 column 18"},
        {"single_local_speaker null", with_line("single_local_speaker", "  \"single_local_speaker\": null,"),
         "invalid type: null, expected a boolean at line 103 column 30"},
        {"trailing characters", canonical + "\n\nx", "trailing characters at line 120 column 1"},
        {"second document", canonical + " {}", "trailing characters at line 118 column 3"},
        {"trailing comma", minimal.substr(0, minimal.size() - 1) + ",}", "trailing comma at line 1 column 298"},
        {"missing aec_mode and chunks", R"({"schema_version":3,"session_id":"s","created_at_unix_seconds":1,)"
                                        R"("sample_rate":1,"channels":1,"mic_source_id":1,"mic_source_node_name":"",)"
                                        R"("mic_source_description":"","system_source_id":1,)"
                                        R"("system_source_node_name":"","system_source_description":""})",
         "missing field `aec_mode` at line 1 column 247"},
        {"missing session_id before chunks", R"({"schema_version":3})", "missing field `session_id` at line 1 column 20"},
        {"top-level null", "null", "invalid type: null, expected struct SessionManifest at line 1 column 4"},
        {"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"empty", "", "EOF while parsing a value at line 1 column 0"},
        {"whitespace only", "  \n ", "EOF while parsing a value at line 2 column 1"},
        {"side left", with_line("cluster_sides", "  \"cluster_sides\": [{\"cluster_id\": 0, \"side\": \"left\"}], \"x\": ["),
         "unknown variant `left`, expected `room` or `remote` at line 108 column 52"},
        {"chunk of 6 values", minimal.substr(0, minimal.size() - 3) + R"([[1,2,null,null,"a","b"]]})",
         "invalid length 6, expected struct ChunkManifest with 15 elements at line 1 column 318"},
        {"chunk of 16 values",
         minimal.substr(0, minimal.size() - 3) +
             R"([[1,2,null,null,"a","b",null,null,null,null,null,null,false,null,null,7]]})",
         "trailing characters at line 1 column 365"},
        {"positional of 13 values", R"([3,"s",1,16000,1,1,"m","d",2,"s","d","always",[]])",
         "invalid length 13, expected struct SessionManifest with 30 elements at line 1 column 49"},
    };
    for (const auto& c : cases) {
        auto r = SessionManifest::from_json(c.text);
        ASSERT_FALSE(r.has_value()) << c.name;
        // The whole string is compared, so a reader that stops one character earlier or later
        // fails the row.
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
}

TEST(ManifestReader, ChunkArrayOfSevenValuesReadsWithTheRestAbsent) {
    std::string minimal(kMinimalManifest);
    // Dropping three characters removes the empty list and the closing brace, and the new text
    // puts both back around one chunk. Seven values are the fewest that read; the six-value row
    // above fails.
    std::string text = minimal.substr(0, minimal.size() - 3) + R"([[1,2,null,null,"a","b",null]]})";
    SessionManifest m = read_ok(text);
    ASSERT_EQ(m.chunks.size(), 1u);
    EXPECT_EQ(m.chunks[0].index, 1u);
    EXPECT_EQ(m.chunks[0].mic_samples, std::nullopt);
    EXPECT_FALSE(m.chunks[0].mic_voice_processed);
}

TEST(ManifestReader, PositionalFormOfFourteenValuesTakesTheDefaults) {
    // Fourteen values are the fewest for the array form of a whole manifest; thirteen fail above,
    // although the message speaks of 30. The fourteenth is finalized_at_unix_seconds. What follows
    // takes the same defaults as absent keys do, including the id derived from the session id.
    SessionManifest m = read_ok(R"([3,"s",1,16000,1,1,"m","d",2,"s","d","always",[],null])");
    EXPECT_EQ(m.session_id, "s");
    EXPECT_EQ(m.aec_mode, AecMode::always);
    EXPECT_TRUE(m.single_local_speaker);
    EXPECT_EQ(m.meeting_id, derived_meeting_id("s"));

    // This array has 31 values. The first 30 fill the record, and the 1 after them is reported as
    // trailing characters, not as a wrong length.
    auto too_long = SessionManifest::from_json(
        R"([3,"s",1,16000,1,1,"m","d",2,"s","d","always",[],null,null,"id",[],null,[],null,[],null,false,null,[],false,true,null,[],[],1])");
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().rfind("trailing characters", 0), 0u) << too_long.error();
}

TEST(ManifestReader, UnknownKeysAreSkippedHoweverDeepAndDropped) {
    // Builds 200 arrays nested in one another, which the reader must skip without giving up on the
    // depth.
    std::string deep = std::string(200, '[') + std::string(200, ']');
    std::string text(kMinimalManifest);
    // The unknown key is repeated on purpose: that is accepted, whereas a repeated known key such
    // as title is an error.
    text.insert(text.size() - 1, ",\"extra\":" + deep + ",\"extra\":{\"a\":1}");
    SessionManifest m = read_ok(text);
    EXPECT_EQ(write_ok(m).find("extra"), std::string::npos);
}

TEST(ManifestReader, NullForOptionalKeysMeansNone) {
    std::string text(kMinimalManifest);
    // For these optional keys null means the same as absence. Lists are stricter, so the empty one
    // is given as [], and null for tag_ids fails above.
    text.insert(text.size() - 1,
                R"(,"calendar":null,"title":null,"denoise_applied":null,"expected_speakers":null,"sent_integration_ids":[])");
    SessionManifest m = read_ok(text);
    EXPECT_EQ(m.calendar, std::nullopt);
    EXPECT_EQ(m.expected_speakers, std::nullopt);
    // Both keys were present in the input and still disappear, because the record does not
    // remember whether a key was there.
    std::string out = write_ok(m);
    EXPECT_EQ(out.find("expected_speakers"), std::string::npos);
    EXPECT_EQ(out.find("sent_integration_ids"), std::string::npos);
}

TEST(ManifestKeyWriters, WriteOneMemberAtTheWritersDepth) {
    // The caller opens and closes the object, and each key writer adds one key with its value.
    // Commas and indentation follow from the state of the shared writer, so the members of a
    // nested record land two levels deeper than the key.
    jsonrec::Writer w(true);
    w.begin_object();
    ASSERT_TRUE(SessionManifest::write_aec_mode(w, AecMode::capture));
    ASSERT_TRUE(SessionManifest::write_attendees(w, {}));
    ASSERT_TRUE(SessionManifest::write_calendar(w, std::nullopt));
    ASSERT_TRUE(SessionManifest::write_denoise_applied(w, true));
    ASSERT_TRUE(SessionManifest::write_cluster_sides(w, {{.cluster_id = 4, .side = Side::room}}));
    w.end_object();
    EXPECT_EQ(w.take(),
              "{\n  \"aec_mode\": \"capture\",\n  \"attendees\": [],\n  \"calendar\": null,\n  \"denoise_applied\": true,\n"
              "  \"cluster_sides\": [\n    {\n      \"cluster_id\": 4,\n      \"side\": \"room\"\n    }\n  ]\n}");

    jsonrec::Writer bad(true);
    bad.begin_object();
    // The escape \xff ends at the dot, which is not a hexadecimal digit. The byte makes the path
    // invalid UTF-8, and the error must pass from the path through the chunk to the list writer.
    ChunkManifest chunk{.mic_wav_relative = jsonrec::Path(std::string("chunks/\xff.wav"))};
    auto r = SessionManifest::write_chunks(bad, {chunk});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "path contains invalid UTF-8 characters");
}

TEST(ManifestWriter, InvalidPathFailsTheWholeWrite) {
    SessionManifest m = read_ok(kMinimalManifest);
    // One bad path makes the whole call return an error and no partial text, so a caller never
    // gets half a manifest to save.
    m.notes_md_relative = jsonrec::Path(std::string("notes\xfe.md"));
    auto r = m.to_json_pretty();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "path contains invalid UTF-8 characters");
}

TEST(ManifestMaps, ChunkOffsetsAreClampedToSevenDaysAndLaterIndexWins) {
    SessionManifest m;
    // Offsets are milliseconds after created_at_unix_seconds. 990 lies before 1000 and gives 0,
    // 1600 gives 600 s or 600,000 ms, and eight days are cut to seven: 7 * 86400 * 1000 =
    // 604,800,000.
    m.created_at_unix_seconds = 1000;
    m.chunks = {{.index = 1, .started_at_unix_seconds = 990},
                {.index = 2, .started_at_unix_seconds = 1300},
                {.index = 3, .started_at_unix_seconds = 1000 + 8 * 86400},
                {.index = 2, .started_at_unix_seconds = 1600},
                {.index = 4, .started_at_unix_seconds = std::numeric_limits<int64_t>::min()}};
    auto offsets = chunk_offset_map(m);
    EXPECT_EQ(offsets.at(1), 0u);
    // Index 2 occurs at 1300 and at 1600, and the entry later in the list replaces the 300,000
    // from the earlier one. Five chunks therefore give four entries.
    EXPECT_EQ(offsets.at(2), 600'000u);
    EXPECT_EQ(offsets.at(3), 604'800'000u);
    // The smallest 64-bit value minus 1000 overflows a signed integer, which is undefined in C++,
    // so a plain subtraction would not do; the result must be 0.
    EXPECT_EQ(offsets.at(4), 0u);
    EXPECT_EQ(offsets.size(), 4u);

    // The opposite extreme: the largest value minus the smallest does not fit either, and the
    // result must be the seven-day cap, not a wrapped number.
    m.created_at_unix_seconds = std::numeric_limits<int64_t>::min();
    m.chunks = {{.index = 9, .started_at_unix_seconds = std::numeric_limits<int64_t>::max()}};
    EXPECT_EQ(chunk_offset_map(m).at(9), 604'800'000u);
}

TEST(ManifestMaps, SpeakerNamesLaterLabelWins) {
    SessionManifest m;
    // A record without labels gives an empty map, not an error.
    EXPECT_TRUE(speaker_name_map(m).empty());
    m.speaker_map = {{.cluster_id = 1, .display_name = "Ann"}, {.cluster_id = 2, .display_name = "Bo"},
                     {.cluster_id = 1, .display_name = "Anna"}};
    // Cluster 1 is labelled twice; Anna comes later and replaces Ann, so three labels give two
    // names.
    auto names = speaker_name_map(m);
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(names.at(1), "Anna");
}

}  // namespace
}  // namespace records
