#pragma once
// The user's tags (tags.json): listing, search, create, update, delete and assigning them to a
// session. Every read-modify-write holds the tags store lock from the load to the save. A tag's use
// count is the number of sessions carrying it (see sessions/session_tags.hpp).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/error.hpp"
#include "jsonrec/codec.hpp"
#include "records/tags.hpp"

namespace app_core::commands::library {

namespace fs = std::filesystem;
using error::AppError;

// The answer of delete_tag: how many sessions held the tag.
struct DeleteTagOutcome {
    std::uint64_t dangling_session_count = 0;
    bool operator==(const DeleteTagOutcome&) const = default;
};

// Most used first, then by lower-cased name (UTF-8 bytes, a prefix first); ties keep stored order.
void order_tags(std::vector<records::Tag>& tags);

std::expected<std::vector<records::Tag>, AppError> list_tags(const fs::path& profile);
// The ordered tags whose lower-cased name contains the lower-cased query (not trimmed; empty keeps all).
std::expected<std::vector<records::Tag>, AppError> search_tags(const fs::path& profile, std::string_view query);

// Config errors: "color must start with #", "invalid color hex: <colour>", "tag name is empty",
// "a tag named <name> already exists" (names equal ignoring the case of A to Z only).
std::expected<records::Tag, AppError> create_tag(const fs::path& profile, const records::CreateTagRequest& req);
// The same checks for the given fields, and "no tag with id <id>". tags.json is saved also when no
// field was given.
std::expected<records::Tag, AppError> update_tag(const fs::path& profile, const records::UpdateTagRequest& req);
// Refuses with "<n> session(s) reference this tag — pass force to detach and delete" while sessions
// hold the tag; with `force` it takes the tag off each of them first (the first failure ends the
// command and leaves the tag). The list is saved even when no tag had the id.
std::expected<DeleteTagOutcome, AppError> delete_tag(const fs::path& profile, std::string_view id, bool force);

// Stores the session's list as given (order and repeats kept) under the session's manifest lock,
// then counts the tags again. A tags.json that cannot be read fails it before anything is written;
// one that cannot be written after the manifest was fails it with the manifest stored, and the next
// reader of the counts or the start-up sweep counts again.
std::expected<void, AppError> assign_tags(const fs::path& profile, std::string_view session_id, const std::vector<std::string>& tag_ids);

}  // namespace app_core::commands::library

template <>
struct jsonrec::Record<app_core::commands::library::DeleteTagOutcome> {
    using T = app_core::commands::library::DeleteTagOutcome;
    static constexpr std::string_view name = "struct DeleteTagOutcome";
    static constexpr auto fields = std::make_tuple(field("dangling_session_count", &T::dangling_session_count));
};
