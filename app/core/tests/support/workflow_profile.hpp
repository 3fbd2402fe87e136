/*
 * Builds workflow records, steps and conditions with short calls and writes them into a profile
 * for the engine to load. A test makes its records with the free functions, hands them to the
 * profile's write methods, and after the run compares files as raw text or results through their
 * failure message.
 */
#pragma once
// Workflows for the workflow-engine tests: records built in one line and a profile whose
// workflows.json, sessions and contacts a case writes as it needs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app_core/file_cache.hpp"
#include "records/workflow.hpp"
#include "support/library_profile.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/temp_dir.hpp"

namespace app_core_test {

inline records::ActionStep push(std::string integration) { return records::action::PushIntegration{std::move(integration)}; }
inline records::ActionStep prompt(std::string id) { return records::action::RunPrompt{std::move(id), std::nullopt, std::nullopt}; }
// An `All` without children holds, since none of them fails; an `Any` without children does not,
// since none of them holds.
inline records::ConditionNode always() { return records::condition::All{}; }
inline records::ConditionNode never() { return records::condition::Any{}; }
inline records::ConditionNode has_tag(std::string id) { return records::condition::HasTag{std::move(id)}; }

inline records::Workflow workflow(std::string id, std::string name, records::WorkflowTrigger trigger = records::WorkflowTrigger::finalized,
                                  records::ConditionNode condition = always(), bool enabled = true) {
    // Built before the return statement, because that moves `name` away before the action list is
    // reached. A workflow named "a" gets one step that pushes to "hook-a".
    auto action = push("hook-" + name);
    return {std::move(id), std::move(name), enabled, trigger, std::move(condition), {std::move(action)}, 100};
}

// The display text of a failed result, "<ok>" for a success.
inline std::string failure(const auto& result) { return result ? "<ok>" : result.error().message(); }

struct WorkflowProfile : LibraryProfile {
    std::filesystem::path workflows_json() const { return profile() / "workflows.json"; }
    std::filesystem::path queue_json() const { return profile() / "workflow_queue.json"; }

    // The schema version is a parameter so that a case can write a file of another version. A
    // failed ASSERT here ends this helper, not the calling test, which goes on and is marked as
    // failed.
    void write_workflows(std::vector<records::Workflow> list, std::uint32_t schema_version = 1) const {
        auto text = records::WorkflowsFile{schema_version, std::move(list)}.to_json_pretty();
        ASSERT_TRUE(text) << text.error();
        dir.write("workflows.json", *text);
    }
    void write_contacts(std::vector<records::Contact> contacts) const {
        ASSERT_TRUE(app_core::file_cache::save_contacts(profile(), {1, std::move(contacts)}));
    }
    std::string bytes(const std::filesystem::path& p) const { return testing_support::read_file(p); }
};

}  // namespace app_core_test
