#pragma once
// The condition tree a workflow tests against a session: internally tagged by "type", with all/any
// holding children and the three leaf tests holding one text each.
#include <array>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jsonrec/codec.hpp"

namespace records {

struct ConditionNode;

namespace condition {

// Holds when every child holds (so an empty list holds).
struct All {
    std::vector<ConditionNode> children;
    bool operator==(const All&) const = default;
};
// Holds when at least one child holds (so an empty list does not).
struct Any {
    std::vector<ConditionNode> children;
    bool operator==(const Any&) const = default;
};
struct HasTag {
    std::string tag_id;
    bool operator==(const HasTag&) const = default;
};
struct HasParticipant {
    std::string contact_id;
    bool operator==(const HasParticipant&) const = default;
};
// Holds when the session has a title containing the needle, ignoring case.
struct TitleContains {
    std::string needle;
    bool operator==(const TitleContains&) const = default;
};

}  // namespace condition

// Variants in declared order; a nested node may name its variant by this position (0 to 4).
struct ConditionNode : jsonrec::TaggedVariant<condition::All, condition::Any, condition::HasTag,
                                              condition::HasParticipant, condition::TitleContains> {
    using TaggedVariant::TaggedVariant;

    // The top-level condition of a command argument (a name tag only; nested nodes may give a position).
    static std::expected<ConditionNode, std::string> deserialize_app(const nlohmann::json& value);
    // One node as the command answer writes it, compact, "type" first.
    std::expected<std::string, std::string> serialize_app() const;
};

namespace workflow_engine {

// Reads the already-read elements of a `children` list as nested nodes (integer tags allowed).
std::expected<std::vector<ConditionNode>, std::string> deserialize_condition(std::span<const jsonrec::Node> elements);
// Writes one node as an object at the writer's current level: "type", then the variant's member.
void serialize_condition(jsonrec::Writer& w, const ConditionNode& node);

}  // namespace workflow_engine
}  // namespace records

template <>
struct jsonrec::Record<records::condition::All> {
    using T = records::condition::All;
    static constexpr std::string_view name = "struct variant ConditionNode::All";
    static constexpr auto fields = std::make_tuple(field("children", &T::children));
};
template <>
struct jsonrec::Record<records::condition::Any> {
    using T = records::condition::Any;
    static constexpr std::string_view name = "struct variant ConditionNode::Any";
    static constexpr auto fields = std::make_tuple(field("children", &T::children));
};
template <>
struct jsonrec::Record<records::condition::HasTag> {
    using T = records::condition::HasTag;
    static constexpr std::string_view name = "struct variant ConditionNode::HasTag";
    static constexpr auto fields = std::make_tuple(field("tag_id", &T::tag_id));
};
template <>
struct jsonrec::Record<records::condition::HasParticipant> {
    using T = records::condition::HasParticipant;
    static constexpr std::string_view name = "struct variant ConditionNode::HasParticipant";
    static constexpr auto fields = std::make_tuple(field("contact_id", &T::contact_id));
};
template <>
struct jsonrec::Record<records::condition::TitleContains> {
    using T = records::condition::TitleContains;
    static constexpr std::string_view name = "struct variant ConditionNode::TitleContains";
    static constexpr auto fields = std::make_tuple(field("needle", &T::needle));
};
template <>
struct jsonrec::Tagged<records::ConditionNode> {
    static constexpr std::string_view name = "ConditionNode";
    static constexpr std::string_view tag_key = "type";
    static constexpr std::array<std::string_view, 5> names{"all", "any", "has_tag", "has_participant",
                                                           "title_contains"};
};
