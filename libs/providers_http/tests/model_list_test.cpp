/*
 * Checks how a model list's JSON text is read: accepted bodies must give the expected ids in
 * order, and malformed ones must give an error instead of a partial list.
 */
#include <gtest/gtest.h>

#include "providers_http/models.hpp"

using namespace providers_http;

namespace {
std::vector<std::string> ids(const ModelList& list) {
    std::vector<std::string> out;
    for (const auto& e : list.data) out.push_back(e.id);
    return out;
}
}  // namespace

TEST(ModelListReader, ReadsEntriesAndIgnoresOtherMembers) {
    struct Case {
        const char* body;
        std::vector<std::string> ids;
    };
    // Order and duplicates survive, a missing "data" gives an empty list, and an entry may also be
    // a one-element array holding the id.
    const Case cases[] = {
        {R"({"data":[{"id":"b"},{"id":"a","object":"model"},{"id":"b"}]})", {"b", "a", "b"}},
        {R"({"object":"list"})", {}},
        {R"({"data":[],"extra":{"x":[1,2]}})", {}},
        {R"({"data":[["one-element"],{"id":"x","id2":1}]})", {"one-element", "x"}},
    };
    for (const auto& c : cases) {
        auto list = read_model_list(c.body);
        ASSERT_TRUE(list) << c.body << ": " << list.error();
        EXPECT_EQ(ids(*list), c.ids) << c.body;
    }
}

TEST(ModelListReader, RefusesMalformedLists) {
    // Even a repeated "data" key or text after the closing brace is refused.
    for (const char* body : {R"({"data":[{"object":"model"}]})", R"({"data":[{"id":"a"}],"data":[]})", R"({"data":[{"id":1}]})",
                             R"({"data":{}})", "", "{\"data\":[]} x", R"({"data":[[]]})"})
        EXPECT_FALSE(read_model_list(body)) << body;
    EXPECT_EQ(read_model_list(R"({"data":[{"object":"model"}]})").error().find("missing field `id`") != std::string::npos, true);
}
