#pragma once
// The arguments of the listing commands: a history page's `limit` and `skip`.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <tuple>

#include "app_core/commands/common/registry.hpp"

namespace app_core::commands {

struct HistoryPage {
    std::size_t limit = 0;
    std::size_t skip = 0;
};

// The arguments of a history page: `limit` then `skip`, both required non-negative integers.
struct HistoryPageArgs {
    std::uint64_t limit = 0;
    std::uint64_t skip = 0;
    static constexpr auto arg_fields = std::make_tuple(jsonrec::field("limit", &HistoryPageArgs::limit), jsonrec::field("skip", &HistoryPageArgs::skip));
};

// The limit held to the store's page maximum and the skip passed on unchanged.
inline HistoryPage history_page(const HistoryPageArgs& args, std::size_t max) {
    return HistoryPage{static_cast<std::size_t>(std::min<std::uint64_t>(args.limit, max)), static_cast<std::size_t>(args.skip)};
}

}  // namespace app_core::commands
