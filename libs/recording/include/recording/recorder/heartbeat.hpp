#pragma once
// The heartbeat file of a session being recorded: "<pid>\n<unix seconds>\n". The routing watch rewrites
// it every 5 s; the start-up sweep treats a session whose heartbeat is younger than 900 s as live.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "recording/recorder/errors.hpp"
#include "recording/recorder/clock.hpp"

namespace recording::recorder {

struct Heartbeat {
    std::uint32_t pid = 0;
    std::uint64_t written_at = 0;  // Unix seconds
    bool operator==(const Heartbeat&) const = default;
};

std::string heartbeat_text(std::uint32_t pid, std::uint64_t written_at);

// Replaces the file through heartbeat.tmp (no flush to disk: it is rewritten every few seconds).
// A failure leaves the previous heartbeat in place. Safe to call from several threads at once.
std::expected<void, RecordingError> write_heartbeat(const std::filesystem::path& path, const Clock& clock = {});

// Line 1 a u32 pid, line 2 a u64 time: digits with an optional "+", nothing else ("\r\n" accepted).
// Errors are "missing pid line" and "missing ts line".
std::expected<Heartbeat, std::string> parse_heartbeat(std::string_view text);
std::expected<Heartbeat, RecordingError> read_heartbeat(const std::filesystem::path& path);

// True while the heartbeat is at most 899 s old (a time in the future counts as age 0).
bool heartbeat_is_live(std::uint64_t written_at, std::int64_t now);

}  // namespace recording::recorder
