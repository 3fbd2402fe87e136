#pragma once
// workflows.json: the user's workflows, read by every operation (a parsed copy is trusted only while
// the file is unchanged, so an edit takes effect at the next trigger). Edits hold the store's lock,
// which other processes on the profile take too, from their load to their save and read the file
// itself under it; readers take none, and the atomic replacement shows them the old or the new file.
#include <expected>
#include <filesystem>
#include <string_view>

#include "app_core/error.hpp"
#include "records/workflow.hpp"

namespace app_core::commands::workflow_engine {

namespace fs = std::filesystem;
using error::AppError;

inline constexpr std::string_view WORKFLOWS_FILE = "workflows.json";

// Schema 1 and no workflows when the file is not a regular file; Io when it cannot be read, Config
// "parse workflows.json: <reader's text>" when it does not parse.
std::expected<records::WorkflowsFile, AppError> load_workflows(const fs::path& profile);
// The indented form, replaced atomically; on failure the previous file stays whole.
std::expected<void, AppError> save_workflows(const fs::path& profile, const records::WorkflowsFile& file);

// Creates (id "") or replaces a workflow, after checking it before anything is read. An edit keeps the
// stored id, position and creation time; a new workflow gets a fresh id and the current time.
std::expected<records::Workflow, AppError> upsert_workflow(const fs::path& profile, records::Workflow workflow);
// Removes every workflow with the id; Config "no such workflow: <id>" (and no write) when there is none.
std::expected<void, AppError> delete_workflow(const fs::path& profile, std::string_view id);

}  // namespace app_core::commands::workflow_engine
