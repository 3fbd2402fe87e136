#pragma once
// The `req` of session_meta_update: each field that is absent or null leaves the manifest's value.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jsonrec/codec.hpp"
#include "records/manifest_parts.hpp"

namespace records {

struct SessionMetaUpdate {
    std::string session_id;
    std::optional<std::string> title;  // an empty text is stored as an empty title
    std::optional<std::vector<std::string>> tag_ids;
    std::optional<std::vector<Attendee>> attendees;
    std::optional<std::int64_t> created_at_unix_seconds;
    bool operator==(const SessionMetaUpdate&) const = default;
};

}  // namespace records

template <>
struct jsonrec::Record<records::SessionMetaUpdate> {
    using T = records::SessionMetaUpdate;
    static constexpr std::string_view name = "struct SessionMetaUpdate";
    static constexpr auto fields =
        std::make_tuple(field("session_id", &T::session_id), field("title", &T::title), field("tag_ids", &T::tag_ids),
                        field("attendees", &T::attendees), field("created_at_unix_seconds", &T::created_at_unix_seconds));
};
