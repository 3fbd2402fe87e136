/*
 * Checks how the records nested in a manifest, and their enums, are read from JSON text and from
 * already parsed nlohmann values. A reader hands back a value or an error text, and the tests
 * compare that text word for word, so rewording a message breaks them. For text input the position
 * is cut off first, while errors from parsed values carry none. The two routes word some failures
 * differently, so a row cannot simply be moved from one table to the other.
 */
#include "records/manifest_parts.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include "jsonrec/jsonrec.hpp"

namespace records {
namespace {

struct ErrCase {
    std::string_view input;
    std::string_view error;
};

// Reads a manifest list value and returns the error text without its position.
template <class Fn>
std::string list_error(Fn read, std::string_view input) {
    // Any callable fits that takes the text and returns a result with a string error, so the same
    // helper serves the list readers, the calendar reader and the enum readers.
    auto r = read(input);
    // A good read becomes a marker, which lets accepted and rejected inputs share one table of
    // expected strings.
    if (r) return "<read>";
    std::string e = r.error();
    // The last occurrence is cut, so the same words inside a quoted value would survive. Without a
    // position rfind gives npos, and substr then keeps the whole text.
    return e.substr(0, e.rfind(" at line "));
}

TEST(ChunkManifestReader, MinimalObjectReadsWithEverythingElseAbsentAndWritesAll15Keys) {
    // Four keys are enough for a chunk. The unknown key zz is skipped together with its nested
    // content.
    auto r = ChunkManifest::deserialize(
        R"([{"index":1,"started_at_unix_seconds":-5,"mic_wav_relative":"a","system_wav_relative":"b","zz":[{}]}])");
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 1u);
    // The members not named here keep their own defaults, so the comparison also shows that absent
    // keys leave those defaults untouched.
    ChunkManifest want{.index = 1, .started_at_unix_seconds = -5, .mic_wav_relative = "a", .system_wav_relative = "b"};
    EXPECT_EQ((*r)[0], want);
    // Absent values are written as null and the flag as false, so a chunk read from four known
    // keys still comes out with the full set in declared order.
    auto text = jsonrec::write_pretty((*r)[0]);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({
  "index": 1,
  "started_at_unix_seconds": -5,
  "ended_at_unix_seconds": null,
  "duration_seconds": null,
  "mic_wav_relative": "a",
  "system_wav_relative": "b",
  "mic_aec_wav_relative": null,
  "mic_dn_wav_relative": null,
  "mic_host_ns": null,
  "system_host_ns": null,
  "mic_samples": null,
  "system_samples": null,
  "mic_voice_processed": false,
  "mic_zero_samples": null,
  "mic_longest_zero_run": null
})");
}

// In array form the first seven values must be there, up to mic_aec_wav_relative, though that one
// may be null; six fail by length and a sixteenth is reported as trailing characters. In object
// form a repeated known key fails, while a repeated unknown key is skipped.
TEST(ChunkManifestReader, RejectsWithTheExactTexts) {
    // The required keys besides index, spliced into the rows that vary index or one optional key.
    const std::string base = R"("started_at_unix_seconds":1,"mic_wav_relative":"a","system_wav_relative":"b")";
    // Of several missing fields the first in declared order is named, so a chunk without index and
    // system_wav_relative reports index. Optional numbers take null, but the boolean does not.
    // Integers are checked against their width: 4294967295 still fits u32 and 4294967296 does not.
    // 1.0 and -0 count as floating point, so they fail by type and not by range.
    const std::vector<std::pair<std::string, std::string_view>> cases = {
        {"[]", "<read>"},
        {"null", "invalid type: null, expected a sequence"},
        {"[5]", "invalid type: integer `5`, expected struct ChunkManifest"},
        {R"([{"index":1,"started_at_unix_seconds":1,"mic_wav_relative":"a"}])", "missing field `system_wav_relative`"},
        {R"([{"started_at_unix_seconds":1,"mic_wav_relative":"a"}])", "missing field `index`"},
        {"[{\"index\":1," + base + ",\"mic_voice_processed\":null}]", "invalid type: null, expected a boolean"},
        {"[{\"index\":1," + base + ",\"mic_samples\":null,\"ended_at_unix_seconds\":null}]", "<read>"},
        {"[{\"index\":4294967295," + base + "}]", "<read>"},
        {"[{\"index\":4294967296," + base + "}]", "invalid value: integer `4294967296`, expected u32"},
        {"[{\"index\":-1," + base + "}]", "invalid value: integer `-1`, expected u32"},
        {"[{\"index\":1.0," + base + "}]", "invalid type: floating point `1.0`, expected u32"},
        {"[{\"index\":-0," + base + "}]", "invalid type: floating point `-0.0`, expected u32"},
        {"[{\"index\":1," + base + ",\"mic_samples\":18446744073709551615}]", "<read>"},
        {"[{\"index\":1," + base + ",\"mic_samples\":-1}]", "invalid value: integer `-1`, expected u64"},
        {"[{\"index\":1," + base + ",\"duration_seconds\":3.0}]", "invalid type: floating point `3.0`, expected u64"},
        {R"([{"index":1,"started_at_unix_seconds":9223372036854775808,"mic_wav_relative":"a","system_wav_relative":"b"}])",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"([{"index":1,"started_at_unix_seconds":1,"mic_wav_relative":null,"system_wav_relative":"b"}])",
         "invalid type: null, expected path string"},
        {R"([{"index":1,"started_at_unix_seconds":1,"mic_wav_relative":7,"system_wav_relative":"b"}])",
         "invalid type: integer `7`, expected path string"},
        {"[{\"index\":1,\"index\":1," + base + "}]", "duplicate field `index`"},
        {"[{\"index\":1,\"zz\":1,\"zz\":2," + base + "}]", "<read>"},
        {R"([[1,2,null,null,"a","b",null]])", "<read>"},
        {R"([[1,2,null,null,"a","b"]])", "invalid length 6, expected struct ChunkManifest with 15 elements"},
        {R"([[1,2,null,null,"a","b",null,null,null,null,null,null,false,null,null,7]])", "trailing characters"},
        {"[{\"index\":1," + base + "},]", "trailing comma"},
        {"[{\"index\":1," + base + "}", "EOF while parsing a list"},
    };
    // The address of a static member function is an ordinary function pointer, so list_error needs
    // no object. A second overload of deserialize would stop the template argument from being
    // deduced.
    for (const auto& [input, error] : cases) EXPECT_EQ(list_error(&ChunkManifest::deserialize, input), error) << input;
}

TEST(ChunkManifestReader, RepeatedAndOutOfOrderValuesAreTakenAsTheyStand) {
    // The reader checks form, not sense: both chunks carry index 2, and the first one ends at 5
    // after starting at 10. Code that uses the list has to cope with repeated indexes and reversed
    // times itself.
    auto r = ChunkManifest::deserialize_app(
        R"([[2,10,5,null,"a","b",null],[2,10,null,null,"a","b",null,null,null,null,null,null,true]])");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].ended_at_unix_seconds, 5);
    // The second array has 13 values, and the thirteenth lands in mic_voice_processed; the two
    // members after it stay absent.
    EXPECT_TRUE((*r)[1].mic_voice_processed);
}

TEST(NestedRecordReaders, RejectWithTheExactTexts) {
    using RS = RecordingSegment;
    using SL = SpeakerLabel;
    using CS = ClusterSide;
    using AT = Attendee;
    // A segment array may leave out its fifth value but not its fourth, and a speaker label reads
    // with two of six. The length error still names the full count, not the smallest accepted one.
    EXPECT_EQ(list_error(&RS::deserialize, "[[100,null,1,null]]"), "<read>");
    EXPECT_EQ(list_error(&RS::deserialize, "[[100,null,1]]"),
              "invalid length 3, expected struct RecordingSegment with 5 elements");
    // stopped_at_unix_seconds is absent as well and comes earlier in the record, but it is
    // optional, so first_chunk_index is the one named.
    EXPECT_EQ(list_error(&RS::deserialize, R"([{"started_at_unix_seconds":1}])"), "missing field `first_chunk_index`");
    EXPECT_EQ(list_error(&SL::deserialize, R"([[3,"Ann"]])"), "<read>");
    EXPECT_EQ(list_error(&SL::deserialize, "[[3]]"), "invalid length 1, expected struct SpeakerLabel with 6 elements");
    EXPECT_EQ(list_error(&SL::deserialize, R"([{"cluster_id":1,"cluster_id":1,"display_name":"x"}])"),
              "duplicate field `cluster_id`");
    EXPECT_EQ(list_error(&SL::deserialize, R"([{"cluster_id":1,"display_name":"x","match_confidence":"high"}])"),
              "invalid type: string \"high\", expected f32");
    // A variant can be a plain string or an object that has the name as its key and null as its
    // content. Names are case-sensitive, and a null side fails with another text than an absent
    // one.
    EXPECT_EQ(list_error(&CS::deserialize, R"([{"cluster_id":0,"side":{"remote":null}}])"), "<read>");
    EXPECT_EQ(list_error(&CS::deserialize, R"([{"cluster_id":0,"side":"Remote"}])"),
              "unknown variant `Remote`, expected `room` or `remote`");
    EXPECT_EQ(list_error(&CS::deserialize, R"([{"cluster_id":0}])"), "missing field `side`");
    EXPECT_EQ(list_error(&CS::deserialize, R"([{"cluster_id":0,"side":null}])"), "expected value");
    EXPECT_EQ(list_error(&CS::deserialize, "[[0]]"), "invalid length 1, expected struct ClusterSide with 2 elements");
    EXPECT_EQ(list_error(&AT::deserialize, R"([{"display_name":"A","role":{"other":null}}])"), "<read>");
    // The object form holds one name with null inside: 1 is refused as content, and a second name
    // after the first is an error too.
    EXPECT_EQ(list_error(&AT::deserialize, R"([{"display_name":"A","role":{"other":1}}])"),
              "invalid type: integer `1`, expected unit");
    EXPECT_EQ(list_error(&AT::deserialize, R"([{"display_name":"A","role":{"other":null,"self":null}}])"),
              "expected value");
    EXPECT_EQ(list_error(&AT::deserialize, R"([{"display_name":"A","role":"Self"}])"),
              "unknown variant `Self`, expected `self` or `other`");
    EXPECT_EQ(list_error(&AT::deserialize, R"([{"display_name":"A","role":null}])"), "expected value");
    EXPECT_EQ(list_error(&AT::deserialize, R"([["A"]])"), "invalid length 1, expected struct Attendee with 2 elements");
    // ProbeChunk is far more lenient than ChunkManifest: an empty array, an object with just index
    // and an array holding true are all accepted.
    EXPECT_EQ(list_error(&ProbeChunk::deserialize, R"([[], {"index":3}, [true]])"), "<read>");
}

TEST(SpeakerLabelReader, ConfidenceTakesAnyNumberAsThe32BitValue) {
    // Whole numbers are taken as well as fractions. 1e39 lies above the largest 32-bit float,
    // about 3.4e38, and becomes infinity instead of an error.
    auto r = SpeakerLabel::deserialize(
        R"([{"cluster_id":1,"display_name":"a","match_confidence":1},)"
        R"({"cluster_id":2,"display_name":"b","match_confidence":0.1},)"
        R"({"cluster_id":3,"display_name":"c","match_confidence":1e39}])");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)[0].match_confidence, 1.0f);
    // The expected value is 0.1f because the double 0.1 is not equal to the nearest 32-bit float.
    EXPECT_EQ((*r)[1].match_confidence, 0.1f);
    EXPECT_TRUE(std::isinf(*(*r)[2].match_confidence));
    EXPECT_EQ((*r)[0].email, std::nullopt);
}

TEST(CalendarLinkReader, NullObjectAndPositionalForms) {
    // Two layers come back: the outer one tells whether the read worked, the inner one whether
    // there is a link. null is a good read with an empty inner value, so reaching the record takes
    // two dereferences.
    auto none = CalendarLink::deserialize("null");
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::nullopt);
    auto pos = CalendarLink::deserialize_app(R"(["p","e",null,1,2])");
    ASSERT_TRUE(pos) << pos.error();
    EXPECT_EQ(**pos, (CalendarLink{"p", "e", std::nullopt, 1, 2}));
    EXPECT_EQ(list_error(&CalendarLink::deserialize, "{}"), "missing field `provider`");
    EXPECT_EQ(list_error(&CalendarLink::deserialize, "5"), "invalid type: integer `5`, expected struct CalendarLink");
    // The absent recurrence_id is not reported, although it comes before planned_end_unix_seconds,
    // because it is optional.
    EXPECT_EQ(list_error(&CalendarLink::deserialize, R"({"provider":"p","event_id":"e","planned_start_unix_seconds":1})"),
              "missing field `planned_end_unix_seconds`");
}

TEST(EnumReaders, NameFormsAndVariantIdentifier) {
    // deserialize_side takes the string and the object form, while read_side_name takes the string
    // alone and refuses an object.
    EXPECT_EQ(deserialize_side(R"({"room":null})"), Side::room);
    EXPECT_EQ(deserialize_attendee_role("\"other\""), AttendeeRole::other);
    EXPECT_EQ(read_side_name("\"remote\""), Side::remote);
    EXPECT_EQ(list_error(&read_side_name, R"({"room":null})"), "invalid type: map, expected variant identifier");
    EXPECT_EQ(list_error(&read_attendee_role_name, "\"Other\""), "unknown variant `Other`, expected `self` or `other`");
    // A number and an empty object end in the same text here; the parsed-value reader for attendee
    // roles words the two separately.
    EXPECT_EQ(list_error(&deserialize_side, "5"), "expected value");
    EXPECT_EQ(list_error(&deserialize_side, "{}"), "expected value");
}

// The start request's calendar link and attendees arrive already parsed, keys in byte order, no positions.
TEST(StartRequestReaders, CalendarLinkFromParsedValue) {
    auto j = [](std::string_view text) { return nlohmann::json::parse(text); };
    // The default nlohmann object keeps its keys sorted, so event_id is visited before provider
    // whatever their order in the text. In the first row both values are wrong, and the error
    // therefore names the 6 and not the 5.
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {R"({"provider":5,"event_id":6,"planned_start_unix_seconds":1,"planned_end_unix_seconds":2})",
         "invalid type: integer `6`, expected a string"},
        {R"(["p","e",null,1,2,3])", "invalid length 6, expected fewer elements in array"},
        {R"(["p","e"])", "invalid length 2, expected struct CalendarLink with 5 elements"},
        {R"({"event_id":"e","planned_start_unix_seconds":1,"planned_end_unix_seconds":2})", "missing field `provider`"},
        {"7", "invalid type: integer `7`, expected struct CalendarLink"},
    };
    for (const auto& [input, error] : cases) {
        auto r = CalendarLink::deserialize_ipc(j(input));
        ASSERT_FALSE(r) << input;
        EXPECT_EQ(r.error(), error) << input;
    }
    // nullptr converts to a JSON null, which means no link, as it does for text input.
    auto none = CalendarLink::deserialize_ipc(nullptr);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::nullopt);
    // Unknown keys are skipped on this route too, and recurrence_id may be null.
    auto link = CalendarLink::deserialize_ipc(
        j(R"({"zz":1,"provider":"sub","event_id":"uid","recurrence_id":null,"planned_start_unix_seconds":1,"planned_end_unix_seconds":2})"));
    ASSERT_TRUE(link) << link.error();
    EXPECT_EQ((*link)->event_id, "uid");
}

TEST(StartRequestReaders, AttendeeListFromParsedValue) {
    auto j = [](std::string_view text) { return nlohmann::json::parse(text); };
    // Unlike a calendar link, a null list is an error and not an absence. Surplus array values are
    // reported by length here, where the text reader speaks of trailing characters.
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"null", "invalid type: null, expected a sequence"},
        {R"([["Ann"]])", "invalid length 1, expected struct Attendee with 2 elements"},
        {R"([["Ann","other",1]])", "invalid length 3, expected fewer elements in array"},
        {R"([{"display_name":"A","role":{"other":1}}])", "invalid type: integer `1`, expected unit"},
        {R"([{"display_name":"A","role":{}}])", "invalid value: map, expected map with a single key"},
        {R"([{"display_name":"A","role":1}])", "invalid type: integer `1`, expected string or map"},
        {R"([{"display_name":"A","role":"Other"}])", "unknown variant `Other`, expected `self` or `other`"},
        {R"([{"role":"other"}])", "missing field `display_name`"},
        {R"([5])", "invalid type: integer `5`, expected struct Attendee"},
    };
    for (const auto& [input, error] : cases) {
        auto r = Attendee::deserialize_list_app(j(input));
        ASSERT_FALSE(r) << input;
        EXPECT_EQ(r.error(), error) << input;
    }
    // Array and object records, and both forms of the role, may be mixed within one list.
    auto a = Attendee::deserialize_list_app(j(R"([["Ann","other"],{"display_name":"Bo","role":{"self":null}}])"));
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(*a, (std::vector<Attendee>{{"Ann", AttendeeRole::other}, {"Bo", AttendeeRole::self}}));
}

}  // namespace
}  // namespace records
