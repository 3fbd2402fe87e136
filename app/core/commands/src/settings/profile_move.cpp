// Probing, moving and switching the profile folder. Only bootstrap.json changes; the running
// process keeps its folder until the restart.
#include <fmt/format.h>

#include "app_core/commands/settings/settings.hpp"
#include "app_core/consent.hpp"
#include "app_core/paths.hpp"
#include "logging/log.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::commands::settings {
namespace {

constexpr std::string_view kTarget = "app_core::commands::settings";

fs::path canonical_or_same(const fs::path& p) {
    std::error_code ec;
    auto c = fs::canonical(p, ec);
    return ec ? p : c;
}

// Whether the path's metadata can be read (links followed).
bool metadata_readable(const fs::path& p) {
    std::error_code ec;
    (void)fs::status(p, ec);
    return !ec;
}

bool same_folder(const fs::path& a, const fs::path& b) { return canonical_or_same(a) == canonical_or_same(b); }

bool regular_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Whether `inner` lies within `outer` (both canonical), component by component.
bool is_inside(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == outer.end()) break;  // trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

// The nearest existing ancestor canonicalised, with the missing tail appended: where a folder that does
// not exist yet would land.
fs::path resolved_destination(const fs::path& p) {
    fs::path abs = fs::absolute(p).lexically_normal();
    fs::path tail;
    fs::path head = abs;
    while (!head.empty() && !metadata_readable(head)) {
        tail = head.filename() / tail;
        if (head == head.parent_path()) break;
        head = head.parent_path();
    }
    return (canonical_or_same(head) / tail).lexically_normal();
}

// Copies the tree; the first failure names the entry it stopped at ("copy failed: sessions/lnk: ...").
Result<> copy_entries(const fs::path& from, const fs::path& to) {
    auto fail = [](const fs::path& entry, const std::string& what) {
        return std::unexpected(AppError::io(entry.empty() ? "copy failed: " + what : fmt::format("copy failed: {}: {}", entry.string(), what)));
    };
    std::error_code ec;
    fs::recursive_directory_iterator it(from, fs::directory_options::none, ec);
    if (ec) return fail({}, ec.message());
    fs::path rel;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return fail(rel, ec.message());
        rel = it->path().lexically_relative(from);
        if (rel.empty() || *rel.begin() == "..") return fail({}, "prefix not found");
        const fs::path target = to / rel;
        // Plain folders, as `cp -r` makes them: flushing each new folder's parent would force the
        // file data copied so far to disk at every step and make the move several times slower.
        const fs::file_status own = it->symlink_status(ec);
        if (ec) return fail(rel, ec.message());
        if (fs::is_directory(own)) {
            if (fs::create_directories(target, ec); ec) return fail(rel, ec.message());
            continue;
        }
        if (fs::create_directories(target.parent_path(), ec); ec) return fail(rel, ec.message());
        // A link is copied as the link itself: following it could pull in what lies outside the profile.
        if (fs::is_symlink(own)) {
            if (fs::copy_symlink(it->path(), target, ec); ec) return fail(rel, ec.message());
            continue;
        }
        if (!fs::copy_file(it->path(), target, fs::copy_options::none, ec)) return fail(rel, ec.message());
    }
    if (ec) return fail(rel, ec.message());
    return {};
}

// The destination was empty before the copy: a failed copy takes out everything it made there (never
// following a link), so the folder is empty for a retry; the source is only ever read.
Result<> copy_tree(const fs::path& from, const fs::path& to) {
    auto copied = copy_entries(from, to);
    if (copied) return copied;
    std::error_code ec;
    for (fs::directory_iterator it(to, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code removed;
        fs::remove_all(it->path(), removed);
        if (removed) logging::warn(kTarget, "move profile: could not remove {} after the failed copy: {}", it->path().string(), removed.message());
    }
    return copied;
}

}  // namespace

std::expected<bool, std::error_code> dir_is_empty(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::unexpected(ec);
    return it == fs::directory_iterator();
}

Result<ProfileProbe> probe_profile_dir(const fs::path& current, std::string_view candidate) {
    const fs::path c = paths::expand_tilde(candidate);
    ProfileProbe probe;
    const bool there = metadata_readable(c);
    probe.is_current = there && same_folder(c, current);
    probe.has_profile = regular_file(c / "keys.vault.json") || regular_file(c / "settings.json");
    if (!there) {
        probe.empty = true;
        return probe;
    }
    auto empty = dir_is_empty(c);
    if (!empty) return std::unexpected(AppError::io(fmt::format("read {}: {}", c.string(), empty.error().message())));
    probe.empty = *empty;
    return probe;
}

Result<> move_profile(const fs::path& current, std::string_view destination, bool recording_active) {
    const fs::path d = paths::expand_tilde(destination);
    if (same_folder(d, current)) return std::unexpected(AppError::io("destination is the same as the current profile directory"));
    // Both refusals come before anything is created: a live recording keeps writing into the source,
    // and a destination inside the profile would be copied into itself.
    if (recording_active) return std::unexpected(AppError::config("a recording is in progress — stop it before moving the profile"));
    if (is_inside(resolved_destination(d), canonical_or_same(current)))
        return std::unexpected(AppError::io(
            fmt::format("destination {} is inside the current profile directory; choose a folder outside it", d.string())));
    if (!metadata_readable(d)) {
        if (auto r = syncsafe::create_dir_all(d); !r)
            return std::unexpected(AppError::io(fmt::format("create {}: {}", d.string(), r.error().message())));
    }
    auto empty = dir_is_empty(d);
    if (!empty) return std::unexpected(AppError::io(fmt::format("read {}: {}", d.string(), empty.error().message())));
    if (!*empty)
        return std::unexpected(AppError::io(fmt::format("destination {} is not empty; choose an empty folder", d.string())));
    if (auto r = copy_tree(current, d); !r) return r;
    if (auto r = consent::write_bootstrap(d); !r) return std::unexpected(AppError::io("update bootstrap: " + r.error().message()));
    return {};
}

Result<> switch_profile(const fs::path& current, std::string_view target, bool recording_active) {
    if (recording_active) return std::unexpected(AppError::config("a recording is in progress — stop it before switching profiles"));
    auto probe = probe_profile_dir(current, target);
    if (!probe) return std::unexpected(probe.error());
    if (probe->is_current) return std::unexpected(AppError::config("that is already the current profile directory"));
    return prepare_profile_dir(target);
}

}  // namespace app_core::commands::settings
