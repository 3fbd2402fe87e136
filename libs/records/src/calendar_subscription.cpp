/*
 * Reads the subscription list, supplies the default colour and writes the list as a member of a
 * larger object.
 */
#include "records/calendar_subscription.hpp"

#include "jsonrec/jsonrec.hpp"

namespace records {

std::string state::default_color_hex() { return "#5BA3D0"; }

std::expected<std::vector<CalendarSubscription>, std::string> CalendarSubscription::deserialize(std::string_view bytes) {
    return jsonrec::read_bytes<std::vector<CalendarSubscription>>(bytes);
}

void write_calendar_subscriptions(jsonrec::Writer& w, const std::vector<CalendarSubscription>& subscriptions) {
    // The key comes first, so the writer must already be inside an open object.
    w.key("calendar_subscriptions");
    jsonrec::write_value(w, subscriptions);
}

}  // namespace records
