#include "recording/recorder/heartbeat.hpp"

#include <unistd.h>

#include <charconv>
#include <mutex>
#include <optional>

#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"

namespace recording::recorder {
namespace {

constexpr std::uint64_t kLiveForSecs = 899;

// The routing watch and pause/resume both rewrite the heartbeat through the one heartbeat.tmp; two writes
// at once would rename each other's temporary away. Writes are tiny, so one at a time per process.
std::mutex heartbeat_write_mutex;

// Digits with an optional leading "+"; no sign, space or overflow otherwise.
template <typename T>
std::optional<T> parse_decimal(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
    T value{};
    const auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (err != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// The next line and the rest; a line feed ends a line, taking a carriage return before it along.
std::optional<std::string_view> next_line(std::string_view& rest) {
    if (rest.empty()) return std::nullopt;
    const auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

std::string heartbeat_text(std::uint32_t pid, std::uint64_t written_at) {
    return std::to_string(pid) + "\n" + std::to_string(written_at) + "\n";
}

std::expected<void, RecordingError> write_heartbeat(const std::filesystem::path& path, const Clock& clock) {
    const auto text = heartbeat_text(static_cast<std::uint32_t>(::getpid()),
                                     static_cast<std::uint64_t>(unix_seconds_from(clock)));
    const auto tmp = syncsafe::temp_path(path);
    std::lock_guard lock(heartbeat_write_mutex);
    auto done = syncsafe::write(tmp, text);
    if (done) done = syncsafe::rename(tmp, path);
    if (!done) {
        (void)syncsafe::remove_file(tmp);
        return std::unexpected(RecordingError::io(path, done.error()));
    }
    return {};
}

std::expected<Heartbeat, std::string> parse_heartbeat(std::string_view text) {
    auto pid_line = next_line(text);
    auto pid = pid_line ? parse_decimal<std::uint32_t>(*pid_line) : std::nullopt;
    if (!pid) return std::unexpected(std::string("missing pid line"));
    auto ts_line = next_line(text);
    auto ts = ts_line ? parse_decimal<std::uint64_t>(*ts_line) : std::nullopt;
    if (!ts) return std::unexpected(std::string("missing ts line"));
    return Heartbeat{*pid, *ts};
}

std::expected<Heartbeat, RecordingError> read_heartbeat(const std::filesystem::path& path) {
    auto text = syncsafe::read_own_text(path);
    if (!text) return std::unexpected(RecordingError::io(path, text.error()));
    auto beat = parse_heartbeat(*text);
    if (!beat) return std::unexpected(RecordingError::io(path, beat.error()));
    return *beat;
}

bool heartbeat_is_live(std::uint64_t written_at, std::int64_t now) {
    const auto n = static_cast<std::uint64_t>(now < 0 ? 0 : now);
    const std::uint64_t age = n > written_at ? n - written_at : 0;
    return age <= kLiveForSecs;
}

}  // namespace recording::recorder
