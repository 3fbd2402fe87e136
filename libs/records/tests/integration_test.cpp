/*
 * Checks how integration records are read from file bytes, which errors they give, and how a list
 * is written. Small builders nest JSON text: with_auth wraps an auth value in a webhook kind, and
 * with_kind wraps that in a whole record, so a case spells out only the part it tests. The text
 * then goes through read_one when it should succeed, or through file_error when the message
 * matters. Expected messages leave out the line and column, so they do not depend on the length of
 * the wrapping text.
 */
#include <gtest/gtest.h>

#include <string>

#include "jsonrec/jsonrec.hpp"
#include "read_errors.hpp"
#include "records/integration.hpp"

namespace {

using records::Integration;
namespace webhook_auth = records::webhook_auth;
using records_test::ErrorCase;
using records_test::file_error;

// The extra text is pasted in as it stands before "kind", so it must end with its own comma, as in
// "enabled":"true", followed by the kind.
std::string with_kind(const std::string& kind, const std::string& extra = "") {
    return R"({"id":"i1","name":"Hook",)" + extra + R"("kind":)" + kind + "}";
}
// The word "kind" appears twice in the result: outside as the record's field, inside as the tag
// that selects the variant.
std::string with_auth(const std::string& auth) { return with_kind(R"({"kind":"webhook","url":"https://h","auth":)" + auth + "}"); }

// On failure this records the error text but does not stop the test, and the default record lets
// the remaining checks run.
Integration read_one(const std::string& bytes) {
    auto r = jsonrec::read_bytes<Integration>(bytes);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Integration{};
}

// Returns a reference into the given record. When called on a temporary, the result may be used
// only within the same full expression, so do not store it.
const records::WebhookAuth& auth_of(const Integration& i) { return std::get<0>(i.kind).auth; }

TEST(IntegrationRecord, DefaultsAndForms) {
    Integration plain = read_one(with_auth(R"({"type":"none"})"));
    // Without the two keys, an integration is enabled but sends no payloads.
    EXPECT_TRUE(plain.enabled);
    EXPECT_EQ(plain.payloads, (records::PayloadSelection{false, false, false}));
    EXPECT_EQ(std::get<0>(plain.kind).url, "https://h");

    // A tag may also be the variant's index, counted from 0 in the order none, header, bearer, so
    // 2 means Bearer. The token is found even though it precedes the tag.
    EXPECT_EQ(auth_of(read_one(with_auth(R"({"token":"s3","type":2})"))), records::WebhookAuth(webhook_auth::Bearer{"s3"}));
    // Fields that the chosen variant does not use are ignored in an object. The array form is
    // strict: ["none","t"] is an error.
    EXPECT_EQ(auth_of(read_one(with_auth(R"({"type":"none","token":"left-over"})"))), records::WebhookAuth(webhook_auth::None{}));
    EXPECT_EQ(auth_of(read_one(with_auth(R"([1,"X-Key","v"])"))), records::WebhookAuth(webhook_auth::Header{"X-Key", "v"}));

    // Each nested level can be an array of its own, with the tag as first value. The short
    // payloads array sets summary and leaves the other two false.
    Integration arrays = read_one(with_kind(R"(["webhook","https://h",["bearer","s3"]])", R"("payloads":[true],)"));
    EXPECT_EQ(auth_of(arrays), records::WebhookAuth(webhook_auth::Bearer{"s3"}));
    EXPECT_EQ(arrays.payloads, (records::PayloadSelection{true, false, false}));

    // Four values fill id, name, enabled and kind; payloads comes last and takes its default.
    Integration positional = read_one(R"(["i1","Hook",false,["webhook","u",["none"]]])");
    EXPECT_FALSE(positional.enabled);
}

TEST(IntegrationRecord, ErrorTexts) {
    // Lengths in tagged arrays do not count the tag, so ["webhook","u"] has length 1. For a short
    // array the number is the place of the first required value that is missing: ["i1","Hook"]
    // reports 3, not 2, because enabled can fall back to its default and kind, at index 3, cannot.
    // Index 3 is out of range for the auth tag, while -1 is refused as the wrong type.
    const ErrorCase cases[] = {
        {with_kind(R"({"type":"webhook","url":"u","auth":{"type":"none"}})"), "missing field `kind`"},
        {with_kind(R"("webhook")"), "invalid type: string \"webhook\", expected internally tagged enum IntegrationKind"},
        {with_kind(R"({"kind":"Webhook"})"), "unknown variant `Webhook`, expected `webhook`"},
        {with_kind(R"({"kind":0,"url":"u","auth":["none"]})"), "invalid type: integer `0`, expected variant identifier"},
        {with_kind(R"({"kind":"webhook","kind":"webhook"})"), "duplicate field `kind`"},
        {with_kind(R"([])"), "missing field `kind`"},
        {with_kind(R"(["webhook","u"])"), "invalid length 1, expected struct variant IntegrationKind::Webhook with 2 elements"},
        {with_kind(R"(["webhook","u",["none"],1])"), "invalid length 3, expected 2 elements in sequence"},
        {with_auth(R"({"type":3,"token":"t"})"), "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {with_auth(R"({"type":-1})"), "invalid type: integer `-1`, expected variant identifier"},
        {with_auth(R"({"type":"Bearer","token":"t"})"), "unknown variant `Bearer`, expected one of `none`, `header`, `bearer`"},
        {with_auth(R"({"token":"t"})"), "missing field `type`"},
        {with_auth(R"({"type":"header","name":"n"})"), "missing field `value`"},
        {with_auth(R"({"type":"bearer"})"), "missing field `token`"},
        {with_auth(R"(["header","n"])"), "invalid length 1, expected struct variant WebhookAuth::Header with 2 elements"},
        {with_auth(R"(["bearer"])"), "invalid length 0, expected struct variant WebhookAuth::Bearer with 1 element"},
        {with_auth(R"(["none","t"])"), "invalid length 1, expected 0 elements in sequence"},
        {with_auth(R"("none")"), "invalid type: string \"none\", expected internally tagged enum WebhookAuth"},
        {with_kind(R"(["webhook","u",["none"]])", R"("payloads":null,)"), "invalid type: null, expected struct PayloadSelection"},
        {with_kind(R"(["webhook","u",["none"]])", R"("enabled":"true",)"), "invalid type: string \"true\", expected a boolean"},
        {with_kind(R"(["webhook","u",["none"]])", R"("id":"again",)"), "duplicate field `id`"},
        {R"(["i1","Hook"])", "invalid length 3, expected struct Integration with 5 elements"},
        {R"(["i1"])", "invalid length 1, expected struct Integration with 5 elements"},
        {R"(5)", "invalid type: integer `5`, expected struct Integration"},
    };
    for (const auto& c : cases) EXPECT_EQ(file_error<Integration>(c.input), c.error) << c.input;
}

TEST(IntegrationList, ReadsTheWholeListOrFailsAsAWhole) {
    auto none = Integration::deserialize("[]");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // Null is not taken as an empty list.
    EXPECT_EQ(records_test::without_position(Integration::deserialize("null").error()), "invalid type: null, expected a sequence");
    // The first element is valid, yet the caller gets no partial list: one bad element fails the
    // whole read.
    auto bad = Integration::deserialize("[" + with_auth(R"({"type":"none"})") + ", 5]");
    ASSERT_FALSE(bad);
    EXPECT_EQ(records_test::without_position(bad.error()), "invalid type: integer `5`, expected struct Integration");
}

TEST(IntegrationList, WritesEveryKeyCompactlyWithTheTagsFirstAndReadsBack) {
    // The header value contains a quote to exercise escaping. The second record has all payloads
    // false, to show that default values are written out rather than left out.
    std::vector<Integration> list{
        {"i1", "Hook", false, records::integration_kind::Webhook{"https://h", webhook_auth::Header{"X-Key", "v\"1"}},
         {true, false, true}},
        {"i2", "Other", true, records::integration_kind::Webhook{"https://o", webhook_auth::None{}}, {}},
    };
    auto bytes = jsonrec::write_compact(list);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes,
              R"([{"id":"i1","name":"Hook","enabled":false,"kind":{"kind":"webhook","url":"https://h",)"
              R"("auth":{"type":"header","name":"X-Key","value":"v\"1"}},"payloads":{"summary":true,"notes":false,"transcript":true}},)"
              R"({"id":"i2","name":"Other","enabled":true,"kind":{"kind":"webhook","url":"https://o","auth":{"type":"none"}},)"
              R"("payloads":{"summary":false,"notes":false,"transcript":false}}])");
    auto back = Integration::deserialize(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, list);
}

}  // namespace
