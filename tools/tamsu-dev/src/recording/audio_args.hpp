#pragma once
// Options shared by the subcommands that capture from the running sound server.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "audio_engine/capture_backend.hpp"
#include "shared/registry.hpp"

namespace tamsu_dev {

// The sound-server back end, at --server ADDR when given.
std::shared_ptr<audio_engine::CaptureBackend> capture_backend(const Args& args);
// A finite, non-negative number of seconds, or nothing (also when the option is absent).
std::optional<double> seconds_option(const Args& args, std::string_view key);
// A decimal u32, or nothing (also when the option is absent).
std::optional<std::uint32_t> id_option(const Args& args, std::string_view key);

}  // namespace tamsu_dev
