#pragma once
// An ICS feed the user subscribed to, as the vault plaintext keeps it.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jsonrec/codec.hpp"

namespace records {

namespace state {

// The colour a subscription without `color_hex` takes: "#5BA3D0".
std::string default_color_hex();

}  // namespace state

struct CalendarSubscription {
    std::string id;
    std::string name;
    std::string url;
    bool enabled = true;
    std::string color_hex = state::default_color_hex();
    std::optional<std::string> tag_id;
    std::vector<std::string> dismissed_event_uids;

    bool operator==(const CalendarSubscription&) const = default;
    // The plaintext's `calendar_subscriptions` list.
    static std::expected<std::vector<CalendarSubscription>, std::string> deserialize(std::string_view bytes);
};

// One step of the plaintext's compact writer: appends the member `calendar_subscriptions` with its list
// to the object being written.
void write_calendar_subscriptions(jsonrec::Writer& w, const std::vector<CalendarSubscription>& subscriptions);

}  // namespace records

template <>
struct jsonrec::Record<records::CalendarSubscription> {
    using T = records::CalendarSubscription;
    static constexpr std::string_view name = "struct CalendarSubscription";
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), field("name", &T::name), field("url", &T::url),
        field("enabled", &T::enabled).with_default(+[] { return true; }),
        field("color_hex", &T::color_hex).with_default(&records::state::default_color_hex),
        field("tag_id", &T::tag_id).with_default(), field("dismissed_event_uids", &T::dismissed_event_uids).with_default());
};
