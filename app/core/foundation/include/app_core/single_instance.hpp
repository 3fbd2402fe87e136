#pragma once
// One running copy per profile: tamsu.lock holds the process id of the copy that owns the profile,
// and that copy also holds an advisory lock on the file until it exits, so two copies started at
// the same moment cannot both pass.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace app_core::single_instance {

namespace fs = std::filesystem;

// What the shell writes to standard error when it refuses a second copy.
inline constexpr std::string_view REFUSAL_TEXT = "Tamsu is already running for this profile — close the other window first.";

fs::path lock_path(const fs::path& profile);

// True when another live copy of this program owns the profile. Never fails.
bool other_instance_running(const fs::path& profile);
// Records this process in tamsu.lock and takes the file's lock; failures are only logged.
void write_lockfile(const fs::path& profile);

enum class Claim { Claimed, OtherInstanceRunning };
// The start-up sequence: the check, then the write; a copy that loses the race for the file's
// lock between the two is refused as well.
Claim claim_profile(const fs::path& profile);

// The lock file's text as a process id: trimmed, one optional "+", decimal digits, at most 2^32-1.
std::optional<std::uint32_t> parse_pid(std::string_view text);

}  // namespace app_core::single_instance
