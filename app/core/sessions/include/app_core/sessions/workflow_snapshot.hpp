#pragma once
// The facts about a session that workflow conditions test, taken once when a trigger fires and never
// refreshed: a queued run carries the title and tags as they were then.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/sessions/participants.hpp"
#include "app_core/error.hpp"

namespace app_core::sessions {

struct WorkflowSnapshot {
    std::string session_id;
    std::optional<std::string> title;  // absent when the manifest has none; an empty title is present
    std::vector<std::string> tag_ids;
    ParticipantSet participants;  // contact ids
    bool operator==(const WorkflowSnapshot&) const = default;
};

// From sessions/<id>/manifest.json and contacts.json. Config "snapshot <id>: <the manifest error's
// display text>" when the manifest cannot be loaded; contacts that cannot be loaded count as none.
std::expected<WorkflowSnapshot, error::AppError> session_snapshot(const std::filesystem::path& profile, std::string_view session_id);

}  // namespace app_core::sessions
