#include "app_core/commands/calendar/recurrence.hpp"

#include <date/date.h>

#include <algorithm>
#include <limits>
#include <string>

#include "checked.hpp"
#include "expansion.hpp"

namespace app_core::commands::calendar {
namespace {

constexpr std::int64_t DAY = 86400;
constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();

enum class Step { Continue, Stop };

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Given that silent(from) holds and that, from there on, silent holds up to some period and never
// after it: that last period within [from, last].
template <class Silent>
std::int64_t last_silent_period(std::int64_t from, std::int64_t last, const Silent& silent) {
    while (from < last) {
        const std::int64_t mid = from + (last - from + 1) / 2;
        if (silent(mid))
            from = mid;
        else
            last = mid - 1;
    }
    return from;
}

// The DTSTART's civil fields, taken from its raw text.
struct CivilStart {
    std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool date_only = false;
    bool utc = false;
};

std::optional<CivilStart> take_apart(std::string_view raw_value, std::string_view params) {
    const std::string_view v = trim_value(raw_value);
    CivilStart s;
    std::optional<std::int64_t> y, mo, d, h = 0, mi = 0, sec = 0;
    if (v.size() == 8) {
        s.date_only = true;
    } else if (v.size() > 14 && v[8] == 'T') {
        h = read_integer(v.substr(9, 2)), mi = read_integer(v.substr(11, 2)), sec = read_integer(v.substr(13, 2));
    } else {
        return std::nullopt;
    }
    y = read_integer(v.substr(0, 4)), mo = read_integer(v.substr(4, 2)), d = read_integer(v.substr(6, 2));
    if (!y || !mo || !d || !h || !mi || !sec) return std::nullopt;
    s.year = *y, s.month = *mo, s.day = *d, s.hour = *h, s.minute = *mi, s.second = *sec;
    s.utc = v.back() == 'Z' || params.find("TZID=UTC") != std::string_view::npos;
    return s;
}

struct RecurrenceRule {
    std::optional<std::string_view> freq;
    std::int64_t interval = 1;
    std::optional<std::int64_t> count;
    std::optional<std::int64_t> until;
    std::vector<int> byday;
};

RecurrenceRule read_rule(std::string_view rrule, std::string_view dtstart_params, const ZoneTable& zones) {
    RecurrenceRule rule;
    for (std::size_t pos = 0; pos <= rrule.size();) {
        std::size_t end = rrule.find(';', pos);
        if (end == std::string_view::npos) end = rrule.size();
        const std::string_view part = rrule.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t eq = part.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = part.substr(0, eq), value = part.substr(eq + 1);
        if (key == "FREQ") {
            rule.freq = value;
        } else if (key == "INTERVAL") {
            rule.interval = std::max<std::int64_t>(read_integer(value).value_or(1), 1);
        } else if (key == "COUNT") {
            rule.count = read_integer(value);
        } else if (key == "UNTIL") {
            rule.until = parse_ics_datetime(value, dtstart_params, zones);
        } else if (key == "BYDAY") {
            rule.byday.clear();
            for (std::size_t p = 0; p <= value.size();) {
                std::size_t e = value.find(',', p);
                if (e == std::string_view::npos) e = value.size();
                if (auto item = parse_byday(value.substr(p, e - p))) rule.byday.push_back(item->second);
                p = e + 1;
            }
        }
    }
    return rule;
}

// The year of an occurrence is written with four characters ("-999" to "9999") before it is read back.
constexpr std::int64_t MIN_YEAR = -999, MAX_YEAR = 9999;
const std::int64_t FIRST_DAY = *days_from_civil(MIN_YEAR, 1, 1);
const std::int64_t LAST_DAY = *days_from_civil(MAX_YEAR, 12, 31);

class Expansion {
public:
    Expansion(const records::CalendarEvent& base, const CivilStart& start, PropertyZone zone, const RecurrenceRule& rule,
              std::vector<std::int64_t> exdates, std::int64_t now, std::int64_t horizon, ParsedFeed& out, bool skip_ahead)
        : base_(base), start_(start), zone_(zone), rule_(rule), exdates_(std::move(exdates)), out_(out), skip_ahead_(skip_ahead) {
        std::sort(exdates_.begin(), exdates_.end());
        window_start_ = checked::sub(now, DAY).value_or(I64_MIN);
        window_end_ = horizon;
        duration_ = std::max<std::int64_t>(checked::sub(base.end_unix_seconds, base.start_unix_seconds).value_or(0), 0);
        time_of_day_ = start.hour * 3600 + start.minute * 60 + start.second;
        spread_ = start.date_only || start.utc ? 0 : MAX_ZONE_OFFSET_SECONDS;
    }

    void daily() {
        const std::int64_t d0 = *days_from_civil(start_.year, start_.month, start_.day);
        auto day_of = [&](std::int64_t k) -> std::optional<std::int64_t> {
            const auto steps = checked::mul(k, rule_.interval);
            return steps ? checked::add(d0, *steps) : std::nullopt;
        };
        auto silent = [&](std::int64_t k) {
            const auto day = day_of(k);
            return day && passes_silently(*day);
        };
        // The expansion starts at the first day that can reach the window and the bound counts from
        // there, so a series begun years ago still shows. Each day before it would only have counted
        // towards COUNT, so the counter starts at their number.
        const std::int64_t first = first_day_period_reaching_window(d0);
        if (first > 0) {
            const auto day = day_of(first);
            if (!day || *day > LAST_DAY) return;  // past every day an occurrence can be written on
            counter_ = first;
        }
        const std::int64_t end = first + MAX_RECURRENCE_PERIODS;
        for (std::int64_t k = first; k < end; ++k) {
            if (skip_ahead_ && silent(k)) {
                if (skip_silent_run(k, 1, silent, end - 1) == Step::Stop) return;
                continue;
            }
            if (emit_day(day_of(k)) == Step::Stop) return;
        }
    }

    void weekly() {
        const std::int64_t d0 = *days_from_civil(start_.year, start_.month, start_.day);
        std::vector<int> weekdays = rule_.byday;
        if (weekdays.empty()) weekdays.push_back(weekday_of(d0));
        std::sort(weekdays.begin(), weekdays.end());
        weekdays.erase(std::unique(weekdays.begin(), weekdays.end()), weekdays.end());
        const std::int64_t week0 = d0 - weekday_of(d0);
        const auto step = checked::mul(7, rule_.interval);
        const auto ahead = checked::sub(window_end_, base_.start_unix_seconds);
        const std::int64_t q = ahead ? *ahead / DAY : (window_end_ < 0 ? I64_MIN / DAY : I64_MAX / DAY);
        const std::int64_t limit = checked::add(d0 + 7, q).value_or(q < 0 ? I64_MIN : I64_MAX);
        // The Sunday of week k; none (past every limit) when it cannot be formed.
        auto week_of = [&](std::int64_t k) -> std::optional<std::int64_t> {
            if (k == 0) return week0;
            const auto steps = step ? checked::mul(k, *step) : std::nullopt;
            return steps ? checked::add(week0, *steps) : std::nullopt;
        };
        auto silent = [&](std::int64_t k) {
            const auto week = week_of(k);
            return week && *week <= limit && passes_silently(*week + weekdays.front()) && passes_silently(*week + weekdays.back());
        };
        for (std::int64_t k = 0; k < MAX_RECURRENCE_PERIODS; ++k) {
            const auto week = week_of(k);
            if (!week || *week > limit) return;
            if (skip_ahead_ && silent(k)) {
                if (skip_silent_run(k, static_cast<std::int64_t>(weekdays.size()), silent) == Step::Stop) return;
                continue;
            }
            for (int w : weekdays)
                if (emit_day(*week + w) == Step::Stop) return;
        }
    }

    void monthly() {
        const std::int64_t dom = start_.day;
        auto month_of = [&](std::int64_t k) -> std::optional<std::int64_t> {
            const auto steps = checked::mul(k, rule_.interval);
            const auto base_month = checked::mul(12, start_.year);
            const auto sum = steps && base_month ? checked::add(*steps, *base_month) : std::nullopt;
            return sum ? checked::add(*sum, start_.month - 1) : std::nullopt;
        };
        auto holds_day = [&](std::int64_t m) { return dom <= month_length(floor_div(m, 12), m - 12 * floor_div(m, 12) + 1); };
        // A month without the day stands for its 1st: it lies between its neighbours' candidates, so the
        // silent periods still form one run.
        auto silent = [&](std::int64_t k) {
            const auto m = month_of(k);
            if (!m) return false;
            const auto day = days_from_civil(floor_div(*m, 12), *m - 12 * floor_div(*m, 12) + 1, holds_day(*m) ? dom : 1);
            return day && passes_silently(*day);
        };
        // The candidates of periods first to last: the months that have the day.
        auto counted = [&](std::int64_t first, std::int64_t last) {
            std::int64_t n = 0;
            for (std::int64_t k = first; k <= last; ++k)
                if (const auto m = month_of(k); m && holds_day(*m)) ++n;
            return n;
        };
        for (std::int64_t k = 0; k < MAX_RECURRENCE_PERIODS; ++k) {
            const auto m = month_of(k);
            if (!m) continue;
            const std::int64_t year = floor_div(*m, 12), month = *m - 12 * year + 1;
            if (skip_ahead_ && silent(k)) {
                if (skip_silent_run_counting(k, silent, MAX_RECURRENCE_PERIODS - 1, counted) == Step::Stop) return;
                continue;
            }
            if (dom > month_length(year, month)) {
                // A month too short for the day counts for nothing, but ends the loop once past the window.
                if (!ends_before_window_end(CivilDate{year, month, 1})) {
                    const auto first = occurrence_instant(CivilDate{year, month, 1});
                    if (first && *first > window_end_) return;
                }
                continue;
            }
            if (emit_occurrence(CivilDate{year, month, dom}) == Step::Stop) return;
        }
    }

private:
    // The first k whose day d0 + k x interval can hold an occurrence ending at or after the window's
    // start, allowing for any zone offset: the days before it all end before the window. Computed, so
    // it costs the same however long ago the series began.
    std::int64_t first_day_period_reaching_window(std::int64_t d0) const {
        const __int128 latest_end_of_first = static_cast<__int128>(d0) * DAY + time_of_day_ + spread_ + duration_;
        const __int128 need = static_cast<__int128>(window_start_) - latest_end_of_first;
        if (need <= 0) return 0;
        const __int128 step = static_cast<__int128>(rule_.interval) * DAY;
        const __int128 k = (need + step - 1) / step;
        return k > I64_MAX ? I64_MAX : static_cast<std::int64_t>(k);
    }

    // Whether the candidate on that date, if it exists, lies at or before the window's end for any zone
    // offset: decided without looking the zone up.
    bool ends_before_window_end(const CivilDate& date) const {
        const auto local = start_.date_only ? civil_to_unix(date.year, date.month, date.day, 0, 0, 0)
                                            : civil_to_unix(date.year, date.month, date.day, start_.hour, start_.minute, start_.second);
        const auto latest = local ? checked::add(*local, spread_) : std::nullopt;
        return latest && *latest <= window_end_;
    }

    // The DTSTART's wall-clock time on that date, read in the DTSTART's zone (midnight UTC for a date).
    std::optional<std::int64_t> occurrence_instant(const CivilDate& date) const {
        if (date.year < MIN_YEAR || date.year > MAX_YEAR) return std::nullopt;
        if (start_.date_only) return civil_to_unix(date.year, date.month, date.day, 0, 0, 0);
        const auto local = civil_to_unix(date.year, date.month, date.day, start_.hour, start_.minute, start_.second);
        if (!local || start_.utc) return local;
        return zone_.to_instant(*local, date.year);
    }

    Step emit_day(std::optional<std::int64_t> day) {
        const auto date = day ? civil_from_days(*day) : std::nullopt;
        return date ? emit_occurrence(*date) : Step::Continue;
    }

    Step emit_occurrence(const CivilDate& date) {
        const auto t = occurrence_instant(date);
        if (!t || *t < base_.start_unix_seconds) return Step::Continue;
        if (rule_.until && *t > *rule_.until) return Step::Stop;
        if (*t > window_end_) return Step::Stop;
        if (rule_.count && ++counter_ > *rule_.count) return Step::Stop;
        const auto end = checked::add(*t, duration_);
        if (!end) return Step::Continue;
        if (*end < window_start_) return Step::Continue;
        if (std::binary_search(exdates_.begin(), exdates_.end(), *t)) return Step::Continue;
        records::CalendarEvent occurrence = base_;
        occurrence.start_unix_seconds = *t;
        occurrence.end_unix_seconds = *end;
        occurrence.id = event_id(base_.subscription_id, base_.uid + "@" + std::to_string(*t));
        return out_.append(std::move(occurrence)) ? Step::Continue : Step::Stop;
    }

    // True when the candidate on that day is sure to pass the start, UNTIL and window-end tests and
    // then to end before the window: all it does is grow the counter. Decided from the local time
    // alone, allowing for any zone offset.
    bool passes_silently(std::int64_t day) const {
        if (day < FIRST_DAY || day > LAST_DAY) return false;
        const std::int64_t local = day * DAY + time_of_day_;
        const std::int64_t earliest = local - spread_, latest = local + spread_;
        if (earliest < base_.start_unix_seconds) return false;
        if (rule_.until && latest > *rule_.until) return false;
        if (latest > window_end_) return false;
        const auto latest_end = checked::add(latest, duration_);
        return latest_end && *latest_end < window_start_;
    }

    // From period k, whose candidates all pass silently, to the last period of that run: the skipped
    // candidates only count.
    template <class Silent>
    Step skip_silent_run(std::int64_t& k, std::int64_t candidates_per_period, const Silent& silent,
                         std::int64_t last_period = MAX_RECURRENCE_PERIODS - 1) {
        return skip_silent_run_counting(k, silent, last_period,
                                        [&](std::int64_t first, std::int64_t last) { return (last - first + 1) * candidates_per_period; });
    }

    // The same, with the candidates of periods first to last given by `counted` (asked only under COUNT).
    template <class Silent, class Counted>
    Step skip_silent_run_counting(std::int64_t& k, const Silent& silent, std::int64_t last_period, const Counted& counted) {
        const std::int64_t last = last_silent_period(k, last_period, silent);
        const std::int64_t first = k;
        k = last;
        if (!rule_.count) return Step::Continue;
        counter_ += counted(first, last);
        return counter_ > *rule_.count ? Step::Stop : Step::Continue;
    }

    const records::CalendarEvent& base_;
    CivilStart start_;
    PropertyZone zone_;
    const RecurrenceRule& rule_;
    std::vector<std::int64_t> exdates_;
    ParsedFeed& out_;
    bool skip_ahead_;
    std::int64_t window_start_ = 0, window_end_ = 0, duration_ = 0, time_of_day_ = 0, spread_ = 0;
    std::int64_t counter_ = 0;
};

}  // namespace

std::optional<std::int64_t> days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
    const auto t = civil_to_unix(year, month, day, 0, 0, 0);
    if (!t) return std::nullopt;
    return *t / DAY;
}

std::optional<CivilDate> civil_from_days(std::int64_t day_number) {
    static const std::int64_t first = *days_from_civil(static_cast<int>(date::year::min()), 1, 1);
    static const std::int64_t last = *days_from_civil(static_cast<int>(date::year::max()), 12, 31);
    if (day_number < first || day_number > last) return std::nullopt;
    const date::year_month_day ymd{date::sys_days{date::days{static_cast<int>(day_number)}}};
    return CivilDate{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())};
}

void expand_recurrence_with(const records::CalendarEvent& base, std::string_view dtstart_value, std::string_view dtstart_params,
                            std::string_view rrule, const std::vector<std::int64_t>& exdates, const ZoneTable& zones,
                            std::int64_t now_unix_seconds, std::int64_t horizon_unix_seconds, ParsedFeed& out, bool skip_ahead) {
    const auto start = take_apart(dtstart_value, dtstart_params);
    const RecurrenceRule rule = read_rule(rrule, dtstart_params, zones);
    const bool expandable = rule.freq == "DAILY" || rule.freq == "WEEKLY" || rule.freq == "MONTHLY";
    if (!start || !expandable || !days_from_civil(start->year, start->month, start->day)) {
        out.append(base);
        return;
    }
    Expansion expansion(base, *start, PropertyZone::of(dtstart_params, zones), rule, exdates, now_unix_seconds,
                        horizon_unix_seconds, out, skip_ahead);
    if (rule.freq == "DAILY")
        expansion.daily();
    else if (rule.freq == "WEEKLY")
        expansion.weekly();
    else
        expansion.monthly();
}

void expand_recurrence(const records::CalendarEvent& base, std::string_view dtstart_value, std::string_view dtstart_params,
                       std::string_view rrule, const std::vector<std::int64_t>& exdates, const ZoneTable& zones,
                       std::int64_t now_unix_seconds, std::int64_t horizon_unix_seconds, ParsedFeed& out) {
    expand_recurrence_with(base, dtstart_value, dtstart_params, rrule, exdates, zones, now_unix_seconds, horizon_unix_seconds, out,
                           true);
}

}  // namespace app_core::commands::calendar
