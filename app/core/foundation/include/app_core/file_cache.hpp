#pragma once
// Parsed copies of the profile's small JSON stores (tags.json, contacts.json, prompts.json), kept
// for the life of the process and trusted while the file on disk is unchanged. The program's own
// savers drop the entry after each write. An edit reads the file itself under the store's lock, which
// other processes on the profile take too, so it never builds on a copy older than the file.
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
#include "syncsafe/file_stamp.hpp"
#include "syncsafe/lock.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::file_cache {

namespace fs = std::filesystem;
using error::AppError;

// Removes the path's entry, if any.
void invalidate(const fs::path& path);

namespace detail {
std::shared_ptr<const void> lookup(const fs::path& path, const std::optional<syncsafe::FileStamp>& stamp, std::type_index type);
void insert(const fs::path& path, const std::optional<syncsafe::FileStamp>& stamp, std::type_index type, std::shared_ptr<const void> value);
bool is_regular_file(const fs::path& path);
}  // namespace detail

// The record in the file at `path`, read now: the record's empty default when the file is missing
// or not a regular file, `Io` when it cannot be read, `Config` "parse <file_name>: <reader's text>"
// when it does not parse.
template <class T>
std::expected<T, AppError> read_record(const fs::path& path, std::string_view file_name) {
    if (!detail::is_regular_file(path)) return T{};
    auto bytes = syncsafe::read(path);
    if (!bytes) return std::unexpected(AppError::io(bytes.error().message()));
    auto parsed = jsonrec::read_bytes<T>(*bytes);
    if (!parsed) return std::unexpected(AppError::config("parse " + std::string(file_name) + ": " + parsed.error()));
    return std::move(*parsed);
}

// A copy of the record as read_record gives it, from the cache while the file's stamp is the one
// it was read under. Failures are not cached.
template <class T>
std::expected<T, AppError> get_or_load(const fs::path& path, std::string_view file_name) {
    const auto stamp = syncsafe::stamp_of(path);
    const std::type_index type(typeid(T));
    if (auto hit = detail::lookup(path, stamp, type)) return *static_cast<const T*>(hit.get());

    auto value = read_record<T>(path, file_name);
    if (!value) return std::unexpected(value.error());
    auto kept = std::make_shared<T>(std::move(*value));
    T copy = *kept;
    detail::insert(path, stamp, type, std::move(kept));
    return copy;
}

// Waits for the store lock of the file at `path` (see syncsafe::lock_store); `Io` when it cannot be had.
std::expected<syncsafe::StoreLock, AppError> lock_store(const fs::path& path);

// A record read under its store's lock, for one read-modify-write: the lock is held until this goes.
template <class T>
struct Locked {
    syncsafe::StoreLock lock;
    T record;
};

// Takes the store lock of `path`, then reads the record as read_record does (never from the cache: a
// stamp can repeat when another process rewrites the file within one clock tick and reuses its inode).
template <class T>
std::expected<Locked<T>, AppError> load_locked(const fs::path& path, std::string_view file_name) {
    auto lock = lock_store(path);
    if (!lock) return std::unexpected(lock.error());
    auto record = read_record<T>(path, file_name);
    if (!record) return std::unexpected(record.error());
    return Locked<T>{std::move(*lock), std::move(*record)};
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

// The profile's tags.json and contacts.json through the cache, for reading.
std::expected<records::TagsFile, AppError> load_tags(const fs::path& profile);
std::expected<records::ContactsFile, AppError> load_contacts(const fs::path& profile);
// For every read-modify-write of tags.json (create, update, delete, use counts) or of contacts.json
// (an upsert, the contacts migration): the file under its store lock, held until the save is done,
// so two edits at the same moment, in this process or another, do not lose one of them.
std::expected<Locked<records::TagsFile>, AppError> load_tags_locked(const fs::path& profile);
std::expected<Locked<records::ContactsFile>, AppError> load_contacts_locked(const fs::path& profile);
std::expected<void, AppError> save_tags(const fs::path& profile, const records::TagsFile& tags);
std::expected<void, AppError> save_contacts(const fs::path& profile, const records::ContactsFile& contacts);

}  // namespace app_core::file_cache
