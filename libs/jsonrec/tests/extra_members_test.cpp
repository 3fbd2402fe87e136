// Records that keep the members they do not know: read in either mode, written back in key order at
// the declared place, nested objects sorted.
#include <gtest/gtest.h>

#include <map>

#include "jsonrec/jsonrec.hpp"

namespace {

// Any member that names neither version nor flag lands in extra. A std::map keeps its keys sorted,
// and nlohmann::json sorts the keys of nested objects the same way, so the order of the input text
// is lost.
struct Keeper {
    uint32_t version = 0;
    std::map<std::string, nlohmann::json> extra;
    bool flag = false;
    bool operator==(const Keeper&) const = default;
};

}  // namespace

template <>
struct jsonrec::Record<Keeper> {
    using T = Keeper;
    static constexpr std::string_view name = "struct Keeper";
    static constexpr auto fields =
        std::make_tuple(field("version", &T::version).with_default(), field("flag", &T::flag).with_default());
    static constexpr auto extra = &T::extra;
    // Counts the declared fields written before the extras: with 1 the output runs version, then
    // the extras, then flag.
    static constexpr size_t extra_after = 1;
};

namespace {

TEST(ExtraMembers, UnknownKeysAreKeptSortedAndWrittenAfterTheDeclaredField) {
    // The second zeta replaces the first whole, with no merging: the b and a members of the first
    // one are gone from the output.
    auto r = jsonrec::read_bytes<Keeper>(R"({"zeta":{"b":1,"a":[2.0,-3]},"flag":true,"alpha":"x","zeta":{"y":null,"x":1},"version":4})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*jsonrec::write_compact(*r), R"({"version":4,"alpha":"x","zeta":{"x":1,"y":null},"flag":true})");

    // Integer and fractional forms survive the round trip.
    auto numbers = jsonrec::read_bytes<Keeper>(R"({"n":{"b":1.0,"a":-7}})");
    ASSERT_TRUE(numbers) << numbers.error();
    EXPECT_EQ(*jsonrec::write_compact(*numbers), R"({"version":0,"n":{"a":-7,"b":1.0},"flag":false})");
}

TEST(ExtraMembers, KnownKeysStillFailOnRepeatsAndTheArrayFormIsRefused) {
    // Column 19 is the closing quote of the second key, so the repeat is caught before its value
    // is read.
    EXPECT_EQ(jsonrec::read_bytes<Keeper>(R"({"flag":true,"flag":false})").error(),
              "duplicate field `flag` at line 1 column 19");
    // Column 0 means the refusal comes before the bracket counts as read.
    EXPECT_EQ(jsonrec::read_bytes<Keeper>("[1,true]").error(), "invalid type: sequence, expected struct Keeper at line 1 column 0");
    auto value = jsonrec::parse_ipc_text("[1,true]");
    EXPECT_EQ(jsonrec::read_ipc<Keeper>(*value).error(), "invalid type: sequence, expected struct Keeper");
}

TEST(ExtraMembers, ValueModeVisitsKeysInByteOrder) {
    auto value = jsonrec::parse_ipc_text(R"({"flag":"no","b":1,"a":2,"version":-1})");
    // "flag" sorts before "version", so its failure is the one reported.
    EXPECT_EQ(jsonrec::read_ipc<Keeper>(*value).error(), R"(invalid type: string "no", expected a boolean)");
    auto ok = jsonrec::read_ipc<Keeper>(*jsonrec::parse_ipc_text(R"({"b":1.5,"a":2})"));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(*jsonrec::write_compact(*ok), R"({"version":0,"a":2,"b":1.5,"flag":false})");
}

// The declared field wins over an extra of the same name: flag comes out as false, its own value,
// and the true held in extra is dropped.
TEST(ExtraMembers, AnExtraEntryNamedLikeAFieldIsNotWrittenTwice) {
    Keeper k;
    k.extra["flag"] = true;
    k.extra["other"] = 1;
    EXPECT_EQ(*jsonrec::write_compact(k), R"({"version":0,"other":1,"flag":false})");
}

}  // namespace
