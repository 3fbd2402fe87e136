/*
 * Keeps JSON records one per line in a current file and moves that file into numbered segments as
 * it grows. append_line writes a record and calls rotate once the size limit is reached; rotate
 * gives the file the next number and deletes the oldest segments. visit_lines_newest_first reads
 * the current file and then the segments from the highest number down, each from its end. A higher
 * number means newer records, and both pruning and reading rely on that.
 */
#include "app_core/commands/jsonl_store/jsonl_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <set>

#include "logging/log.hpp"
#include "syncsafe/syncsafe.hpp"
#include "text/utf8.hpp"

namespace app_core::commands::jsonl_store {
namespace {

constexpr std::string_view kTarget = "app_core::commands::jsonl_store";
constexpr std::string_view kSuffix = ".jsonl";

AppError io_error(const syncsafe::Error& e) { return AppError::io(e.message()); }
AppError errno_error(int err) { return io_error(syncsafe::Error::from_errno(err)); }

// An unsigned 32-bit decimal number with an optional leading "+"; leading zeros are allowed.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing stops at the first character that is no digit, so the end is checked too: "12a" is
    // refused. So is 4294967296, which does not fit in 32 bits.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "0012.jsonl" gives 12. A name without the suffix, or with anything but a number before it, gives
// none, which keeps other files out of the segment list.
std::optional<std::uint32_t> segment_number(std::string_view file_name) {
    if (!file_name.ends_with(kSuffix)) return std::nullopt;
    return parse_u32(file_name.substr(0, file_name.size() - kSuffix.size()));
}

// On failure errno is still the one fstat set, and append_line reads it.
std::optional<std::uint64_t> file_size(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// A record whose line end was lost (a torn write) must not swallow the next record.
std::expected<void, AppError> end_torn_line(const fs::path& current, syncsafe::File& append, std::uint64_t size) {
    auto reader = syncsafe::open(current);
    if (!reader) return std::unexpected(io_error(reader.error()));
    char last = 0;
    // The size must be above 0, or the subtraction would wrap. For 120 bytes this reads the byte
    // at offset 119.
    ssize_t n = ::pread(reader->fd(), &last, 1, static_cast<off_t>(size - 1));
    if (n < 0) return std::unexpected(errno_error(errno));
    // No byte at that offset means the file became shorter after it was measured.
    if (n == 0) return std::unexpected(AppError::io("failed to fill whole buffer"));
    if (last == '\n') return {};
    if (auto w = append.write_all(std::string_view("\n")); !w) return std::unexpected(io_error(w.error()));
    return {};
}

}  // namespace

// Pads to at least four digits: 7 becomes "0007.jsonl", while 12345 stays as it is.
fs::path segment_path(const fs::path& folder, std::uint64_t number) {
    std::string name = std::to_string(number);
    if (name.size() < 4) name.insert(0, 4 - name.size(), '0');
    return folder / (name + std::string(kSuffix));
}

// Returns paths, highest number first, built again from the parsed numbers. "7.jsonl" and
// "0007.jsonl" therefore make one entry, the padded one. A folder that cannot be listed gives an
// empty list.
std::vector<fs::path> segment_numbers(const fs::path& folder) {
    std::set<std::uint32_t, std::greater<>> numbers;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec))
        if (auto n = segment_number(it->path().filename().native())) numbers.insert(*n);
    std::vector<fs::path> out;
    out.reserve(numbers.size());
    for (auto n : numbers) out.push_back(segment_path(folder, n));
    return out;
}

// Without a current file there is nothing to rotate, and that is a success.
std::expected<void, AppError> rotate(const fs::path& folder) {
    const fs::path current = folder / CURRENT_FILE;
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(current, ec))) return {};

    // The first segment is 1; with 0003 and 0002 present the next is 4.
    std::uint64_t next = 1;
    if (auto segments = segment_numbers(folder); !segments.empty())
        if (auto n = parse_u32(segments.front().stem().native())) next = std::uint64_t{*n} + 1;
    if (auto r = syncsafe::rename(current, segment_path(folder, next)); !r) return std::unexpected(io_error(r.error()));

    // Listed again so that the segment just made counts towards the number kept. A segment that
    // cannot be deleted is only logged, and the next rotation tries it again.
    const auto segments = segment_numbers(folder);
    for (std::size_t i = KEEP_SEGMENTS; i < segments.size(); ++i)
        if (auto r = syncsafe::remove_file(segments[i]); !r)
            logging::warn(kTarget, "jsonl store: pruning {} failed: {}", segments[i].string(), r.error().message());
    return {};
}

// The text must hold no line break, or it would be read back as several records. An error from the
// rotation comes after the record was written, so a caller that retries would add it twice.
std::expected<void, AppError> append_line(const fs::path& folder, std::string_view compact_json) {
    if (auto r = syncsafe::create_dir_all(folder); !r) return std::unexpected(io_error(r.error()));
    const fs::path current = folder / CURRENT_FILE;
    auto file = syncsafe::open_append(current);
    if (!file) return std::unexpected(io_error(file.error()));

    auto size = file_size(file->fd());
    if (!size) return std::unexpected(errno_error(errno));
    if (*size > 0)
        if (auto r = end_torn_line(current, *file, *size); !r) return r;

    // The record and its line end go out in one call, not as two separate writes.
    std::string line;
    line.reserve(compact_json.size() + 1);
    line.append(compact_json).push_back('\n');
    if (auto w = file->write_all(line); !w) return std::unexpected(io_error(w.error()));

    // Measured again to include the new record. If that fails, the append still succeeds and a
    // later one can rotate.
    size = file_size(file->fd());
    if (!size || *size < ROTATE_AT_BYTES) return {};
    (void)file->close();
    return rotate(folder);
}

// Stops once take has returned true for the wanted number of lines; refused lines do not count.
// The view passed to take points into a buffer that lasts only while its file is being read.
void visit_lines_newest_first(const fs::path& folder, std::size_t wanted, const std::function<bool(std::string_view)>& take) {
    // The count is compared after it is raised, so a wanted of 0 would not stop at the first line.
    if (wanted == 0) return;
    std::vector<fs::path> files{folder / CURRENT_FILE};
    for (auto& s : segment_numbers(folder)) files.push_back(std::move(s));

    std::size_t accepted = 0;
    for (const auto& path : files) {
        // Read as bytes: a line cut inside a character (a torn write) is skipped alone, and the records
        // around it and appended after it still count.
        auto text = syncsafe::read(path);
        if (!text) continue;
        std::string_view rest(*text);
        // A last line without its line end still counts.
        if (rest.ends_with('\n')) rest.remove_suffix(1);
        else if (rest.empty()) continue;
        while (true) {
            const auto nl = rest.rfind('\n');
            std::string_view line = nl == std::string_view::npos ? rest : rest.substr(nl + 1);
            if (line.ends_with('\r')) line.remove_suffix(1);
            // Bytes that are not valid UTF-8 never reach take. A blank line does, as an empty
            // view.
            if (text::valid_utf8(line) && take(line) && ++accepted == wanted) return;
            if (nl == std::string_view::npos) break;
            rest = rest.substr(0, nl);
        }
    }
}

}  // namespace app_core::commands::jsonl_store
