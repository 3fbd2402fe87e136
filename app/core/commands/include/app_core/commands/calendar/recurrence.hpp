#pragma once
// Expansion of a recurring event (FREQ DAILY, WEEKLY or MONTHLY with INTERVAL, COUNT, UNTIL, BYDAY
// and EXDATE) into the occurrences that reach the window from one day before now to the horizon. At
// most 2000 periods (days, weeks or months, each stepped by the interval) are examined, counted from
// DTSTART, whatever the rule says; all arithmetic is checked.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app_core/commands/calendar/ics_parser.hpp"
#include "app_core/commands/calendar/ics_values.hpp"
#include "records/calendar_event.hpp"

namespace app_core::commands::calendar {

inline constexpr std::int64_t MAX_RECURRENCE_PERIODS = 2000;

// Appends the occurrences of the base event, in ascending order, each a copy with its own start, end
// and id (`event_id` of the uid, "@" and the decimal start). A DTSTART that cannot be taken apart or a
// FREQ other than the three appends the base event once, unfiltered.
void expand_recurrence(const records::CalendarEvent& base, std::string_view dtstart_value, std::string_view dtstart_params,
                       std::string_view rrule, const std::vector<std::int64_t>& exdates, const ZoneTable& zones,
                       std::int64_t now_unix_seconds, std::int64_t horizon_unix_seconds, ParsedFeed& out);

struct CivilDate {
    std::int64_t year = 0, month = 0, day = 0;
    bool operator==(const CivilDate&) const = default;
};
// Days since 1970-01-01 of a date (a day past the month's end runs into the next month).
std::optional<std::int64_t> days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);
// The date of a day number; none beyond the calendar library's years.
std::optional<CivilDate> civil_from_days(std::int64_t day_number);

}  // namespace app_core::commands::calendar
