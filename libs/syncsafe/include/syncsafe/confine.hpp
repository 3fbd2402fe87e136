#pragma once
// Relative paths read from stored records are untrusted: before anything opens them they must name
// a place inside their folder, lexically and after links are followed.
#include <filesystem>
#include <string_view>

#include "syncsafe/error.hpp"

namespace syncsafe {

// `relative` as a path (backslashes taken as separators), judged by its text alone: refused with an
// `other` error when it is absolute, has a drive or root name or a ".." component.
Result<std::filesystem::path> confined_relative(std::string_view relative);

// `dir` joined with `relative` (backslashes taken as separators). Refused with an `other` error
// when `relative` is absolute, has a drive or root name, a ".." component, or passes through a
// link that leads outside `dir`.
Result<std::filesystem::path> confined_path(const std::filesystem::path& dir, std::string_view relative);

}  // namespace syncsafe
