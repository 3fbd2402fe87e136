#pragma once
// The computer's identity and clock: its name, a file-name-safe key for per-machine files, the
// battery test, the available memory and whole Unix seconds. None of these fail; each falls back as documented.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace app_core::machine {

inline constexpr std::string_view UNKNOWN_MACHINE = "unknown-machine";

// The host name, or "unknown-machine" when it cannot be read or is not UTF-8.
std::string machine_name();
// The name with every character outside A-Z, a-z, 0-9 and "-" replaced by one "_".
std::string machine_key();
std::string machine_key_for(std::string_view name);

// True when a system battery is present under the power-supply class folder.
bool has_battery(const std::filesystem::path& power_supply_root = "/sys/class/power_supply");

// The kernel's "MemAvailable" of a meminfo file in bytes; none when the file or the line cannot be read.
std::optional<std::uint64_t> available_memory_bytes(const std::filesystem::path& meminfo = "/proc/meminfo");

// Seconds since 1970-01-01T00:00:00Z, truncated; 0 for a clock set before 1970.
std::uint64_t unix_now();
// The same rule applied to one reading of the real-time clock.
std::uint64_t unix_seconds(const timespec& reading);

}  // namespace app_core::machine
