#include "syncsafe/confine.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace syncsafe {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinkHops = 40;

bool is_within(const fs::path& root, const fs::path& p) {
    auto r = root.begin();
    auto q = p.begin();
    for (; r != root.end(); ++r, ++q) {
        if (r->empty()) continue;  // a trailing separator
        if (q == p.end() || *r != *q) return false;
    }
    return true;
}

// Walks the path from the resolved folder, following each link it meets, and answers whether every
// step stays inside. A folder that cannot be resolved holds nothing to reach through a link.
bool links_stay_inside(const fs::path& dir, const fs::path& rel) {
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(dir, ec);
    if (ec) return true;
    fs::path cur = root;
    for (const auto& part : rel) {
        if (part.empty() || part == ".") continue;
        cur /= part;
        for (int hops = 0; fs::is_symlink(fs::symlink_status(cur, ec)); ++hops) {
            if (hops == kMaxLinkHops) return false;
            const fs::path target = fs::read_symlink(cur, ec);
            if (ec) return false;
            cur = fs::weakly_canonical(target.is_absolute() ? target : cur.parent_path() / target, ec);
            if (ec || !is_within(root, cur)) return false;
        }
    }
    return is_within(root, cur);
}

}  // namespace

Result<fs::path> confined_relative(std::string_view relative) {
    std::string text(relative);
    std::replace(text.begin(), text.end(), '\\', '/');
    fs::path rel(text);
    const bool escapes = rel.is_absolute() || rel.has_root_name() || rel.has_root_directory() ||
                         std::any_of(rel.begin(), rel.end(), [](const auto& part) { return part == ".."; });
    // A drive-letter path written on another system ("C:/...") is just as foreign here.
    const bool drive = text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]));
    if (escapes || drive) return std::unexpected(Error::other("path outside the folder: " + std::string(relative)));
    return rel;
}

Result<fs::path> confined_path(const fs::path& dir, std::string_view relative) {
    auto rel = confined_relative(relative);
    if (!rel) return rel;
    if (!links_stay_inside(dir, *rel))
        return std::unexpected(Error::other("path leads outside the folder through a link: " + std::string(relative)));
    return dir / *rel;
}

}  // namespace syncsafe
