// The fallible random id: version 4 text, distinct draws, and the failure of the random source passed on.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "records/uuid.hpp"

namespace {

TEST(DrawUuid, VersionFourTextAndAFailingSource) {
    const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto id = records::draw_uuid_v4();
        ASSERT_TRUE(id) << id.error();
        EXPECT_TRUE(std::regex_match(*id, v4)) << *id;
        seen.insert(*id);
    }
    EXPECT_EQ(seen.size(), 200u);
    {
        records::ScopedRandomFailure broken("Function not implemented");
        EXPECT_EQ(records::draw_uuid_v4(), std::unexpected(std::string("Function not implemented")));
    }
    EXPECT_TRUE(records::draw_uuid_v4());
}

}  // namespace
