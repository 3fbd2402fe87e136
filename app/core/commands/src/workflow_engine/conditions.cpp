/*
 * Decides whether a workflow's condition tree holds for a snapshot of a session. Groups recurse
 * into their children and leaves test tags, participants or the title.
 */
#include "app_core/commands/workflow_engine/conditions.hpp"
#include "text/unicode.hpp"

#include <algorithm>
#include <variant>


namespace app_core::commands::workflow_engine {

bool evaluate_condition(const records::ConditionNode& node, const sessions::WorkflowSnapshot& snapshot) {
    namespace c = records::condition;
    const auto holds = [&snapshot](const records::ConditionNode& child) { return evaluate_condition(child, snapshot); };
    // std::get_if and std::get work on the std::variant itself, so the node is viewed as its base.
    const auto& variant = static_cast<const records::ConditionNode::base&>(node);
    // An empty All holds and an empty Any does not; both stop at the first child that settles the
    // result.
    if (const auto* all = std::get_if<c::All>(&variant)) return std::ranges::all_of(all->children, holds);
    if (const auto* any = std::get_if<c::Any>(&variant)) return std::ranges::any_of(any->children, holds);
    if (const auto* tag = std::get_if<c::HasTag>(&variant)) return std::ranges::find(snapshot.tag_ids, tag->tag_id) != snapshot.tag_ids.end();
    if (const auto* who = std::get_if<c::HasParticipant>(&variant)) return snapshot.participants.contains(who->contact_id);
    // The last alternative: std::get throws if the node holds anything else, so a new condition
    // kind needs its own branch above.
    const auto& contains = std::get<c::TitleContains>(variant);
    // Lower-casing may change a text's length (and a final sigma's form), so both sides are mapped whole.
    return snapshot.title && text::to_lower(*snapshot.title).find(text::to_lower(contains.needle)) != std::string::npos;
}

}  // namespace app_core::commands::workflow_engine
