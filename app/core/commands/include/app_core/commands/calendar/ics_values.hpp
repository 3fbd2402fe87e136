#pragma once
// The value layer of ICS feeds: numbers, dates, date-times, weekday items and time zones turned into
// Unix instants. Pure functions of their arguments; none fails: what cannot be read gives no result.
// Positions count bytes; weekdays run from Sunday (0) to Saturday (6).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace date {
class time_zone;
}

namespace app_core::commands::calendar {

// The yearly rule of a STANDARD or DAYLIGHT part: the change happens on the ordinal-th weekday of the
// month (0 or less: the last one) at the local time of day.
struct ZoneTransition {
    std::int64_t month = 0;
    std::int64_t ordinal = 0;
    int weekday = 0;
    std::int64_t time_of_day_seconds = 0;

    bool operator==(const ZoneTransition&) const = default;
};

// One VTIMEZONE of a feed: a standard offset and, optionally, a daylight offset with the two yearly
// transitions. Offsets are seconds east of UTC.
struct ZoneRule {
    std::int64_t standard_offset_seconds = 0;
    std::optional<ZoneTransition> standard_transition;
    std::optional<std::int64_t> daylight_offset_seconds;
    std::optional<ZoneTransition> daylight_transition;

    // The offset in force at a local instant (wall-clock time written as if it were UTC) of the year.
    // Transitions are compared on wall-clock time; without both of them it is the standard offset.
    std::int64_t offset_at(std::int64_t year, std::int64_t local) const;

    bool operator==(const ZoneRule&) const = default;
};

struct ZoneNameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
// The zones a feed declares, by exact TZID. Lives for one parse.
using ZoneTable = std::unordered_map<std::string, ZoneRule, ZoneNameHash, std::equal_to<>>;

// The integer rule: an optional "+" or "-" and one or more ASCII digits, nothing else, within 64 bits.
std::optional<std::int64_t> read_integer(std::string_view text);

// Unix seconds of a proleptic Gregorian date and time of day, read as UTC. Only month 1 to 12 and
// day 1 to 31 are checked: a day past the month's end runs into the next month, and hour, minute and
// second count as they are. A year outside the calendar library's range or an overflow gives none.
std::optional<std::int64_t> civil_to_unix(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                                          std::int64_t minute, std::int64_t second);
// The same with each field a slice of value text read by the integer rule.
std::optional<std::int64_t> civil_to_unix(std::string_view year, std::string_view month, std::string_view day,
                                          std::string_view hour, std::string_view minute, std::string_view second);

// The weekday of a day number (days since 1970-01-01, a Thursday).
int weekday_of(std::int64_t day_number);
// 28 to 31 by the Gregorian leap-year rule; 30 for a month outside 1 to 12.
std::int64_t month_length(std::int64_t year, std::int64_t month);

// The local instant (as if UTC) at which a transition happens in the year; none when the date it
// names cannot be formed (a month outside 1 to 12, a day above 31).
std::optional<std::int64_t> transition_instant(std::int64_t year, const ZoneTransition& transition);

// A BYDAY item such as "MO", "2TU" or "-1SU": (ordinal, weekday), the ordinal 1 when none is written.
std::optional<std::pair<std::int64_t, int>> parse_byday(std::string_view text);

// The value of the first "TZID=" parameter of a property's parameter text, double quotes removed at
// both ends.
std::optional<std::string_view> tzid_param(std::string_view params);

// The zone in which a property's local times are read, chosen from its parameter text: UTC for
// "TZID=UTC" anywhere, else the TZID's zone from the feed's table, else a zone of that name in the
// system's time-zone database, else UTC (floating times and unknown zones). The machine's own zone
// never plays a part.
class PropertyZone {
public:
    static PropertyZone of(std::string_view params, const ZoneTable& zones);
    // The instant of a local time of the year; a gap or an overlap of a system zone takes the offset in
    // force before the change. None only on overflow.
    std::optional<std::int64_t> to_instant(std::int64_t local, std::int64_t year) const;

private:
    const ZoneRule* rule_ = nullptr;
    const date::time_zone* system_zone_ = nullptr;
};

// The largest distance between a local time and its instant in any zone above (two-digit hours and
// minutes of an offset), for bounds that need no zone look-up.
inline constexpr std::int64_t MAX_ZONE_OFFSET_SECONDS = 99 * 3600 + 99 * 60;

// A DATE ("YYYYMMDD", midnight UTC whatever the parameters say) or DATE-TIME ("YYYYMMDDTHHMMSS",
// anything after the seconds ignored but a final "Z" for UTC) value, read in the zone its parameter
// text names.
std::optional<std::int64_t> parse_ics_datetime(std::string_view value, std::string_view params, const ZoneTable& zones);

// The value without White_Space characters at either end.
std::string_view trim_value(std::string_view value);

}  // namespace app_core::commands::calendar
