#pragma once
// The expansion with its skip-ahead made optional: without it every period is examined one by one,
// which is what the skip-ahead must reproduce (the tests compare the two).
#include "app_core/commands/calendar/recurrence.hpp"

namespace app_core::commands::calendar {

void expand_recurrence_with(const records::CalendarEvent& base, std::string_view dtstart_value, std::string_view dtstart_params,
                            std::string_view rrule, const std::vector<std::int64_t>& exdates, const ZoneTable& zones,
                            std::int64_t now_unix_seconds, std::int64_t horizon_unix_seconds, ParsedFeed& out, bool skip_ahead);

}  // namespace app_core::commands::calendar
