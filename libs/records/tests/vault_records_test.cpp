// Voiceprints, calendar subscriptions, key-derivation parameters, the envelope and the migrations list.
#include <gtest/gtest.h>

#include <string>

#include "jsonrec/jsonrec.hpp"
#include "read_errors.hpp"
#include "records/calendar_subscription.hpp"
#include "records/envelope.hpp"
#include "records/migrations.hpp"
#include "records/voiceprint.hpp"

namespace {

using records::CalendarSubscription;
using records::KdfParams;
using records::MigrationsFile;
using records::Voiceprint;
using records_test::ErrorCase;
using records_test::file_error;

// A non-void helper can't use ASSERT_TRUE, so a failed read is recorded with its error text and
// the helper returns a default-constructed T. The caller's comparison then still runs, and its
// mismatch appears beside the real cause. T therefore has to be default-constructible.
template <class T>
T read_one(std::string_view bytes) {
    auto r = jsonrec::read_bytes<T>(bytes);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : T{};
}

// Absent, null and positional forms must give the same record. In the array form the position is
// the member order, so the timestamp is at index 5 and the null at index 2 is the email. The array
// stops after six of the eight elements, and the two left out take their defaults. Reordering the
// record's members would change how such arrays are read.
TEST(VoiceprintRecord, DefaultsInObjectAndArrayForms) {
    Voiceprint expected{"v1", "Ada", std::nullopt, {}, {}, 7, {}, std::nullopt};
    EXPECT_EQ(read_one<Voiceprint>(R"({"id":"v1","display_name":"Ada","created_at_unix_seconds":7})"), expected);
    EXPECT_EQ(read_one<Voiceprint>(R"({"id":"v1","display_name":"Ada","email":null,"created_at_unix_seconds":7})"), expected);
    EXPECT_EQ(read_one<Voiceprint>(R"(["v1","Ada",null,[],[],7])"), expected);

    // The integer 1 is accepted as a float, and an inner empty list is kept rather than dropped.
    // 1, 0.5 and 0.25 are exact in binary, so plain equality is enough here.
    Voiceprint vectors = read_one<Voiceprint>(
        R"({"id":"v","display_name":"d","created_at_unix_seconds":1,"vector":[1,0.5],"vectors":[[0.25],[]]})");
    EXPECT_EQ(vectors.vector, (std::vector<float>{1.0f, 0.5f}));
    EXPECT_EQ(vectors.vectors, (std::vector<std::vector<float>>{{0.25f}, {}}));
}

TEST(VoiceprintRecord, ErrorTexts) {
    // The length in an array error is the index of the first required element not found, not the
    // size of the input. `["v","d","e"]` has three elements, but indexes 3 and 4 (the two vector
    // members) may be absent, so the read gets as far as the timestamp at index 5 and reports 5.
    // `["v"]` stops at the required display name and reports 1. Null is refused for the vector
    // although absence is fine.
    const ErrorCase cases[] = {
        {R"({"id":"v","display_name":"d"})", "missing field `created_at_unix_seconds`"},
        {R"({"display_name":"d"})", "missing field `id`"},
        {R"({"id":"v","display_name":"d","created_at_unix_seconds":1.7e9})",
         "invalid type: floating point `1700000000.0`, expected i64"},
        {R"({"id":"v","display_name":"d","created_at_unix_seconds":1,"vector":null})", "invalid type: null, expected a sequence"},
        {R"({"id":"v","display_name":"d","created_at_unix_seconds":1,"vector":[null]})", "invalid type: null, expected f32"},
        {R"(["v","d","e"])", "invalid length 5, expected struct Voiceprint with 8 elements"},
        {R"(["v"])", "invalid length 1, expected struct Voiceprint with 8 elements"},
        {R"("v")", "invalid type: string \"v\", expected struct Voiceprint"},
    };
    for (const auto& c : cases) EXPECT_EQ(file_error<Voiceprint>(c.input), c.error) << c.input;
    // Voiceprint::deserialize reads a list of records, not a single one, so even an empty object
    // is the wrong type at the root. Its error carries a position, which is removed before the
    // comparison.
    EXPECT_EQ(records_test::without_position(Voiceprint::deserialize("{}").error()), "invalid type: map, expected a sequence");
}

// A float is written with the fewest digits that identify it as a float. Widening 0.1f to double
// first would print 0.10000000149011612, while 1.0f must keep its `.0`. The read at the end shows
// that the short text still gives back the identical value.
TEST(VoiceprintRecord, WritesFloatsInTheirShortForm) {
    Voiceprint v{"v", "d", "a@b", {0.1f, 1.0f}, {{2.5f}}, -3, {"s1"}, "c1"};
    EXPECT_EQ(*jsonrec::write_compact(v),
              R"({"id":"v","display_name":"d","email":"a@b","vector":[0.1,1.0],"vectors":[[2.5]],)"
              R"("created_at_unix_seconds":-3,"session_ids":["s1"],"contact_id":"c1"})");
    EXPECT_EQ(read_one<Voiceprint>(*jsonrec::write_compact(v)), v);
}

// A subscription needs just its id, name and url; the rest default to enabled, the stock colour,
// no tag and no dismissed events. The literal colour is also compared with default_color_hex(), so
// changing one without the other fails here.
TEST(CalendarSubscriptionRecord, DefaultsAndErrors) {
    CalendarSubscription expected{"c", "Work", "https://cal", true, "#5BA3D0", std::nullopt, {}};
    EXPECT_EQ(read_one<CalendarSubscription>(R"({"id":"c","name":"Work","url":"https://cal"})"), expected);
    EXPECT_EQ(read_one<CalendarSubscription>(R"(["c","Work","https://cal"])"), expected);
    EXPECT_EQ(records::state::default_color_hex(), "#5BA3D0");

    // Absence selects a default, but an explicit null does not: the colour, the enabled flag and
    // the dismissed list each reject it. In `["c","n"]` the first missing required element is the
    // url at index 2, hence length 2.
    const ErrorCase cases[] = {
        {R"({"id":"c","name":"n","url":"u","color_hex":null})", "invalid type: null, expected a string"},
        {R"({"id":"c","name":"n","url":"u","enabled":null})", "invalid type: null, expected a boolean"},
        {R"({"id":"c","name":"n","url":"u","dismissed_event_uids":null})", "invalid type: null, expected a sequence"},
        {R"({"id":"c","url":"u"})", "missing field `name`"},
        {R"(["c","n"])", "invalid length 2, expected struct CalendarSubscription with 7 elements"},
        {R"({"id":"c","id":"c","name":"n","url":"u"})", "duplicate field `id`"},
        {R"(null)", "invalid type: null, expected struct CalendarSubscription"},
    };
    for (const auto& c : cases) EXPECT_EQ(file_error<CalendarSubscription>(c.input), c.error) << c.input;
}

// write_calendar_subscriptions appends a key and its array to an object the caller has already
// opened and will close. Here it follows another member, so a comma must come before the key, and
// an empty list is still written as `[]`.
TEST(CalendarSubscriptionRecord, PlaintextMemberWriter) {
    CalendarSubscription bare{"c", "Work", "https://cal", true, "#5BA3D0", std::nullopt, {}};
    CalendarSubscription full{"d", "Home \"x\"", "https://h", false, "#000000", "t1", {"u1", "u2"}};
    jsonrec::Writer w(false);
    w.begin_object();
    w.key("mcp_token");
    w.null();
    records::write_calendar_subscriptions(w, {});
    w.end_object();
    EXPECT_EQ(w.take(), R"({"mcp_token":null,"calendar_subscriptions":[]})");

    // As the first member of the object, the same call must not emit a leading comma. The two
    // records cover null and set tags, empty and filled lists, and a name with quotes to escape.
    jsonrec::Writer first(false);
    first.begin_object();
    records::write_calendar_subscriptions(first, {bare, full});
    first.end_object();
    std::string bytes = first.take();
    EXPECT_EQ(bytes,
              R"({"calendar_subscriptions":[{"id":"c","name":"Work","url":"https://cal","enabled":true,"color_hex":"#5BA3D0",)"
              R"("tag_id":null,"dismissed_event_uids":[]},{"id":"d","name":"Home \"x\"","url":"https://h","enabled":false,)"
              R"("color_hex":"#000000","tag_id":"t1","dismissed_event_uids":["u1","u2"]}]})");
    // Cuts the array out of the object so that the list reader can take it.
    // `{"calendar_subscriptions":` is 1 + 24 + 1 = 26 characters, and the closing brace is one
    // more, so size - 27 characters remain.
    auto list = CalendarSubscription::deserialize(bytes.substr(26, bytes.size() - 27));
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(*list, (std::vector<CalendarSubscription>{bare, full}));
}

// The accepted range is 0 to 4294967295, both ends included. A number with a fraction part is a
// type error even when it is whole, as with 65536.0, while -1 and 4294967296 are integers of the
// right type but out of range, so they give a value error. When two members are missing, the
// earlier one in the record is named.
TEST(KdfParamsRecord, ReadsUnsigned32BitNumbersOnly) {
    EXPECT_EQ(*KdfParams::deserialize(R"({"memory_kib":65536,"iterations":3,"parallelism":4})"), (KdfParams{65536, 3, 4}));
    EXPECT_EQ(*KdfParams::deserialize(R"([0,4294967295,1])"), (KdfParams{0, 4294967295u, 1}));
    const ErrorCase cases[] = {
        {R"({"memory_kib":65536.0,"iterations":3,"parallelism":4})", "invalid type: floating point `65536.0`, expected u32"},
        {R"({"memory_kib":1,"iterations":3,"parallelism":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"memory_kib":1,"iterations":4294967296,"parallelism":1})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"memory_kib":1,"parallelism":1})", "missing field `iterations`"},
        {R"({"parallelism":1})", "missing field `memory_kib`"},
        {R"([1,2])", "invalid length 2, expected struct KdfParams with 3 elements"},
        {R"("argon2id")", "invalid type: string \"argon2id\", expected struct KdfParams"},
    };
    for (const auto& c : cases) EXPECT_EQ(file_error<KdfParams>(c.input), c.error) << c.input;
}

// The text is compared byte for byte: two spaces per level, members in record order and no newline
// after the last brace.
TEST(EnvelopeWriter, WritesExactlyTwelveLines) {
    records::Envelope e{1, "argon2id", {65536, 3, 4}, "c2FsdA==", "bm9uY2U=", "Y2lwaGVydGV4dA=="};
    EXPECT_EQ(*e.to_json_pretty(),
              "{\n"
              "  \"schema_version\": 1,\n"
              "  \"kdf\": \"argon2id\",\n"
              "  \"kdf_params\": {\n"
              "    \"memory_kib\": 65536,\n"
              "    \"iterations\": 3,\n"
              "    \"parallelism\": 4\n"
              "  },\n"
              "  \"salt_b64\": \"c2FsdA==\",\n"
              "  \"nonce_b64\": \"bm9uY2U=\",\n"
              "  \"ciphertext_b64\": \"Y2lwaGVydGV4dA==\"\n"
              "}");
    // The envelope layer checks the shape of the data and not its meaning: version 2, an arbitrary
    // kdf name, zero parameters and empty strings are written and read back unchanged. The quote
    // and backslash in the name check escaping in both directions.
    records::Envelope odd{2, "a\"b\\c", {0, 0, 0}, "", "", ""};
    auto bytes = *odd.to_json_pretty();
    EXPECT_NE(bytes.find(R"("kdf": "a\"b\\c",)"), std::string::npos) << bytes;
    EXPECT_EQ(*records::Envelope::deserialize(bytes), odd);
}

// The list may be absent in either form, unknown members are skipped, and whitespace around the
// root is allowed. In array form the outer brackets are the record and the inner ones its list, so
// `[["m1"]]` holds one migration.
TEST(MigrationsFileReader, AcceptedFormsAndErrors) {
    const std::pair<std::string, std::vector<std::string>> good[] = {
        {"{}", {}},
        {R"({"applied": []})", {}},
        {R"({"applied": ["m1", "m2"], "note": {"x": [1]}})", {"m1", "m2"}},
        {"[]", {}},
        {R"([["m1"]])", {"m1"}},
        {" {\"applied\": [\"m1\"]} \n\n ", {"m1"}},
    };
    for (const auto& [bytes, applied] : good) {
        auto r = MigrationsFile::deserialize(bytes);
        ASSERT_TRUE(r) << bytes << ": " << r.error();
        EXPECT_EQ(r->applied, applied) << bytes;
    }
    // A second element after the list in array form is reported as trailing characters, the same
    // text as for a second root value. Empty input is an error and does not count as an empty
    // list.
    const ErrorCase cases[] = {
        {R"({"applied": null})", "invalid type: null, expected a sequence"},
        {R"({"applied": [1]})", "invalid type: integer `1`, expected a string"},
        {R"({"applied": [], "applied": []})", "duplicate field `applied`"},
        {R"([["m1"], 2])", "trailing characters"},
        {R"({} {})", "trailing characters"},
        {R"("m1")", "invalid type: string \"m1\", expected struct MigrationsFile"},
        {"", "EOF while parsing a value"},
    };
    for (const auto& c : cases) EXPECT_EQ(file_error<MigrationsFile>(c.input), c.error) << c.input;
}

}  // namespace
