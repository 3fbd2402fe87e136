#pragma once
// Answers of the listing commands: a history page's `limit` and `skip`, and a listing answered as its
// writer's text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "app_core/commands/common/record_answer.hpp"
#include "app_core/commands/common/registry.hpp"

namespace app_core::commands {

struct HistoryPage {
    std::size_t limit = 0;
    std::size_t skip = 0;
};

// `limit` then `skip`, both required non-negative integers; the limit held to the store's page maximum
// and the skip passed on unchanged.
inline std::expected<HistoryPage, nlohmann::json> history_page(std::string_view command, const nlohmann::json& args, std::size_t max) {
    auto limit = required_arg<std::uint64_t>(command, args, "limit");
    if (!limit) return std::unexpected(limit.error());
    auto skip = required_arg<std::uint64_t>(command, args, "skip");
    if (!skip) return std::unexpected(skip.error());
    return HistoryPage{static_cast<std::size_t>(std::min<std::uint64_t>(*limit, max)), static_cast<std::size_t>(*skip)};
}

// A listing that cannot fail (a history page, the list of a file already loaded), answered as the
// writer's text like an operation's record.
template <class T>
Answer listing_answer(T listing) {
    return record_answer(std::expected<T, error::AppError>(std::move(listing)));
}

}  // namespace app_core::commands
