#pragma once
// Parsed copies of the profile's small JSON stores (tags.json, contacts.json, prompts.json), kept
// for the life of the process and trusted while the file on disk is unchanged. The program's own
// savers drop the entry after each write.
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

#include "app_core/error.hpp"
#include "jsonrec/jsonrec.hpp"
#include "records/contacts.hpp"
#include "records/tags.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::commands::file_cache {

namespace fs = std::filesystem;
using error::AppError;

// What identifies one version of a file: its last-write time, and also its size and inode, since a
// rewrite within one timestamp tick leaves the time unchanged.
struct FileStamp {
    std::int64_t mtime_ns = 0;
    std::uint64_t size = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
    bool operator==(const FileStamp&) const = default;
};

// None when the file's metadata cannot be read (a missing file).
std::optional<FileStamp> stamp_of(const fs::path& path);

// Removes the path's entry, if any.
void invalidate(const fs::path& path);

namespace detail {
std::shared_ptr<const void> lookup(const fs::path& path, const std::optional<FileStamp>& stamp, std::type_index type);
void insert(const fs::path& path, const std::optional<FileStamp>& stamp, std::type_index type, std::shared_ptr<const void> value);
bool is_regular_file(const fs::path& path);
}  // namespace detail

// A copy of the record in the file at `path`: the record's empty default when the file is missing
// or not a regular file, `Io` when it cannot be read, `Config` "parse <file_name>: <reader's text>"
// when it does not parse. Failures are not cached.
template <class T>
std::expected<T, AppError> get_or_load(const fs::path& path, std::string_view file_name) {
    const auto stamp = stamp_of(path);
    const std::type_index type(typeid(T));
    if (auto hit = detail::lookup(path, stamp, type)) return *static_cast<const T*>(hit.get());

    auto value = std::make_shared<T>();
    if (detail::is_regular_file(path)) {
        auto bytes = syncsafe::read(path);
        if (!bytes) return std::unexpected(AppError::io(bytes.error().message()));
        auto parsed = jsonrec::read_bytes<T>(*bytes);
        if (!parsed) return std::unexpected(AppError::config("parse " + std::string(file_name) + ": " + parsed.error()));
        *value = std::move(*parsed);
    }
    T copy = *value;
    detail::insert(path, stamp, type, std::move(value));
    return copy;
}

// Writes the record (indented) atomically and, only when that succeeded, drops the cached entry.
template <class T>
std::expected<void, AppError> save(const fs::path& path, const T& record) {
    auto text = jsonrec::write_pretty(record);
    if (!text) return std::unexpected(AppError::config(text.error()));
    if (auto w = syncsafe::write_atomic(path, *text); !w) return std::unexpected(AppError::io(w.error().message()));
    invalidate(path);
    return {};
}

// Held from the load to the save of every read-modify-write of tags.json (create, update, delete,
// use counts) or of contacts.json (an upsert, the contacts migration), so two edits at the same
// moment do not lose one of them. One mutex per store for the whole process; plain loads take none.
[[nodiscard]] std::unique_lock<std::mutex> lock_tags_store();
[[nodiscard]] std::unique_lock<std::mutex> lock_contacts_store();

// The profile's tags.json and contacts.json through the cache.
std::expected<records::TagsFile, AppError> load_tags(const fs::path& profile);
std::expected<void, AppError> save_tags(const fs::path& profile, const records::TagsFile& tags);
std::expected<records::ContactsFile, AppError> load_contacts(const fs::path& profile);
std::expected<void, AppError> save_contacts(const fs::path& profile, const records::ContactsFile& contacts);

}  // namespace app_core::commands::file_cache
