/*
 * Holds the date, number and time-zone arithmetic that the feed parser builds on.
 * parse_ics_datetime is the main path: it cuts the value into fields, civil_to_unix makes seconds
 * of them as if they were UTC, and PropertyZone subtracts the offset of the zone named in the
 * parameters. That offset comes from the feed's own ZoneRule if there is one, else from the system
 * database. Values that can't be read or would overflow come back as nullopt, so a bad feed costs
 * single values and not the whole parse.
 */
#include "app_core/commands/calendar/ics_values.hpp"

#include <date/date.h>
#include <date/tz.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "checked.hpp"
#include "text/unicode.hpp"

namespace app_core::commands::calendar {
namespace {

constexpr std::int64_t DAY = 86400;

// The remainder for a positive m, never negative: -1 % 7 is -1 in C++, here it is 6. Days before
// 1970 need this.
std::int64_t floor_mod(std::int64_t a, std::int64_t m) {
    const std::int64_t r = a % m;
    return r < 0 ? r + m : r;
}

// Days since 1970-01-01 of the first of the month, through the calendar library's era-based algorithm.
std::optional<std::int64_t> first_of_month(std::int64_t year, std::int64_t month) {
    // Checked before the cast to int, which could otherwise turn a huge year into a plausible one.
    // The month must already be within 1 to 12.
    if (year < static_cast<int>(date::year::min()) || year > static_cast<int>(date::year::max())) return std::nullopt;
    const date::year_month_day ymd{date::year{static_cast<int>(year)}, date::month{static_cast<unsigned>(month)}, date::day{1}};
    return date::sys_days{ymd}.time_since_epoch().count();
}

// The system's time-zone database, loaded once; none when the machine has none.
const date::tzdb* system_tzdb() {
    static const date::tzdb* const db = []() -> const date::tzdb* {
        try {
            return &date::get_tzdb();
        } catch (...) {
            // The failure is kept like a success: the static is initialised once, so loading isn't
            // tried again while the process runs.
            return nullptr;
        }
    }();
    return db;
}

// A zone of the database by its exact name. The name only selects from the loaded list; it never
// becomes a path.
const date::time_zone* system_zone(std::string_view name) {
    const date::tzdb* db = system_tzdb();
    if (db == nullptr) return nullptr;
    // The binary search relies on the library keeping its zones sorted by name.
    auto it = std::lower_bound(db->zones.begin(), db->zones.end(), name,
                               [](const date::time_zone& z, std::string_view n) { return z.name() < n; });
    return it != db->zones.end() && it->name() == name ? &*it : nullptr;
}

// Local times this far from 1970 lie beyond the calendar library's years.
constexpr std::int64_t SYSTEM_ZONE_LIMIT_SECONDS = std::int64_t{32000} * 366 * DAY;

}  // namespace

// The whole text must be a number with at most one sign; an empty text or a sign alone gives
// nullopt. "123" runs through -1, -12 and -123 and is negated at the end.
std::optional<std::int64_t> read_integer(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return std::nullopt;
    std::int64_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        // Accumulated negatively so that the most negative value is readable too.
        if (__builtin_mul_overflow(v, 10, &v) || __builtin_sub_overflow(v, c - '0', &v)) return std::nullopt;
    }
    // Negating the most negative value overflows, so 9223372036854775808 without a minus sign is
    // refused here.
    if (!negative && __builtin_sub_overflow(std::int64_t{0}, v, &v)) return std::nullopt;
    return v;
}

std::optional<std::int64_t> civil_to_unix(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                                          std::int64_t minute, std::int64_t second) {
    // The day is checked against 31 and not the month's length, so 30 February 2023 counts on to 2
    // March. Hour, minute and second have no range check either: hour 24 is the next midnight and
    // second 60 the next minute.
    if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    const auto first = first_of_month(year, month);
    if (!first) return std::nullopt;
    auto seconds = checked::mul(*first + (day - 1), DAY);
    for (auto [n, unit] : std::array{std::pair{hour, 3600}, std::pair{minute, 60}, std::pair{second, 1}}) {
        if (!seconds) break;
        const auto part = checked::mul(n, unit);
        seconds = part ? checked::add(*seconds, *part) : std::nullopt;
    }
    return seconds;
}

std::optional<std::int64_t> civil_to_unix(std::string_view year, std::string_view month, std::string_view day,
                                          std::string_view hour, std::string_view minute, std::string_view second) {
    const auto y = read_integer(year), mo = read_integer(month), d = read_integer(day);
    const auto h = read_integer(hour), mi = read_integer(minute), s = read_integer(second);
    // One unreadable field makes the whole time unreadable; nothing is replaced by zero.
    if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
    return civil_to_unix(*y, *mo, *d, *h, *mi, *s);
}

// 0 is Sunday, and day 0, 1 January 1970, was a Thursday, hence the 4. Day -1 gives (6 + 4) mod 7
// = 3, a Wednesday. The inner reduction keeps the addition from overflowing.
int weekday_of(std::int64_t day_number) { return static_cast<int>(floor_mod(floor_mod(day_number, 7) + 4, 7)); }

std::int64_t month_length(std::int64_t year, std::int64_t month) {
    switch (month) {
        case 1: case 3: case 5: case 7: case 8: case 10: case 12: return 31;
        case 2: return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 29 : 28;
        default: return 30;
    }
}

// The result is in local wall-clock seconds and not UTC, ready to be compared with the local time
// in offset_at.
std::optional<std::int64_t> transition_instant(std::int64_t year, const ZoneTransition& t) {
    std::optional<std::int64_t> day;
    if (t.ordinal >= 1) {
        const auto first = civil_to_unix(year, t.month, 1, 0, 0, 0);
        if (!first) return std::nullopt;
        const auto weeks = checked::mul(t.ordinal - 1, 7);
        // Steps from the first of the month to the wanted weekday, then on by whole weeks. For the
        // second Sunday of March 2024 the 1st is a Friday (5): 1 + (0 - 5 mod 7) = 3, plus 7 gives
        // the 10th.
        if (weeks) day = checked::add(1 + floor_mod(t.weekday - weekday_of(*first / DAY), 7), *weeks);
    } else {
        const std::int64_t n = month_length(year, t.month);
        const auto last = civil_to_unix(year, t.month, n, 0, 0, 0);
        if (!last) return std::nullopt;
        // Steps back from the month's last day. For the last Sunday of October 2024 the 31st is a
        // Thursday (4), so 31 - 4 gives the 27th.
        day = n - floor_mod(weekday_of(*last / DAY) - t.weekday, 7);
    }
    if (!day) return std::nullopt;
    const auto midnight = civil_to_unix(year, t.month, *day, 0, 0, 0);
    return midnight ? checked::add(*midnight, t.time_of_day_seconds) : std::nullopt;
}

// year must be the year of local, as both transitions are computed for that year alone. If a part
// of the rule is missing or a transition can't be computed, standard time applies.
std::int64_t ZoneRule::offset_at(std::int64_t year, std::int64_t local) const {
    if (daylight_offset_seconds && daylight_transition && standard_transition) {
        const auto s = transition_instant(year, *daylight_transition);
        const auto e = transition_instant(year, *standard_transition);
        if (s && e) {
            // When daylight time starts later in the year than it ends, as in the southern
            // hemisphere, it spans the new year: with a start in October and an end in April, both
            // January and December are daylight time. The start belongs to daylight time, the end
            // no longer does.
            const bool daylight = *s < *e ? (*s <= local && local < *e) : (local >= *s || local < *e);
            if (daylight) return *daylight_offset_seconds;
        }
    }
    return standard_offset_seconds;
}

std::optional<std::pair<std::int64_t, int>> parse_byday(std::string_view text) {
    // The order matters: the index is the weekday number that weekday_of uses, with Sunday as 0.
    static constexpr std::array<std::string_view, 7> DAYS{"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
    const std::string_view t = trim_value(text);
    if (t.size() < 2) return std::nullopt;
    const auto day = std::find(DAYS.begin(), DAYS.end(), t.substr(t.size() - 2));
    if (day == DAYS.end()) return std::nullopt;
    const std::string_view ordinal = t.substr(0, t.size() - 2);
    // "2SU" gives {2, 0} and "-1SU" gives {-1, 0}; a bare "SU" counts as the first one, {1, 0}.
    std::optional<std::int64_t> n = ordinal.empty() ? std::optional<std::int64_t>{1} : read_integer(ordinal);
    if (!n) return std::nullopt;
    return std::pair{*n, static_cast<int>(day - DAYS.begin())};
}

std::optional<std::string_view> tzid_param(std::string_view params) {
    for (std::size_t start = 0; start <= params.size();) {
        std::size_t end = params.find(';', start);
        if (end == std::string_view::npos) end = params.size();
        std::string_view piece = params.substr(start, end - start);
        if (piece.starts_with("TZID=")) {
            piece.remove_prefix(5);
            while (!piece.empty() && piece.front() == '"') piece.remove_prefix(1);
            while (!piece.empty() && piece.back() == '"') piece.remove_suffix(1);
            return piece;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// The result points into zones, which must outlive it. A zone defined by the feed goes before a
// system zone of the same name. With UTC, no TZID or an unknown name both pointers stay null, and
// to_instant returns the local time unchanged.
PropertyZone PropertyZone::of(std::string_view params, const ZoneTable& zones) {
    PropertyZone zone;
    if (params.find("TZID=UTC") != std::string_view::npos) return zone;
    if (const auto tzid = tzid_param(params)) {
        if (auto it = zones.find(*tzid); it != zones.end())
            zone.rule_ = &it->second;
        else
            zone.system_zone_ = system_zone(*tzid);
    }
    return zone;
}

std::optional<std::int64_t> PropertyZone::to_instant(std::int64_t local, std::int64_t year) const {
    // Local time is UTC plus the offset, so the offset is taken off: 09:00 at -18000 becomes 14:00
    // UTC.
    if (rule_ != nullptr) return checked::sub(local, rule_->offset_at(year, local));
    if (system_zone_ == nullptr) return local;
    if (local < -SYSTEM_ZONE_LIMIT_SECONDS || local > SYSTEM_ZONE_LIMIT_SECONDS) return std::nullopt;
    try {
        // In a gap and in an overlap alike, `first` is the offset in force before the change.
        const auto info = system_zone_->get_info(date::local_seconds{std::chrono::seconds{local}});
        return local - info.first.offset.count();
    } catch (...) {
        return local;  // the zone's data cannot be read: as for an unknown zone
    }
}

std::optional<std::int64_t> parse_ics_datetime(std::string_view value, std::string_view params, const ZoneTable& zones) {
    const std::string_view v = trim_value(value);
    // Eight characters are a bare date, taken as midnight UTC whatever zone the parameters name.
    if (v.size() == 8) return civil_to_unix(v.substr(0, 4), v.substr(4, 2), v.substr(6, 2), "0", "0", "0");
    if (v.size() < 15 || v[8] != 'T') return std::nullopt;
    const auto local = civil_to_unix(v.substr(0, 4), v.substr(4, 2), v.substr(6, 2), v.substr(9, 2), v.substr(11, 2), v.substr(13, 2));
    // A closing Z marks UTC, so the parameters are not consulted.
    if (!local || v.back() == 'Z') return local;
    // The dereference holds because civil_to_unix has already read the same four characters as a
    // number.
    return PropertyZone::of(params, zones).to_instant(*local, *read_integer(v.substr(0, 4)));
}

std::string_view trim_value(std::string_view value) {
    // Spares most values the Unicode trimming. A byte of 0x80 or more at either end may belong to
    // a wide space, so it takes the slow path, as do a blank and the controls from tab to CR.
    auto plain = [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != ' ' && (c < '\t' || c > '\r'); };
    if (value.empty() || (plain(value.front()) && plain(value.back()))) return value;
    return text::trim_white_space(value);
}

}  // namespace app_core::commands::calendar
