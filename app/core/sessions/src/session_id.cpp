/*
 * Checks session ids and path nesting by text alone, without looking at the disk. An id cannot
 * contain a separator or start with a dot, which rules out "..".
 */
#include "app_core/sessions/session_id.hpp"

#include <algorithm>

namespace app_core::sessions {
namespace {

bool id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

}  // namespace

bool is_valid_session_id(std::string_view id) {
    return !id.empty() && id.size() <= 255 && id.front() != '.' && std::ranges::all_of(id, id_char);
}

// Compares whole components, so /a/bc is not below /a/b, and a path equal to the root is not below
// it either.
bool is_below(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p)
        if (p == path.end() || *p != *r) return false;
    return p != path.end();
}

}  // namespace app_core::sessions
