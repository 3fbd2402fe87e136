#pragma once
// The transcript files of a session folder: which one to read, and transcript.md rendered again
// from it with the current speaker names.
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "app_core/error.hpp"
#include "app_core/state.hpp"
#include "syncsafe/error.hpp"

namespace app_core::sessions {

// transcript.dedup.json when it is a file, else transcript.json when it is a file, else none.
// Only existence is tested.
std::optional<std::filesystem::path> find_transcript_file(const std::filesystem::path& session_dir);

// transcript.md of the folder, replaced atomically (never left half written).
syncsafe::Result<void> write_transcript_md(const std::filesystem::path& session_dir, std::string_view markdown);

// Rewrites transcript.md from the session's transcript file and the labels of its manifest (a
// manifest that cannot be read gives no names and no chunk offsets). SessionNotFound when the
// folder is not a directory, Config "session <id>: no transcript to render", Io, Config
// "parse transcript: <text>".
std::expected<void, error::AppError> rerender_transcript(const state::AppState& app, std::string_view session_id);

}  // namespace app_core::sessions
