// The shapes the record layer describes its types with, as another program reads them.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "fixtures.hpp"
#include "jsonrec/jsonrec.hpp"
#include "jsonrec/shape.hpp"

namespace {

// A tree that holds itself: described once, referred to inside.
struct Tree;
struct Leaf {
    std::string value;
};
// A std::vector may be declared over the still incomplete Tree, which is what allows the cycle;
// Tree must be complete before the vector's members are used.
struct Branch {
    std::vector<Tree> children;
};
// The order of the alternatives must match the names array in Tagged<Tree>: Leaf is "leaf" and
// Branch is "branch".
struct Tree : jsonrec::TaggedVariant<Leaf, Branch> {
    using TaggedVariant::TaggedVariant;
};
// Puts an optional inside a map, so that the nullable shape has to appear on the map's values and
// not on a field.
struct Labels {
    std::map<std::string, std::optional<double>> by_key;
};
// Read with its note left out; written with it, and without the hint when that is empty.
struct Written {
    std::optional<std::string> note;
    std::string hint;
    // Has a default for reading but no omit rule, so it is written even when it is 0.
    std::uint32_t count = 0;
};

}  // namespace

template <>
struct jsonrec::Record<Leaf> {
    static constexpr std::string_view name = "struct variant Tree::Leaf";
    static constexpr auto fields = std::make_tuple(field("value", &Leaf::value));
};
template <>
struct jsonrec::Record<Branch> {
    static constexpr std::string_view name = "struct variant Tree::Branch";
    static constexpr auto fields = std::make_tuple(field("children", &Branch::children));
};
template <>
struct jsonrec::Tagged<Tree> {
    static constexpr std::string_view name = "Tree";
    // The tag appears once, beside the variants in the shape, and is not listed among the fields
    // of either one.
    static constexpr std::string_view tag_key = "kind";
    static constexpr std::array<std::string_view, 2> names{"leaf", "branch"};
};
template <>
struct jsonrec::Record<Labels> {
    static constexpr std::string_view name = "struct Labels";
    static constexpr auto fields = std::make_tuple(field("by_key", &Labels::by_key));
};

template <>
struct jsonrec::Record<Written> {
    // Must be declared ahead of fields, whose initializer takes its address: the initializer of a
    // static member sees only names declared before it.
    static constexpr bool empty(const std::string& s) { return s.empty(); }
    static constexpr std::string_view name = "struct Written";
    static constexpr auto fields = std::make_tuple(field("note", &Written::note), field("hint", &Written::hint).with_default().omit_if(&empty),
                                                   field("count", &Written::count).with_default());
};

namespace {

using nlohmann::ordered_json;

TEST(Shape, RecordFieldsSayTheirTypeAndWhetherTheyMayBeLeftOut) {
    // Two separate causes make a field optional here: ratio through its std::optional type, owner
    // through that and with_default. The nullable shape is a separate matter and says only that
    // null may stand as the value. Integers and floats share the shape "number", so widths are not
    // visible.
    EXPECT_EQ(jsonrec::shape_of<fixture::Item>(), ordered_json::parse(R"({"type":"record","name":"struct Item","fields":[
        {"key":"count","optional":false,"shape":{"type":"number"}},
        {"key":"ratio","optional":true,"shape":{"type":"nullable","of":{"type":"number"}}},
        {"key":"name","optional":false,"shape":{"type":"string"}},
        {"key":"values","optional":false,"shape":{"type":"array","items":{"type":"number"}}},
        {"key":"color","optional":false,"shape":{"type":"enum","values":["red","green","blue"]}},
        {"key":"owner","optional":true,"shape":{"type":"nullable","of":{"type":"number"}}}]})"));
}

TEST(Shape, NestedRecordsMapsAndKeptValues) {
    // Inner is spelled out in full both times it is used. A reference takes the place of a
    // description only inside the type being described, as the Tree test shows.
    EXPECT_EQ(jsonrec::shape_of<fixture::Outer>(), ordered_json::parse(R"({"type":"record","name":"struct Outer","fields":[
        {"key":"inner","optional":false,"shape":{"type":"record","name":"struct Inner","fields":[{"key":"label","optional":false,"shape":{"type":"string"}}]}},
        {"key":"more","optional":false,"shape":{"type":"array","items":{"type":"record","name":"struct Inner","fields":[{"key":"label","optional":false,"shape":{"type":"string"}}]}}}]})"));
    // Only the values of a map are described; its keys get no shape of their own.
    EXPECT_EQ(jsonrec::shape_of<Labels>()["fields"][0]["shape"],
              ordered_json::parse(R"({"type":"map","values":{"type":"nullable","of":{"type":"number"}}})"));
    EXPECT_EQ(jsonrec::shape_of<fixture::Holder>()["fields"][0], ordered_json::parse(R"({"key":"raw","optional":true,"shape":{"type":"any"}})"));
}

TEST(Shape, AsWrittenOnlyAFieldTheWriterMayOmitMayBeLeftOut) {
    const auto read = jsonrec::shape_of<Written>()["fields"];
    const auto written = jsonrec::written_shape_of<Written>()["fields"];
    // Reduces a field list to its optional flags in declared order, so each expected vector reads
    // as note, hint, count.
    const auto flags = [](const ordered_json& fields) {
        std::vector<bool> out;
        for (const auto& f : fields) out.push_back(f["optional"].get<bool>());
        return out;
    };
    // For a reader all three may be missing: note because of its optional type, hint and count
    // because of their defaults. For what is written only hint has an omit rule, so the flags
    // become false, true, false.
    EXPECT_EQ(flags(read), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(flags(written), (std::vector<bool>{false, true, false}));
    // Being required in the output does not stop note from being null, so its shape stays
    // nullable.
    EXPECT_EQ(written[0]["shape"], ordered_json::parse(R"({"type":"nullable","of":{"type":"string"}})"));
    // What the shape says is what the writer does: none as null, the empty hint left out.
    EXPECT_EQ(*jsonrec::write_compact(Written{}), R"({"note":null,"count":0})");
}

TEST(Shape, ATaggedEnumerationThatHoldsItselfIsReferredToInside) {
    // The outer description of Tree is still open when the children of Branch reach Tree again. A
    // ref by name ends the descent there; without it the description would never finish.
    EXPECT_EQ(jsonrec::shape_of<Tree>(), ordered_json::parse(R"({"type":"tagged","name":"Tree","tag":"kind","variants":[
        {"name":"leaf","fields":[{"key":"value","optional":false,"shape":{"type":"string"}}]},
        {"name":"branch","fields":[{"key":"children","optional":false,"shape":{"type":"array","items":{"type":"ref","name":"Tree"}}}]}]})"));
}

}  // namespace
