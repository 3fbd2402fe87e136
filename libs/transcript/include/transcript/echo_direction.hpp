#pragma once
#include <expected>
#include <filesystem>

#include "transcript/error.hpp"

namespace transcript::echo_direction {

// True when the whole file's level lies below the silence floor (a hair under -65 dBFS).
std::expected<bool, TranscriptError> is_silent_wav(const std::filesystem::path& path);

}  // namespace transcript::echo_direction
