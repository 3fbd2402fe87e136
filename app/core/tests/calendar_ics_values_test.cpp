/*
 * Checks the value readers beneath the calendar parser: signed integers, civil dates to UTC
 * seconds, weekday items, date-time values with their zone parameter, and zones collected from a
 * feed. Input that cannot be read gives an empty optional, and the tests pin which odd forms are
 * accepted and which are not. A zone has a standard and a daylight offset with one yearly
 * transition each; a local time is read as if it were UTC and the offset is then subtracted.
 */
#include <gtest/gtest.h>

#include <limits>

#include "app_core/commands/calendar/ics_parser.hpp"
#include "app_core/commands/calendar/ics_values.hpp"

namespace {

using namespace app_core::commands::calendar;
using std::nullopt;
using I = std::optional<std::int64_t>;

constexpr std::int64_t HOUR = 3600;
constexpr std::int64_t JUL_10_0900 = 1752138000;  // 2025-07-10 09:00 read as UTC
constexpr std::int64_t JAN_10_0900 = 1736499600;

// Ordinal -1 asks for the last such weekday of the month, and weekday 0 is Sunday.
ZoneTransition last_sunday(std::int64_t month, std::int64_t time_of_day) { return {month, -1, 0, time_of_day}; }

// The zone of the feed example: +0100 from the last Sunday of October 03:00, +0200 from the last
// Sunday of March 02:00.
ZoneRule central_europe() { return {HOUR, last_sunday(10, 3 * HOUR), 2 * HOUR, last_sunday(3, 2 * HOUR)}; }

TEST(IcsValues, TheIntegerRule) {
    const std::int64_t max = std::numeric_limits<std::int64_t>::max(), min = std::numeric_limits<std::int64_t>::min();
    // One sign and ASCII digits are taken, with no spaces. The smallest 64-bit value must be read
    // although its positive counterpart does not fit, so negating a positive result would not do.
    const std::vector<std::pair<std::string_view, I>> cases{
        {"07", 7},   {"+7", 7},         {"-7", -7},          {"0", 0},
        {"", nullopt}, {"+", nullopt},  {"-", nullopt},      {"1a", nullopt},
        {" 1", nullopt}, {"1 ", nullopt}, {"+-1", nullopt},  {"\xD9\xA1", nullopt},  // an Arabic-Indic digit one
        {"9223372036854775807", max},   {"-9223372036854775808", min},
        {"9223372036854775808", nullopt}, {"-9223372036854775809", nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(read_integer(text), want) << text;
}

TEST(IcsValues, CivilToUnixChecksOnlyMonthAndDayRanges) {
    EXPECT_EQ(civil_to_unix(1970, 1, 1, 0, 0, 0), 0);
    EXPECT_EQ(civil_to_unix(1969, 12, 31, 0, 0, 0), -86400);
    // The day is checked against 1 to 31 and not against the month, so 30 February counts two days
    // past the 28th and lands on 2 March.
    EXPECT_EQ(civil_to_unix(2025, 2, 30, 0, 0, 0), 1740873600);  // 2 March 2025
    EXPECT_EQ(civil_to_unix(2025, 7, 10, 9, 0, 0), JUL_10_0900);
    // 33 hours are a day and nine hours, so 9 July becomes 10 July 09:00; on the next line -60
    // minutes take 10:00 back to 09:00.
    EXPECT_EQ(civil_to_unix(2025, 7, 9, 33, 0, 0), JUL_10_0900);  // hours count as they are
    EXPECT_EQ(civil_to_unix(2025, 7, 10, 10, -60, 0), JUL_10_0900);
    EXPECT_EQ(civil_to_unix(2025, 13, 1, 0, 0, 0), nullopt);
    EXPECT_EQ(civil_to_unix(2025, 0, 1, 0, 0, 0), nullopt);
    EXPECT_EQ(civil_to_unix(2025, 1, 0, 0, 0, 0), nullopt);
    EXPECT_EQ(civil_to_unix(2025, 1, 32, 0, 0, 0), nullopt);
    // Beyond the calendar's years and beyond 64 bits: unreadable, never an overflow.
    EXPECT_EQ(civil_to_unix(99999, 1, 1, 0, 0, 0), nullopt);
    EXPECT_EQ(civil_to_unix(std::numeric_limits<std::int64_t>::min(), 1, 1, 0, 0, 0), nullopt);
    EXPECT_EQ(civil_to_unix(2025, 1, 1, std::numeric_limits<std::int64_t>::max(), 0, 0), nullopt);
    EXPECT_EQ(civil_to_unix(2025, 1, 1, 0, 0, std::numeric_limits<std::int64_t>::max()), nullopt);
    EXPECT_EQ(civil_to_unix("2025", "07", "10", "09", "00", "00"), JUL_10_0900);
    // The text form reads each part by the integer rule, so single digits and a plus sign pass,
    // while the letter O in the next case does not.
    EXPECT_EQ(civil_to_unix("2025", "7", "10", "+9", "00", "00"), JUL_10_0900);
    EXPECT_EQ(civil_to_unix("2025", "O7", "10", "09", "00", "00"), nullopt);
}

TEST(IcsValues, WeekdaysFromSundayAndMonthLengths) {
    EXPECT_EQ(weekday_of(0), 4);                 // 1970-01-01, a Thursday
    EXPECT_EQ(weekday_of(-1), 3);
    EXPECT_EQ(weekday_of(*civil_to_unix(2025, 7, 6, 0, 0, 0) / 86400), 0);  // a Sunday
    EXPECT_EQ(month_length(2024, 2), 29);
    EXPECT_EQ(month_length(2025, 2), 28);
    EXPECT_EQ(month_length(1900, 2), 28);
    EXPECT_EQ(month_length(2000, 2), 29);
    EXPECT_EQ(month_length(2025, 4), 30);
    EXPECT_EQ(month_length(2025, 12), 31);
    // A month out of range gives 30 and no error, so this result cannot serve to check a month.
    EXPECT_EQ(month_length(2025, 13), 30);
}

TEST(IcsValues, DateValuesAreMidnightUtcWhateverTheirZone) {
    const ZoneTable zones{{"Central", central_europe()}};
    const std::int64_t midnight = *civil_to_unix(2025, 7, 10, 0, 0, 0);
    EXPECT_EQ(parse_ics_datetime("20250710", "", zones), midnight);
    EXPECT_EQ(parse_ics_datetime("20250710", "TZID=Central", zones), midnight);
    // A date has no time to shift: applying New York's offset would move midnight to 04:00 UTC,
    // and an all-day event with it.
    EXPECT_EQ(parse_ics_datetime(" 20250710\t", "VALUE=DATE;TZID=America/New_York", zones), midnight);
    EXPECT_EQ(parse_ics_datetime("20250711", "VALUE=DATE", zones), midnight + 86400);
}

TEST(IcsValues, EveryFormThatMeansUtcReadsAlike) {
    const ZoneTable zones{{"Central", central_europe()}};
    for (auto [value, params] : std::vector<std::pair<std::string_view, std::string_view>>{
             {"20250710T090000Z", ""},
             {"20250710T090000", "TZID=UTC"},
             {"20250710T090000", "X-A=1;TZID=UTC"},
             {"20250710T090000", ""},
             {"20250710T090000", "TZID=Head Office Time"},
             {"20250710T090000Z", "TZID=Central"},  // the Z wins
             {"20250710T090000.5", ""},            // what follows the seconds is ignored
         })
        EXPECT_EQ(parse_ics_datetime(value, params, zones), JUL_10_0900) << value << " " << params;
}

TEST(IcsValues, UnreadableValues) {
    const ZoneTable zones;
    // Digits must stand at fixed places with T between date and time. The last value has eight
    // digits but splits into year 9999, month 90 and day 10, so its month is out of range.
    for (std::string_view value : {"2025-07-10", "20251310", "20251310T090000", "2025-07-10T09:00:00", "20250710T9", "20250710 090000",
                                   "20250710T0900", "", "2025071", "20250710T09000", "٢٠٢٥0710T090000", "99999010"})
        EXPECT_EQ(parse_ics_datetime(value, "", zones), nullopt) << value;
}

TEST(IcsValues, AFeedZoneFollowsItsTwoYearlyRules) {
    const ZoneTable zones{{"Central", central_europe()}};
    EXPECT_EQ(parse_ics_datetime("20250710T090000", "TZID=Central", zones), JUL_10_0900 - 2 * HOUR);
    EXPECT_EQ(parse_ics_datetime("20250110T090000", "TZID=Central", zones), JAN_10_0900 - HOUR);
    EXPECT_EQ(parse_ics_datetime("20250110T090000", "TZID=\"Central\"", zones), JAN_10_0900 - HOUR);
    EXPECT_EQ(parse_ics_datetime("20250110T090000", "TZID=central", zones), JAN_10_0900);  // names compare exactly
    // Daylight time of 2025 runs from 30 March 02:00 to 26 October 03:00, local wall-clock time.
    const ZoneRule zone = central_europe();
    // Daylight time includes its first second and ends just before the closing boundary. 02:30 on
    // 26 October comes twice on the clock; it lies before 03:00, so it takes the daylight offset
    // and becomes 00:30 UTC.
    const std::int64_t begins = *civil_to_unix(2025, 3, 30, 2, 0, 0), ends = *civil_to_unix(2025, 10, 26, 3, 0, 0);
    EXPECT_EQ(zone.offset_at(2025, begins - 1), HOUR);
    EXPECT_EQ(zone.offset_at(2025, begins), 2 * HOUR);
    EXPECT_EQ(zone.offset_at(2025, ends - 1), 2 * HOUR);
    EXPECT_EQ(zone.offset_at(2025, ends), HOUR);
}

TEST(IcsValues, ASouthernZoneIsInDaylightTimeInJanuary) {
    // Daylight time starts in October and ends in April here, so within one calendar year it
    // covers both ends: January lies before the April change, and July between the two. The order
    // of the transitions decides which side of them is daylight time.
    const ZoneRule south{HOUR, last_sunday(4, 3 * HOUR), 2 * HOUR, last_sunday(10, 2 * HOUR)};
    EXPECT_EQ(south.offset_at(2025, JAN_10_0900), 2 * HOUR);
    EXPECT_EQ(south.offset_at(2025, JUL_10_0900), HOUR);
}

TEST(IcsValues, WithoutADaylightOffsetOrBothTransitionsTheStandardOffsetHolds) {
    ZoneRule no_daylight = central_europe();
    no_daylight.daylight_offset_seconds.reset();
    ZoneRule one_transition = central_europe();
    one_transition.standard_transition.reset();
    ZoneRule impossible_transition = central_europe();
    impossible_transition.daylight_transition->month = 13;
    // July would be in daylight time under the full rule, so one hour here shows the fallback.
    // Month 13 gives no transition instant and counts like a missing one.
    for (const ZoneRule& z : {no_daylight, one_transition, impossible_transition}) EXPECT_EQ(z.offset_at(2025, JUL_10_0900), HOUR);
}

TEST(IcsValues, TransitionDays) {
    auto day_of = [](std::int64_t month, std::string_view byday) -> I {
        const auto [ordinal, weekday] = *parse_byday(byday);
        const auto t = transition_instant(2025, ZoneTransition{month, ordinal, weekday, 0});
        return t ? I(*t / 86400) : nullopt;
    };
    auto date = [](std::int64_t m, std::int64_t d) { return *civil_to_unix(2025, m, d, 0, 0, 0) / 86400; };
    EXPECT_EQ(day_of(3, "SU"), date(3, 2));
    EXPECT_EQ(day_of(3, "1SU"), date(3, 2));
    EXPECT_EQ(day_of(3, "2TU"), date(3, 11));
    EXPECT_EQ(day_of(3, "-1SU"), date(3, 30));
    EXPECT_EQ(day_of(3, "-2SU"), date(3, 30));  // every ordinal below 1 means the last
    EXPECT_EQ(day_of(3, "0SU"), date(3, 30));
    EXPECT_EQ(day_of(10, "-1SU"), date(10, 26));
    EXPECT_EQ(day_of(2, "4SU"), date(2, 23));
    // The first Sunday is 2 February; 28 days more make day 30, and 35 more make day 37. The day
    // limit of 31 is what separates the two results.
    EXPECT_EQ(day_of(2, "5SU"), date(3, 2));  // February 2025 has four Sundays: day 30 runs into March
    EXPECT_EQ(day_of(2, "6SU"), nullopt);     // day 37
    EXPECT_EQ(transition_instant(2025, ZoneTransition{13, 1, 0, 0}), nullopt);
    EXPECT_EQ(transition_instant(2025, ZoneTransition{3, -1, 0, 7200}), *civil_to_unix(2025, 3, 30, 2, 0, 0));
    EXPECT_EQ(transition_instant(2025, ZoneTransition{3, std::numeric_limits<std::int64_t>::max(), 0, 0}), nullopt);
}

TEST(IcsValues, WeekdayItems) {
    using P = std::optional<std::pair<std::int64_t, int>>;
    // Without a number the ordinal is 1, but a sign alone is refused. The number is not held to
    // the five weeks of a month, as 53FR shows, and a list such as -1SU,2MO is not split.
    const std::vector<std::pair<std::string_view, P>> cases{
        {"SU", P{{1, 0}}},      {"MO", P{{1, 1}}},     {"SA", P{{1, 6}}},    {" -1SU ", P{{-1, 0}}},
        {"+2TU", P{{2, 2}}},    {"53FR", P{{53, 5}}},  {"-SU", nullopt},     {"+SU", nullopt},
        {"S", nullopt},         {"", nullopt},         {"su", nullopt},      {"XX", nullopt},
        {"1XSU", nullopt},      {"-1SU,2MO", nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_byday(text), want) << text;
}

TEST(IcsValues, TzidParameter) {
    using S = std::optional<std::string_view>;
    // Repeated quotes are stripped from the ends, and the first TZID wins. The name must match in
    // letter case and from the start of a parameter, so X-TZID does not count.
    const std::vector<std::pair<std::string_view, S>> cases{
        {"TZID=Central", S{"Central"}},
        {"VALUE=DATE-TIME;TZID=\"Central Europe\"", S{"Central Europe"}},
        {"TZID=\"\"Odd\"", S{"Odd"}},
        {"TZID=A;TZID=B", S{"A"}},
        {"X-TZID=A", nullopt},
        {"tzid=A", nullopt},
        {"", nullopt},
    };
    for (const auto& [params, want] : cases) EXPECT_EQ(tzid_param(params), want) << params;
}

TEST(IcsValues, AnUndeclaredZoneOfTheSystemDatabaseIsResolvedThere) {
    const ZoneTable none;
    const std::string_view ny = "TZID=America/New_York";
    EXPECT_EQ(parse_ics_datetime("20250710T090000", ny, none), JUL_10_0900 + 4 * HOUR);
    EXPECT_EQ(parse_ics_datetime("20250110T090000", ny, none), JAN_10_0900 + 5 * HOUR);
    // A local time in the spring gap or the autumn overlap takes the offset in force before the change.
    EXPECT_EQ(parse_ics_datetime("20250309T023000", ny, none), *civil_to_unix(2025, 3, 9, 7, 30, 0));
    // 01:30 comes twice that night. The offset before the change is four hours, giving 05:30 UTC;
    // the second pass would be 06:30. In the spring case above the offset is still five hours, so
    // 02:30 becomes 07:30 UTC.
    EXPECT_EQ(parse_ics_datetime("20251102T013000", ny, none), *civil_to_unix(2025, 11, 2, 5, 30, 0));
    // A zone the feed declares under that name is the feed's, and other names still count as UTC.
    const ZoneTable declared{{"America/New_York", ZoneRule{0, {}, {}, {}}}};
    EXPECT_EQ(parse_ics_datetime("20250710T090000", ny, declared), JUL_10_0900);
    // The name is whatever the feed says, so a path, another letter case, a leading slash or a
    // Windows zone name must count as unknown.
    for (std::string_view params : {"TZID=../../etc/passwd", "TZID=america/new_york", "TZID=/America/New_York", "TZID=Eastern Standard Time"})
        EXPECT_EQ(parse_ics_datetime("20250710T090000", params, none), JUL_10_0900) << params;
}

TEST(IcsValues, FeedZonesAreCollectedFromTheirBlocks) {
    // Seconds of an offset are ignored, a STANDARD part without TZOFFSETTO drops its zone, a second
    // STANDARD part replaces the first, and a later zone of the same name replaces an earlier one.
    const std::string text(
        "BEGIN:VTIMEZONE\nTZID:Seconds\nBEGIN:STANDARD\nTZOFFSETTO:-053015\nEND:STANDARD\nEND:VTIMEZONE\n"
        "BEGIN:VTIMEZONE\nTZID:No offset\nBEGIN:STANDARD\nTZOFFSETFROM:+0100\nEND:STANDARD\nEND:VTIMEZONE\n"
        "BEGIN:VTIMEZONE\nTZID:Twice\nBEGIN:STANDARD\nTZOFFSETTO:+0100\nEND:STANDARD\n"
        "BEGIN:STANDARD\nTZOFFSETTO:+0300\nEND:STANDARD\nEND:VTIMEZONE\n"
        "BEGIN:VTIMEZONE\nTZID:Again\nBEGIN:STANDARD\nTZOFFSETTO:+0100\nEND:STANDARD\nEND:VTIMEZONE\n"
        "BEGIN:VTIMEZONE\nTZID:Again\nBEGIN:STANDARD\nTZOFFSETTO:+0200\nEND:STANDARD\nEND:VTIMEZONE\n"
        "BEGIN:VTIMEZONE\nBEGIN:STANDARD\nTZOFFSETTO:+0100\nEND:STANDARD\nEND:VTIMEZONE\n"
        "BEGIN:VTIMEZONE\nTZID:Short\nBEGIN:STANDARD\nTZOFFSETTO:+010\nEND:STANDARD\nEND:VTIMEZONE\n"
        "BEGIN:VTIMEZONE\nTZID:Full\nBEGIN:DAYLIGHT\nDTSTART:19700329T020000\nTZOFFSETTO:+0200\n"
        "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\nEND:DAYLIGHT\nBEGIN:STANDARD\nDTSTART:19701025T030000\n"
        "TZOFFSETTO:+0100\nRRULE:FREQ=YEARLY;BYMONTH=10,11;\r\n BYDAY=-1SU\nEND:STANDARD\nEND:VTIMEZONE\n");
    const ZoneTable zones = collect_zones(text);
    // Seconds, Twice, Again and Full are left. The zone without a TZID and the one with the
    // three-digit offset +010 are dropped as well.
    EXPECT_EQ(zones.size(), 4u);
    // The sign covers the minutes too: -0530 is -19800 seconds, not -16200.
    EXPECT_EQ(zones.at("Seconds").standard_offset_seconds, -(5 * HOUR + 30 * 60));
    EXPECT_EQ(zones.at("Twice").standard_offset_seconds, 3 * HOUR);
    EXPECT_EQ(zones.at("Again").standard_offset_seconds, 2 * HOUR);
    // A list of months is unreadable, so the standard part has no transition.
    const ZoneRule full{HOUR, std::nullopt, 2 * HOUR, last_sunday(3, 2 * HOUR)};
    // With one transition missing, this zone keeps its standard offset all year, as the earlier
    // fallback test shows.
    EXPECT_EQ(zones.at("Full"), full);
}

}  // namespace
