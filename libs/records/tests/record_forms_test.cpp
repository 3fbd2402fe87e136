// Reading and writing of the chapters, tags, calendar, chat and contact records,
// driven through the registry that tamsu-dev uses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "records/registry.hpp"
#include "records/tags.hpp"

namespace {

// One row of the tables below: type picks the registry entry, input goes through it, and fails
// decides whether expected is compared with the output or with the error.
struct FormCase {
    std::string name;
    std::string type;
    std::string input;
    std::string expected;  // the record written back compactly, or the error without its position
    bool fails = false;
};

// Rows are built with ok or err so that the helper's name shows which meaning expected has.
FormCase ok(std::string name, std::string type, std::string input, std::string expected) {
    return {std::move(name), std::move(type), std::move(input), std::move(expected), false};
}
FormCase err(std::string name, std::string type, std::string input, std::string message) {
    return {std::move(name), std::move(type), std::move(input), std::move(message), true};
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FormCase. Without it a failing case would be shown as a dump of the object's bytes.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class RecordForms : public ::testing::TestWithParam<FormCase> {};

// Each row is read as its type and written back, so one comparison covers parsing, the defaults
// filled in, dropped keys and the order of keys on output.
TEST_P(RecordForms, ReadAndWriteBack) {
    const auto& c = GetParam();
    auto out = records::record_registry().at(c.type).file_round_trip(c.input, true);
    if (c.fails) {
        ASSERT_FALSE(out) << *out;
        // Requiring the marker straight after the message pins the message in full: a longer one
        // that merely begins with c.expected fails. The line and column themselves stay unchecked.
        EXPECT_TRUE(out.error().starts_with(c.expected + " at line ")) << out.error();
    } else {
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(*out, c.expected);
    }
}

// GoogleTest allows only letters, digits and underscores in these names and needs them unique
// within one instantiation, so a new row must follow the same style.
auto name_of = [](const auto& info) { return info.param.name; };

// Stops right after the chapters key, so each use must add the list and the closing brace. The
// keys stand in output order, which lets the same prefix open both input and expected text.
const std::string kChapters = R"({"schema_version":1,"session_id":"s","model":"tamsu_gateway","generated_at_unix_seconds":-1,"chapters":)";

// An absent and a null summary are written alike, and the unknown key "end" is dropped. start_hms
// is kept as plain text: "300" comes back unchanged, and no time format is enforced. In array form
// the trailing summary may be left out, so two elements read, while one element fails because
// start_hms is missing.
INSTANTIATE_TEST_SUITE_P(
    Chapters, RecordForms,
    ::testing::Values(
        ok("summary_absent_or_null_written_as_null", "SessionChapters",
           kChapters + R"([{"title":"a","start_hms":"00:00:05"},{"title":"b","start_hms":"300","summary":null,"end":1}]})",
           kChapters + R"([{"title":"a","start_hms":"00:00:05","summary":null},{"title":"b","start_hms":"300","summary":null}]})"),
        ok("empty_chapter_list", "SessionChapters", kChapters + "[]}", kChapters + "[]}"),
        ok("array_chapter_of_two", "Chapter", R"(["t","00:01:00"])", R"({"title":"t","start_hms":"00:01:00","summary":null})"),
        err("array_chapter_of_one", "Chapter", R"(["t"])", "invalid length 1, expected struct Chapter with 3 elements"),
        err("chapters_missing", "SessionChapters", R"({"schema_version":1,"session_id":"s","model":"m","generated_at_unix_seconds":0})",
            "missing field `chapters`"),
        err("start_as_number", "Chapter", R"({"title":"t","start_hms":5})", "invalid type: integer `5`, expected a string"),
        err("title_twice", "Chapter", R"({"title":"t","title":"t","start_hms":""})", "duplicate field `title`"),
        err("chapters_not_a_list", "SessionChapters", kChapters + "{}}", "invalid type: map, expected a sequence"),
        err("short_file_array", "SessionChapters", R"([1,"s","m",0])",
            "invalid length 4, expected struct SessionChapters with 5 elements")),
    name_of);

// Already in written form, with nulls spelled out and keys in output order, so it serves both as
// expected output and as a good tag inside an input.
const std::string kTag = R"({"id":"t1","name":"Sales","color_hex":"#fff","prompt_md":null,"vocab_md":null,"created_at_unix_seconds":-5,"use_count":3})";

// An absent tags key gives an empty list, but an explicit null is an error. The version defaults
// to 1, yet a given 2 is kept. One bad tag fails the whole file, even after a good one, so no
// partial list is returned. In an update request null and absent both come out as null, while an
// empty prompt_md stays "" and remains distinct from them.
INSTANTIATE_TEST_SUITE_P(
    Tags, RecordForms,
    ::testing::Values(
        ok("empty_object_is_version_1", "TagsFile", "{}", R"({"schema_version":1,"tags":[]})"),
        ok("empty_array_is_version_1", "TagsFile", "[]", R"({"schema_version":1,"tags":[]})"),
        ok("optional_texts_absent_written_as_null_unknown_keys_dropped", "TagsFile",
           R"({"extra":1,"schema_version":2,"tags":[{"id":"t1","name":"Sales","color_hex":"#fff","created_at_unix_seconds":-5,"use_count":3,"x":[]}]})",
           R"({"schema_version":2,"tags":[)" + kTag + "]}"),
        err("tag_without_colour_fails_the_file", "TagsFile",
            R"({"tags":[)" + kTag + R"(,{"id":"t2","name":"n","created_at_unix_seconds":0,"use_count":0}]})",
            "missing field `color_hex`"),
        err("negative_use_count", "Tag",
            R"({"id":"t","name":"n","color_hex":"#000","created_at_unix_seconds":0,"use_count":-1})",
            "invalid value: integer `-1`, expected u32"),
        err("tags_null", "TagsFile", R"({"tags":null})", "invalid type: null, expected a sequence"),
        err("tag_array_needs_all_seven", "Tag", R"(["t","n","#000",null,null,0])",
            "invalid length 6, expected struct Tag with 7 elements"),
        err("tag_element_not_a_record", "TagsFile", R"({"tags":[null]})", "invalid type: null, expected struct Tag"),
        ok("create_request_texts_absent", "CreateTagRequest", R"({"name":"n","color_hex":"#fff"})",
           R"({"name":"n","color_hex":"#fff","prompt_md":null,"vocab_md":null})"),
        ok("create_request_array_form", "CreateTagRequest", R"(["n","#fff",null,"v"])",
           R"({"name":"n","color_hex":"#fff","prompt_md":null,"vocab_md":"v"})"),
        err("create_request_without_colour", "CreateTagRequest", R"({"name":"n"})", "missing field `color_hex`"),
        err("create_request_name_twice", "CreateTagRequest", R"({"name":"n","name":"m","color_hex":"#fff"})",
            "duplicate field `name`"),
        ok("update_request_null_and_absent_alike", "UpdateTagRequest", R"({"id":"t","name":null,"prompt_md":""})",
           R"({"id":"t","name":null,"color_hex":null,"prompt_md":"","vocab_md":null})"),
        err("update_request_without_id", "UpdateTagRequest", R"({"name":"n"})", "missing field `id`"),
        err("update_request_id_twice", "UpdateTagRequest", R"({"id":"t","id":"u"})", "duplicate field `id`")),
    name_of);

// Six keys are enough for an event to read. The attendee case below cuts off the last character to
// append another key, so this text must end in its closing brace.
const std::string kEventMin =
    R"({"id":"e","subscription_id":"s","subscription_name":"Work","title":"T","start_unix_seconds":-1,"end_unix_seconds":2})";
// The written form of kEventMin: absent uid and subscription_color become "", attendees becomes
// [], and the tag id, location and description become null.
const std::string kEventOut =
    R"({"id":"e","uid":"","subscription_id":"s","subscription_name":"Work","subscription_color":"","subscription_tag_id":null,"title":"T","start_unix_seconds":-1,"end_unix_seconds":2,"attendees":[],"location":null,"description":null})";

// The length in an array error is the position where reading stopped, not the number of elements
// given. With four event elements, the colour and tag id at positions 4 and 5 take defaults, then
// the missing title at position 6 fails, so the message says 6. With one element, uid defaults and
// the missing subscription_id gives 2. Calendar and contacts files are written with version 1
// whatever was read, unlike the tags file. A null chat context is left out of the output instead
// of being written as null.
INSTANTIATE_TEST_SUITE_P(
    CalendarChatContacts, RecordForms,
    ::testing::Values(
        ok("event_with_required_keys_only", "CalendarEvent", kEventMin, kEventOut),
        ok("event_array_of_nine", "CalendarEvent", R"(["e","","s","Work","",null,"T",-1,2])", kEventOut),
        err("event_array_of_eight", "CalendarEvent", R"(["e","","s","Work","",null,"T",-1])",
            "invalid length 8, expected struct CalendarEvent with 12 elements"),
        err("event_array_of_four", "CalendarEvent", R"(["e","u","s","Work"])",
            "invalid length 6, expected struct CalendarEvent with 12 elements"),
        err("event_array_of_one", "CalendarEvent", R"(["e"])",
            "invalid length 2, expected struct CalendarEvent with 12 elements"),
        err("event_uid_null", "CalendarEvent", R"({"uid":null})", "invalid type: null, expected a string"),
        err("event_fractional_start", "CalendarEvent", R"({"id":"e","start_unix_seconds":1.5})",
            "invalid type: floating point `1.5`, expected i64"),
        ok("attendee_email_only", "CalendarAttendee", R"({"email":"a@b"})", R"({"display_name":null,"email":"a@b"})"),
        err("attendee_array_of_one", "CalendarEvent",
            kEventMin.substr(0, kEventMin.size() - 1) + R"(,"attendees":[["Ann"]]})",
            "invalid length 1, expected struct CalendarAttendee with 2 elements"),
        err("events_null", "CalendarCache", R"({"schema_version":1,"fetched_at_unix_seconds":0,"events":null})",
            "invalid type: null, expected a sequence"),
        ok("cache_version_written_as_1", "CalendarCache", R"({"schema_version":7,"fetched_at_unix_seconds":9,"events":[]})",
           R"({"schema_version":1,"fetched_at_unix_seconds":9,"events":[]})"),
        ok("chat_message_defaults_context_left_out", "ChatMsg", R"({"role":"","content":"hi","context":null})",
           R"({"role":"","content":"hi","ts":0})"),
        ok("chat_message_array_with_context", "ChatMsg", R"(["user","q",5,"ctx"])",
           R"({"role":"user","content":"q","ts":5,"context":"ctx"})"),
        err("chat_negative_ts", "ChatMsg", R"({"role":"user","content":"q","ts":-1})",
            "invalid value: integer `-1`, expected u64"),
        ok("call_chat_defaults", "CallChat", R"({"messages":[]})",
           R"({"messages":[],"transcript_cursor_ms":0,"transcript_seeded":false})"),
        err("call_chat_without_messages", "CallChat", R"({})", "missing field `messages`"),
        ok("contact_without_emails_unknown_key_dropped", "Contact",
           R"({"id":"c","display_name":"Ann","color":"red","created_at_unix_seconds":1})",
           R"({"id":"c","display_name":"Ann","emails":[],"created_at_unix_seconds":1})"),
        err("contact_without_creation_time", "Contact", R"({"id":"c","display_name":"Ann"})",
            "missing field `created_at_unix_seconds`"),
        err("contact_array_of_three", "Contact", R"(["c","Ann",[]])",
            "invalid length 3, expected struct Contact with 4 elements"),
        err("contact_emails_null", "Contact", R"({"emails":null})", "invalid type: null, expected a sequence"),
        err("contact_not_a_record", "ContactsFile", R"({"contacts":[null]})", "invalid type: null, expected struct Contact"),
        ok("contacts_file_two_element_array", "ContactsFile", R"([3,[["c","Ann",["a@b"],1]]])",
           R"({"schema_version":1,"contacts":[{"id":"c","display_name":"Ann","emails":["a@b"],"created_at_unix_seconds":1}]})")),
    name_of);

TEST(TagList, ReadsAnAlreadyParsedValueAndRefusesOverlongArrays) {
    // Object and array forms may be mixed in one list. In the array, position decides the field:
    // the fifth element is vocab_md and the seventh is use_count.
    auto parsed = nlohmann::json::parse(
        R"([{"id":"t","name":"n","color_hex":"#000","created_at_unix_seconds":1,"use_count":2},["u","m","#111",null,"v",3,4]])");
    auto tags = records::Tag::deserialize_list(parsed);
    ASSERT_TRUE(tags) << tags.error();
    ASSERT_EQ(tags->size(), 2u);
    EXPECT_EQ((*tags)[1].vocab_md, "v");
    EXPECT_EQ((*tags)[1].use_count, 4u);

    // An already parsed value has no line or column, so these messages are compared whole. The
    // list must be the top-level value; an object wrapping it under "tags" is refused.
    auto cases = std::vector<std::pair<std::string, std::string>>{
        {R"([["u","m","#111",null,null,3,4,"extra"]])", "invalid length 8, expected fewer elements in array"},
        {R"([5])", "invalid type: integer `5`, expected struct Tag"},
        {R"({"tags":[]})", "invalid type: map, expected a sequence"},
    };
    for (const auto& [input, message] : cases) {
        auto r = records::Tag::deserialize_list(nlohmann::json::parse(input));
        ASSERT_FALSE(r) << input;
        EXPECT_EQ(r.error(), message);
    }
}

}  // namespace
