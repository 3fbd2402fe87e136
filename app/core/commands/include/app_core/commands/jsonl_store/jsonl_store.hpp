#pragma once
// An append-only history: one compact JSON record per line in current.jsonl, rotated into numbered
// segments (0001.jsonl, ...) at 400 KiB, of which the four newest are kept. Pages are read newest
// first. The store keeps no state; callers that append concurrently serialise their appends.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/error.hpp"
#include "jsonrec/jsonrec.hpp"

namespace app_core::commands::jsonl_store {

namespace fs = std::filesystem;
using error::AppError;

inline constexpr std::uint64_t ROTATE_AT_BYTES = 409'600;
inline constexpr std::size_t KEEP_SEGMENTS = 4;
inline constexpr std::string_view CURRENT_FILE = "current.jsonl";

// "0007.jsonl": at least four digits.
fs::path segment_path(const fs::path& folder, std::uint64_t number);
// Segment paths, highest number first; an unlistable folder gives none.
std::vector<fs::path> segment_numbers(const fs::path& folder);
// current.jsonl becomes the next segment and segments beyond the four newest are deleted.
std::expected<void, AppError> rotate(const fs::path& folder);
// Appends one line (the compact record without its line end) and rotates at the threshold.
std::expected<void, AppError> append_line(const fs::path& folder, std::string_view compact_json);
// Offers lines newest first (current.jsonl, then the segments) to `take`, which answers whether the
// line was a record; stops once `take` has accepted `wanted` records. Unreadable files are skipped.
void visit_lines_newest_first(const fs::path& folder, std::size_t wanted, const std::function<bool(std::string_view)>& take);

template <class T>
std::expected<void, AppError> append(const fs::path& folder, const T& record) {
    auto line = jsonrec::write_compact(record);
    if (!line) return std::unexpected(AppError::io(line.error()));
    return append_line(folder, *line);
}

// At most `limit` records, newest first, after dropping the `skip` newest; undecodable lines are skipped.
template <class T>
std::vector<T> read_page(const fs::path& folder, std::size_t limit, std::size_t skip) {
    std::vector<T> out;
    if (limit == 0) return out;
    const std::size_t wanted = skip > SIZE_MAX - limit ? SIZE_MAX : limit + skip;
    visit_lines_newest_first(folder, wanted, [&](std::string_view line) {
        auto record = jsonrec::read_bytes<T>(line);
        if (!record) return false;
        if (skip > 0)
            --skip;
        else
            out.push_back(std::move(*record));
        return true;
    });
    return out;
}

}  // namespace app_core::commands::jsonl_store
