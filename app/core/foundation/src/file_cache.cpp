/*
 * A process-wide cache of parsed files, keyed by path, and the tags and contacts stores built on
 * it. An entry answers only while the file stamp and the requested type both match the ones it was
 * stored with; otherwise the caller has to load again. One mutex guards the map and is held just
 * for the map operation. Values are shared and const, so a reader keeps its copy of the pointer
 * after the entry is replaced or erased.
 */
#include "app_core/file_cache.hpp"

#include <sys/stat.h>

#include <map>
#include <mutex>

namespace app_core::file_cache {
namespace {

struct Entry {
    std::optional<syncsafe::FileStamp> stamp;
    // The value is held as void, so this is the only record of what it really points to.
    std::type_index type;
    std::shared_ptr<const void> value;
};

// Paths compare component by component, so "a//b" and "a/b" share an entry.
struct Cache {
    std::mutex mutex;
    std::map<fs::path, Entry> entries;
};

Cache& cache() {
    static Cache c;
    return c;
}

}  // namespace

void invalidate(const fs::path& path) {
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    c.entries.erase(path);
}

namespace detail {

std::shared_ptr<const void> lookup(const fs::path& path, const std::optional<syncsafe::FileStamp>& stamp, std::type_index type) {
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    auto it = c.entries.find(path);
    // Two empty stamps compare equal, so a value stored without a stamp is found again while the
    // caller still has none. The type test keeps a caller from casting the void pointer to a type
    // it was not stored as.
    if (it == c.entries.end() || it->second.stamp != stamp || it->second.type != type) return nullptr;
    return it->second.value;
}

void insert(const fs::path& path, const std::optional<syncsafe::FileStamp>& stamp, std::type_index type, std::shared_ptr<const void> value) {
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    // A path has one entry, so storing it under another type or stamp replaces the earlier value.
    c.entries.insert_or_assign(path, Entry{stamp, type, std::move(value)});
}

bool is_regular_file(const fs::path& path) {
    std::error_code ec;
    // The error-code form of status doesn't throw: a path that can't be examined counts as not a
    // regular file. Links are followed.
    return fs::is_regular_file(fs::status(path, ec));
}

}  // namespace detail

std::expected<syncsafe::StoreLock, AppError> lock_store(const fs::path& path) {
    auto held = syncsafe::lock_store(path);
    // The message names the lock file, not the store, since that is what could not be locked.
    if (!held) return std::unexpected(AppError::io("lock " + syncsafe::lock_path(path).string() + ": " + held.error().message()));
    return std::move(*held);
}

std::expected<records::TagsFile, AppError> load_tags(const fs::path& profile) {
    return get_or_load<records::TagsFile>(profile / "tags.json", "tags.json");
}
std::expected<Locked<records::TagsFile>, AppError> load_tags_locked(const fs::path& profile) {
    return load_locked<records::TagsFile>(profile / "tags.json", "tags.json");
}
std::expected<void, AppError> save_tags(const fs::path& profile, const records::TagsFile& tags) {
    return save(profile / "tags.json", tags);
}
std::expected<records::ContactsFile, AppError> load_contacts(const fs::path& profile) {
    return get_or_load<records::ContactsFile>(profile / "contacts.json", "contacts.json");
}
std::expected<Locked<records::ContactsFile>, AppError> load_contacts_locked(const fs::path& profile) {
    return load_locked<records::ContactsFile>(profile / "contacts.json", "contacts.json");
}
std::expected<void, AppError> save_contacts(const fs::path& profile, const records::ContactsFile& contacts) {
    return save(profile / "contacts.json", contacts);
}

}  // namespace app_core::file_cache
