#pragma once
// The page a history command reads: `limit` then `skip`, both required non-negative integers, with the
// limit held to the store's page maximum and the skip passed on unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "app_core/commands/registry.hpp"

namespace app_core::commands {

struct HistoryPage {
    std::size_t limit = 0;
    std::size_t skip = 0;
};

inline std::expected<HistoryPage, nlohmann::json> history_page(std::string_view command, const nlohmann::json& args, std::size_t max) {
    auto limit = required_arg<std::uint64_t>(command, args, "limit");
    if (!limit) return std::unexpected(limit.error());
    auto skip = required_arg<std::uint64_t>(command, args, "skip");
    if (!skip) return std::unexpected(skip.error());
    return HistoryPage{static_cast<std::size_t>(std::min<std::uint64_t>(*limit, max)), static_cast<std::size_t>(*skip)};
}

}  // namespace app_core::commands
