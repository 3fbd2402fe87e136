// The ICS feed reader: any bytes as a feed, read with a fixed clock and the refresh's 60-day window.
// Nothing may crash, overflow or run past the event cap; a feed read twice gives the same events.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app_core/commands/calendar/ics_parser.hpp"

namespace calendar = app_core::commands::calendar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const records::CalendarSubscription subscription = [] {
        records::CalendarSubscription s;
        s.id = "sub-1";
        s.name = "Calendar";
        s.url = "https://example.invalid/c.ics";
        return s;
    }();
    constexpr std::int64_t now = 1751328000;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto feed = calendar::parse_ics(text, subscription, now, now + 5'184'000);
    if (feed.events.size() > calendar::MAX_FEED_EVENTS) std::abort();
    if (size < 4096 && calendar::parse_ics(text, subscription, now, now + 5'184'000).events != feed.events) std::abort();
    return 0;
}
