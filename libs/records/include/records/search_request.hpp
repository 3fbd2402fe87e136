#pragma once
// The library search's request: a query of words and quoted phrases, narrowed by tags, contacts and
// creation dates. Every field may be left out; left out means the same as null.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jsonrec/codec.hpp"

namespace records {

// `req` of search_sessions.
struct SearchRequest {
    std::optional<std::string> query{};
    std::optional<std::vector<std::string>> tag_ids{};      // every one must be on the session
    std::optional<std::vector<std::string>> contact_ids{};  // every one must take part; [] still loads contacts.json
    std::optional<std::int64_t> date_from{};                // inclusive, Unix seconds
    std::optional<std::int64_t> date_to{};                  // inclusive, Unix seconds
    bool operator==(const SearchRequest&) const = default;
};

}  // namespace records

template <>
struct jsonrec::Record<records::SearchRequest> {
    using T = records::SearchRequest;
    static constexpr std::string_view name = "struct SearchRequest";
    static constexpr auto fields =
        std::make_tuple(field("query", &T::query), field("tag_ids", &T::tag_ids), field("contact_ids", &T::contact_ids),
                        field("date_from", &T::date_from), field("date_to", &T::date_to));
};
