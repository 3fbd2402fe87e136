#pragma once
// Playback audio: a session's meeting.opus, handed out only for a plain session id, only when the
// file resolves inside the sessions folder, only up to 256 MiB, and only while the vault is unlocked.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "app_core/error.hpp"
#include "app_core/state.hpp"

namespace app_core::commands::pipeline {

inline constexpr std::uint64_t PLAYBACK_SIZE_CAP = 268435456;

// The canonical path of the session's meeting.opus, or the Config error saying why not. The id must
// pass sessions::is_valid_session_id.
std::expected<std::filesystem::path, error::AppError> playback_audio_path(const state::AppState& app, std::string_view session_id);
bool session_has_playback_audio(const state::AppState& app, const state::VaultState& vault, std::string_view session_id);
std::expected<std::vector<std::uint8_t>, error::AppError> session_playback_audio_bytes(const state::AppState& app,
                                                                                      const state::VaultState& vault,
                                                                                      std::string_view session_id);

}  // namespace app_core::commands::pipeline
