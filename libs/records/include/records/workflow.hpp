#pragma once
// workflows.json, workflow_queue.json and the workflow records that the command surface carries.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jsonrec/codec.hpp"
#include "records/workflow_condition.hpp"

namespace records {

// The library event that starts a workflow.
enum class WorkflowTrigger : uint8_t { finalized, deleted, imported, finalize_failed };

// The trigger's name in log lines ("FinalizeFailed"); files and answers use its JSON name.
std::string_view variant_name(WorkflowTrigger trigger);

namespace action {

struct RunPrompt {
    std::string prompt_id;
    std::optional<std::string> send_to_integration;  // integration the prompt's result is pushed to
    std::optional<std::string> write_to_dir;         // folder the result is written into
    bool operator==(const RunPrompt&) const = default;
};
struct PushIntegration {
    std::string integration_id;
    bool operator==(const PushIntegration&) const = default;
};

}  // namespace action

// One step of a workflow, tagged by "type". Tags are names only, never positions.
struct ActionStep : jsonrec::TaggedVariant<action::RunPrompt, action::PushIntegration> {
    using TaggedVariant::TaggedVariant;

    // The `actions` member of a command argument.
    static std::expected<std::vector<ActionStep>, std::string> deserialize_app(const nlohmann::json& value);
};

struct Workflow {
    std::string id;
    std::string name;
    bool enabled = false;
    WorkflowTrigger trigger = WorkflowTrigger::finalized;
    ConditionNode condition;
    std::vector<ActionStep> actions;
    int64_t created_at_unix_seconds = 0;

    bool operator==(const Workflow&) const = default;

    // `req` of workflow_upsert; errors carry no position.
    static std::expected<Workflow, std::string> deserialize_app(const nlohmann::json& value);
    // The compact answer form.
    std::expected<std::string, std::string> serialize_app() const;

    // Member writers for objects written by hand (indented or compact, after the writer's form).
    static void write_trigger(jsonrec::Writer& w, WorkflowTrigger trigger);
    static void write_actions(jsonrec::Writer& w, const std::vector<ActionStep>& actions);
};

// The root of workflows.json.
struct WorkflowsFile {
    uint32_t schema_version = 1;
    std::vector<Workflow> workflows;

    bool operator==(const WorkflowsFile&) const = default;
    static std::expected<WorkflowsFile, std::string> deserialize(std::string_view bytes);
    std::expected<std::string, std::string> to_json_pretty() const;
};

// A run waiting in the queue; it carries its own copy of the workflow's name and actions.
struct QueuedRun {
    std::string run_id;
    std::string workflow_id;
    std::string workflow_name;
    std::string session_id;
    std::optional<std::string> session_title;
    std::vector<std::string> tag_ids;
    WorkflowTrigger trigger = WorkflowTrigger::finalized;
    std::vector<ActionStep> actions;
    uint32_t attempts = 0;
    int64_t created_at_unix_seconds = 0;

    bool operator==(const QueuedRun&) const = default;
    static std::expected<QueuedRun, std::string> deserialize(std::string_view bytes);
    // The run's text as it stands inside the indented queue file, for `QueueFile::assemble_pretty`.
    std::expected<std::string, std::string> to_queue_text() const;
};

// The root of workflow_queue.json; runs oldest first.
struct QueueFile {
    uint32_t schema_version = 1;
    std::vector<QueuedRun> runs;

    bool operator==(const QueueFile&) const = default;
    static std::expected<QueueFile, std::string> deserialize(std::string_view bytes);
    std::expected<std::string, std::string> to_json_pretty() const;
    // The same bytes as `to_json_pretty`, from each run's `to_queue_text`: a caller that keeps those texts
    // rewrites the file without serialising the runs that did not change.
    static std::string assemble_pretty(uint32_t schema_version, std::span<const std::string> run_texts);
};

namespace workflow_engine {

// Reads one `ActionStep` from file bytes (object or array form, name tag only).
std::expected<ActionStep, std::string> deserialize_action_step(std::string_view bytes);

}  // namespace workflow_engine
}  // namespace records

template <>
struct jsonrec::UnitEnum<records::WorkflowTrigger> {
    static constexpr std::array<std::string_view, 4> names{"finalized", "deleted", "imported", "finalize_failed"};
};

template <>
struct jsonrec::Record<records::action::RunPrompt> {
    using T = records::action::RunPrompt;
    static constexpr std::string_view name = "struct variant ActionStep::RunPrompt";
    static constexpr auto fields =
        std::make_tuple(field("prompt_id", &T::prompt_id), field("send_to_integration", &T::send_to_integration),
                        field("write_to_dir", &T::write_to_dir));
};
template <>
struct jsonrec::Record<records::action::PushIntegration> {
    using T = records::action::PushIntegration;
    static constexpr std::string_view name = "struct variant ActionStep::PushIntegration";
    static constexpr auto fields = std::make_tuple(field("integration_id", &T::integration_id));
};
template <>
struct jsonrec::Tagged<records::ActionStep> {
    static constexpr std::string_view name = "ActionStep";
    static constexpr std::string_view tag_key = "type";
    static constexpr std::array<std::string_view, 2> names{"run_prompt", "push_integration"};
};

template <>
struct jsonrec::Record<records::Workflow> {
    using T = records::Workflow;
    static constexpr std::string_view name = "struct Workflow";
    static constexpr auto fields =
        std::make_tuple(field("id", &T::id), field("name", &T::name), field("enabled", &T::enabled),
                        field("trigger", &T::trigger), field("condition", &T::condition),
                        field("actions", &T::actions), field("created_at_unix_seconds", &T::created_at_unix_seconds));
};

template <>
struct jsonrec::Record<records::WorkflowsFile> {
    using T = records::WorkflowsFile;
    static constexpr std::string_view name = "struct WorkflowsFile";
    static constexpr auto fields =
        std::make_tuple(field("schema_version", &T::schema_version).with_default(+[] { return uint32_t{1}; }),
                        field("workflows", &T::workflows).with_default());
};

template <>
struct jsonrec::Record<records::QueuedRun> {
    using T = records::QueuedRun;
    static constexpr std::string_view name = "struct QueuedRun";
    static constexpr auto fields = std::make_tuple(
        field("run_id", &T::run_id), field("workflow_id", &T::workflow_id), field("workflow_name", &T::workflow_name),
        field("session_id", &T::session_id), field("session_title", &T::session_title), field("tag_ids", &T::tag_ids),
        field("trigger", &T::trigger), field("actions", &T::actions), field("attempts", &T::attempts),
        field("created_at_unix_seconds", &T::created_at_unix_seconds));
};

template <>
struct jsonrec::Record<records::QueueFile> {
    using T = records::QueueFile;
    static constexpr std::string_view name = "struct QueueFile";
    static constexpr auto fields =
        std::make_tuple(field("schema_version", &T::schema_version).with_default(+[] { return uint32_t{1}; }),
                        field("runs", &T::runs).with_default());
};
