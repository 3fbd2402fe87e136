/*
 * Checks how a repeating calendar event is turned into single events inside a time window, using
 * literal start values and rules. A test describes a series, the helpers build the event it
 * repeats and hand both to the expansion, and the resulting start instants or whole events are
 * compared with the expected ones. The expansion can skip periods that lie before the window or
 * examine each one, and several tests run both ways and demand equal results. Times are compared
 * as UTC seconds, so zoned values must pass through a zone table first.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>
#include <random>

#include "app_core/commands/calendar/recurrence.hpp"
#include "calendar/expansion.hpp"
#include "support/calendar_feed.hpp"

namespace {

using namespace app_core::commands::calendar;
using app_core_test::FIXTURE_NOW;
using app_core_test::SIXTY_DAYS;
using app_core_test::starts_of;
using Starts = std::vector<std::int64_t>;

constexpr std::int64_t DAY = 86400;

// The zone of the feed example: +0100, and +0200 from the last Sunday of March 02:00 to the last Sunday
// of October 03:00.
const ZoneTable CENTRAL{{"Central", ZoneRule{3600, ZoneTransition{10, -1, 0, 3 * 3600}, 7200, ZoneTransition{3, -1, 0, 2 * 3600}}}};

// The result is dereferenced unchecked, so the value must be one the parser can read. Without
// params the value is read as it stands; with "TZID=Central" a July 09:00 becomes 07:00 UTC.
std::int64_t at(std::string_view value, std::string_view params = "") { return *parse_ics_datetime(value, params, CENTRAL); }

// The cases below fill these fields by position, so a new field belongs at the end and the order
// must stay. With the defaults an event lasts half an hour and the window reaches sixty days past
// the fixture's now.
struct Series {
    std::string dtstart;
    std::string rrule;
    std::string params = "";
    std::int64_t length = 1800;
    std::vector<std::int64_t> exdates = {};
    std::int64_t now = FIXTURE_NOW;
    std::int64_t horizon = FIXTURE_NOW + SIXTY_DAYS;
};

// The id is made from the bare uid. An event that is not expanded keeps this id, while an
// occurrence of an expanded series gets one made from the uid and its start. The start is read
// with CENTRAL, so a test using another zone table must set start and end again.
records::CalendarEvent base_of(const Series& s) {
    records::CalendarEvent base;
    base.uid = "series@example.test";
    base.subscription_id = "sub-1";
    base.id = event_id("sub-1", base.uid);
    base.title = "Series";
    base.start_unix_seconds = at(s.dtstart, s.params);
    base.end_unix_seconds = base.start_unix_seconds + s.length;
    return base;
}

// The base event carries the start as an instant, but the expansion also gets the DTSTART text and
// its params, because repeating by wall clock needs the local date and time. With skip_ahead false
// each period from the start on is examined, which gives the reference result.
ParsedFeed expand(const Series& s, bool skip_ahead = true) {
    ParsedFeed out;
    expand_recurrence_with(base_of(s), s.dtstart, s.params, s.rrule, s.exdates, CENTRAL, s.now, s.horizon, out, skip_ahead);
    return out;
}

// Uses the skipping path; a test that wants the other one calls expand itself.
Starts starts(const Series& s) { return starts_of(expand(s), "series@example.test"); }

TEST(Recurrence, FixtureRules) {
    const auto f = app_core_test::parse(app_core_test::calendar_fixture("recurrence_rules.ics"));
    // BYDAY=MO,WE;COUNT=3 from Monday 7 July 10:00 UTC.
    EXPECT_EQ(starts_of(f, "count-three@example.test"), (Starts{at("20250707T100000Z"), at("20250709T100000Z"), at("20250714T100000Z")}));
    // COUNT=5 from 28 June: the first two lie before the window, three remain.
    EXPECT_EQ(starts_of(f, "count-five@example.test"), (Starts{at("20250630T100000Z"), at("20250701T100000Z"), at("20250702T100000Z")}));
    // The 2000 days count from the first day that can reach the window: daily series begun 2500 and
    // 1500 days ago both fill it (30 June to 29 August at 09:00).
    for (const char* uid : {"daily-since-2018@example.test", "daily-since-2021@example.test"}) {
        // Both series run through the same assertions, so the trace tells which uid failed.
        SCOPED_TRACE(uid);
        const Starts daily = starts_of(f, uid);
        // Stops here on a wrong count, since front and back need a list that is not empty. The 61
        // are 30 June, the 31 days of July and 29 days of August.
        ASSERT_EQ(daily.size(), 61u);
        EXPECT_EQ(daily.front(), at("20250630T090000Z"));
        EXPECT_EQ(daily.back(), at("20250829T090000Z"));
    }
}

// Each row states one rule of the expansion with the exact starts it must give, and an empty list
// means that no event at all may come out.
TEST(Recurrence, RuleCases) {
    struct Case {
        std::string_view name;
        Series series;
        Starts want;
    };
    // Three rows worked through: a start of 29 June 23:30 plus 1800 seconds ends at 30 June 00:00,
    // the first second of the window, and is kept, while one second earlier is not. A 31 January
    // series with COUNT=4 uses up January, March and May before a mid-June window, so only 31 July
    // is left. The zoned series starts at 09:00 with +0100, which is 08:00 UTC, and 26 weeks later
    // 09:00 with +0200 is 07:00 UTC.
    const std::vector<Case> cases{
        {"COUNT=0", {"20250701T090000Z", "FREQ=DAILY;COUNT=0"}, {}},
        {"negative COUNT", {"20250701T090000Z", "FREQ=DAILY;COUNT=-1"}, {}},
        {"INTERVAL=0 is 1", {"20250701T090000Z", "FREQ=DAILY;INTERVAL=0;COUNT=2"}, {at("20250701T090000Z"), at("20250702T090000Z")}},
        {"negative INTERVAL is 1", {"20250701T090000Z", "FREQ=DAILY;INTERVAL=-3;COUNT=2"}, {at("20250701T090000Z"), at("20250702T090000Z")}},
        {"unreadable INTERVAL is 1", {"20250701T090000Z", "FREQ=DAILY;INTERVAL=two;COUNT=2"}, {at("20250701T090000Z"), at("20250702T090000Z")}},
        {"INTERVAL=3", {"20250701T090000Z", "FREQ=DAILY;INTERVAL=3;COUNT=3"}, {at("20250701T090000Z"), at("20250704T090000Z"), at("20250707T090000Z")}},
        {"a Wednesday start skips that week's Monday",
         {"20250702T100000Z", "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=3"},
         {at("20250702T100000Z"), at("20250707T100000Z"), at("20250709T100000Z")}},
        {"BYDAY repeats and ordinals", {"20250707T100000Z", "FREQ=WEEKLY;BYDAY=WE,1MO,-1WE,XX;COUNT=3"},
         {at("20250707T100000Z"), at("20250709T100000Z"), at("20250714T100000Z")}},
        {"every second week", {"20250701T100000Z", "FREQ=WEEKLY;INTERVAL=2;COUNT=3"},
         {at("20250701T100000Z"), at("20250715T100000Z"), at("20250729T100000Z")}},
        // Weeks begin on Sunday: a Sunday in BYDAY belongs to the week that starts on it.
        {"weeks from Sunday", {"20250701T100000Z", "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,SU;WKST=MO;COUNT=3"},
         {at("20250701T100000Z"), at("20250713T100000Z"), at("20250715T100000Z")}},
        // The window runs from 30 June 00:00 (now less a day) to the horizon.
        {"started before the window, ends inside it", {"20250627T230000Z", "FREQ=DAILY;COUNT=3", "", 2 * 3600},
         {at("20250629T230000Z")}},
        {"ends exactly at the window start", {"20250629T233000Z", "FREQ=DAILY;COUNT=1", "", 1800}, {at("20250629T233000Z")}},
        {"ends a second before the window", {"20250629T232959Z", "FREQ=DAILY;COUNT=1", "", 1800}, {}},
        {"at the window end, then stop", {"20250701T090000Z", "FREQ=DAILY", "", 1800, {}, FIXTURE_NOW, at("20250703T090000Z")},
         {at("20250701T090000Z"), at("20250702T090000Z"), at("20250703T090000Z")}},
        {"a second past the window end", {"20250701T090000Z", "FREQ=DAILY", "", 1800, {}, FIXTURE_NOW, at("20250703T085959Z")},
         {at("20250701T090000Z"), at("20250702T090000Z")}},
        {"UNTIL as a date is midnight UTC", {"20250701T100000Z", "FREQ=DAILY;UNTIL=20250703"}, {at("20250701T100000Z"), at("20250702T100000Z")}},
        {"UNTIL inclusive", {"20250701T100000Z", "FREQ=DAILY;UNTIL=20250703T100000Z"},
         {at("20250701T100000Z"), at("20250702T100000Z"), at("20250703T100000Z")}},
        {"unreadable UNTIL and COUNT are no limits", {"20250701T100000Z", "FREQ=MONTHLY;UNTIL=soon;COUNT=x"},
         {at("20250701T100000Z"), at("20250801T100000Z")}},
        {"EXDATE removes its exact instant", {"20250701T100000Z", "FREQ=DAILY;COUNT=3", "", 1800, {at("20250702T100000Z"), at("20250703T100001Z")}},
         {at("20250701T100000Z"), at("20250703T100000Z")}},
        {"a date EXDATE misses a timed series", {"20250701T100000Z", "FREQ=DAILY;COUNT=2", "", 1800, {at("20250702")}},
         {at("20250701T100000Z"), at("20250702T100000Z")}},
        {"EXDATEs count toward COUNT", {"20250701T100000Z", "FREQ=DAILY;COUNT=2", "", 1800, {at("20250701T100000Z")}}, {at("20250702T100000Z")}},
        {"a date series is at midnight UTC", {"20250701", "FREQ=WEEKLY;COUNT=2", "VALUE=DATE", 86400}, {at("20250701"), at("20250708")}},
        {"the 31st only in long months", {"20250131T090000Z", "FREQ=MONTHLY;COUNT=4", "", 1800, {}, at("20250101T000000Z"), at("20251231T000000Z")},
         {at("20250131T090000Z"), at("20250331T090000Z"), at("20250531T090000Z"), at("20250731T090000Z")}},
        // The months before the window are skipped in one run; only those with the day count.
        {"the 31st before the window counts only its months", {"20250131T090000Z", "FREQ=MONTHLY;COUNT=4", "", 1800, {}, at("20250615T000000Z"), at("20251231T000000Z")},
         {at("20250731T090000Z")}},
        {"the 31st since 1500 in a named zone has run out", {"15000131T090000", "FREQ=MONTHLY", "TZID=Europe/Berlin"}, {}},
        {"30 January skips February", {"20250130T090000Z", "FREQ=MONTHLY;COUNT=2", "", 1800, {}, at("20250101T000000Z"), at("20251231T000000Z")},
         {at("20250130T090000Z"), at("20250330T090000Z")}},
        {"29 February in leap years", {"20240229T090000Z", "FREQ=MONTHLY;INTERVAL=12;COUNT=2", "", 1800, {}, at("20240101T000000Z"), at("20290101T000000Z")},
         {at("20240229T090000Z"), at("20280229T090000Z")}},
        {"a zoned series keeps its wall-clock time",
         {"20250106T090000", "FREQ=WEEKLY;INTERVAL=26;COUNT=2", "TZID=Central", 1800, {}, at("20250101T000000Z"), at("20251231T000000Z")},
         {at("20250106T080000Z"), at("20250707T070000Z")}},
    };
    // Both paths are held to the written answer, not just to each other, so a mistake they share
    // still shows.
    for (const auto& c : cases) {
        EXPECT_EQ(starts(c.series), c.want) << c.name;
        EXPECT_EQ(starts_of(expand(c.series, false), "series@example.test"), c.want) << c.name << " (every period examined)";
    }
}

// A rule that is not expanded must not lose the event: the base comes back unchanged even though
// its start in 2020 is years before the window. The keyword is case-sensitive, so "freq=weekly"
// counts as a rule without a frequency, as do the empty rule and one with only INTERVAL and COUNT.
TEST(Recurrence, RulesThatAreNotExpandedGiveTheEventOnce) {
    for (std::string_view rrule : {"FREQ=YEARLY", "freq=weekly", "INTERVAL=2;COUNT=3", "", "FREQ=HOURLY;COUNT=2"}) {
        Series s{"20200101T090000Z", std::string(rrule)};  // long before the window
        const auto out = expand(s);
        ASSERT_EQ(out.events.size(), 1u) << rrule;
        // Whole events are compared, so the id must be the bare uid's, without a start added.
        EXPECT_EQ(out.events[0], base_of(s)) << rrule;
        EXPECT_EQ(out.events[0].id, event_id("sub-1", "series@example.test"));
    }
    // A DTSTART that cannot be taken apart: the same.
    Series odd{"20250701T090000Z", "FREQ=DAILY"};
    // The base takes its start from a complete value, because base_of cannot work with one that
    // does not parse. Only the text passed to the expansion below lacks its seconds.
    records::CalendarEvent base = base_of(odd);
    ParsedFeed out;
    expand_recurrence(base, "20250701T0900", "", "FREQ=DAILY", {}, CENTRAL, FIXTURE_NOW, FIXTURE_NOW + SIXTY_DAYS, out);
    EXPECT_EQ(out.events, std::vector{base});
}

// An occurrence differs from the base in start, end and id alone. The uid stays the series' own,
// which is what lets one dismissal cover every occurrence.
TEST(Recurrence, OccurrencesAreFullCopiesWithTheirOwnIds) {
    Series s{"20250701T090000", "FREQ=DAILY;COUNT=3", "TZID=Central", 2700};
    records::CalendarEvent base = base_of(s);
    base.attendees = {{"Doe, Jane", "jane.doe@example.test"}};
    base.location = "Room 1";
    base.description = "Notes";
    base.subscription_tag_id = "tag";
    ParsedFeed out;
    expand_recurrence(base, s.dtstart, s.params, s.rrule, {}, CENTRAL, s.now, s.horizon, out);
    ASSERT_EQ(out.events.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        records::CalendarEvent want = base;
        // Adding whole days is right here only because Central keeps one offset from 1 to 3 July;
        // across a clock change the step would be 23 or 25 hours.
        want.start_unix_seconds = base.start_unix_seconds + static_cast<std::int64_t>(i) * DAY;
        want.end_unix_seconds = want.start_unix_seconds + 2700;
        // The id is derived from the uid, an "@" and the start in seconds, so the same occurrence
        // gets the same id on a later expansion and two occurrences of a series get different
        // input.
        want.id = event_id("sub-1", "series@example.test@" + std::to_string(want.start_unix_seconds));
        EXPECT_EQ(out.events[i], want);
    }
}

// Puts the largest and smallest 64-bit values into the rule and the window, along with starts at
// the edges of the readable years. There are no expected lists: the two paths must finish and
// agree.
TEST(Recurrence, ExtremeValuesNeitherOverflowNorRunAway) {
    const std::string max = std::to_string(std::numeric_limits<std::int64_t>::max());
    const std::string min = std::to_string(std::numeric_limits<std::int64_t>::min());
    for (std::string freq : {"DAILY", "WEEKLY", "MONTHLY"}) {
        // A huge INTERVAL makes the step to the next period overflow if it is multiplied without
        // care, a huge COUNT must not become a loop of that length, and the last tail combines a
        // full week of days with the huge step.
        for (const std::string& tail : {";INTERVAL=" + max, ";COUNT=" + max, ";COUNT=" + min, ";INTERVAL=" + max + ";COUNT=" + max,
                                        std::string(";UNTIL=99991231T235959Z"), ";BYDAY=MO,TU,WE,TH,FR,SA,SU;INTERVAL=" + max}) {
            // With the smallest value, taking a day off now to get the window's start would
            // already overflow; with the largest, adding to it would.
            for (std::int64_t now : {FIXTURE_NOW, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
                                     at("99991220T000000Z")}) {
                for (std::string_view dtstart : {"20250701T090000Z", "99991225T090000Z", "-9990101T090000Z", "00000229"}) {
                    // At the smallest now the horizon is that same value, so the window ends
                    // before any of the starts. In the other cases the horizon is the largest
                    // value, so a rule with no COUNT or UNTIL is never ended by the window and
                    // needs another limit.
                    Series s{std::string(dtstart), "FREQ=" + freq + tail, "", 1800, {}, now, now == std::numeric_limits<std::int64_t>::min() ? now : std::numeric_limits<std::int64_t>::max()};
                    const auto fast = expand(s, true), slow = expand(s, false);
                    EXPECT_EQ(fast.events, slow.events) << dtstart << " " << s.rrule << " " << now;
                }
            }
        }
    }
    // A series at the end of the four-digit years stops there.
    Series late{"99991230T090000Z", "FREQ=DAILY", "", 1800, {}, at("99991229T000000Z"), std::numeric_limits<std::int64_t>::max()};
    // From 30 December 9999 only two days remain, and the open horizon does not carry the series
    // into a five-digit year.
    EXPECT_EQ(starts(late), (Starts{at("99991230T090000Z"), at("99991231T090000Z")}));
}

// Skipping periods that can only count must give what examining every period gives.
TEST(Recurrence, SkippingAheadChangesNothing) {
    // The fixed seed makes a failing case come back on the next run of the same build. Adding or
    // moving a draw changes the cases after it.
    std::mt19937_64 rng(122);
    // Takes one of the given strings, which turns literals into std::string so that callers can
    // join them with +. It needs at least one option, as the remainder by zero is undefined.
    auto pick = [&](auto... options) {
        const std::vector<std::string> all{options...};
        return all[rng() % all.size()];
    };
    // Wild has offsets of 362340 seconds either way, more than four days, so the local date and
    // the UTC date can lie days apart. A skip that trusted the two to be close would pass over
    // occurrences that reach the window.
    const ZoneTable zones{
        {"Central", CENTRAL.at("Central")},
        {"Wild", ZoneRule{-(99 * 3600 + 99 * 60), ZoneTransition{2, 1, 3, 0}, 99 * 3600 + 99 * 60, ZoneTransition{1, -1, 5, 7200}}},
    };
    int with_occurrences = 0;
    for (int i = 0; i < 4000; ++i) {
        const std::int64_t year = 2015 + static_cast<std::int64_t>(rng() % 12);
        // Day numbers up to 31 are drawn for every month, so dates such as 31 February turn up; a
        // value the parser refuses is passed over below.
        const std::string date = fmt::format("{:04}{:02}{:02}", year, 1 + rng() % 12, 1 + rng() % 31);
        const bool date_only = rng() % 5 == 0;
        std::string rrule = "FREQ=" + pick("DAILY", "WEEKLY", "MONTHLY");
        // Half of the intervals are 1 to 5, which puts many periods before the window, and the
        // rest go from 0 to 399, which can step right across it.
        if (rng() % 2) rrule += ";INTERVAL=" + std::to_string(rng() % 2 ? 1 + rng() % 5 : rng() % 400);
        if (rng() % 3 == 0) rrule += ";COUNT=" + std::to_string(rng() % 3000);
        if (rng() % 4 == 0) rrule += ";UNTIL=" + pick("20250715T000000Z", "20260101", "20240301T120000Z");
        if (rng() % 2) rrule += ";BYDAY=" + pick("MO", "MO,WE,FR", "SU,SA", "TU,TH", "SU,MO,TU,WE,TH,FR,SA");
        Series s;
        s.dtstart = date_only ? date : date + "T" + pick("090000", "233000", "000000") + pick("", "Z");
        s.params = date_only ? "VALUE=DATE" : pick("", "TZID=Central", "TZID=Wild", "TZID=UTC", "TZID=America/New_York");
        s.rrule = rrule;
        s.length = static_cast<std::int64_t>(rng() % (3 * DAY));
        // Anything from zero to just under three days, so an event that starts before the window
        // may still reach into it.
        s.now = FIXTURE_NOW + static_cast<std::int64_t>(rng() % (400 * DAY)) - 200 * DAY;
        // The horizon lies between ten days before now and 490 days after it. When it falls before
        // the window's start, which is a day before now, the window is empty and both paths must
        // give nothing.
        s.horizon = s.now + static_cast<std::int64_t>(rng() % (500 * DAY)) - 10 * DAY;
        if (rng() % 3 == 0) s.exdates = {s.now, s.now + 3 * DAY};
        if (!parse_ics_datetime(s.dtstart, s.params, zones)) continue;
        records::CalendarEvent base = base_of(s);
        // CENTRAL does not contain Wild, so the start and end from base_of are replaced by ones
        // read in the table that the expansion itself uses.
        base.start_unix_seconds = *parse_ics_datetime(s.dtstart, s.params, zones);
        base.end_unix_seconds = base.start_unix_seconds + s.length;
        ParsedFeed fast, slow;
        expand_recurrence_with(base, s.dtstart, s.params, s.rrule, s.exdates, zones, s.now, s.horizon, fast, true);
        expand_recurrence_with(base, s.dtstart, s.params, s.rrule, s.exdates, zones, s.now, s.horizon, slow, false);
        // Stops at the first difference; the message gives the start, the rule and the window of
        // that case.
        ASSERT_EQ(fast.events, slow.events) << s.dtstart << " " << s.params << " " << s.rrule << " now " << s.now << " horizon " << s.horizon;
        with_occurrences += !fast.events.empty();
    }
    EXPECT_GT(with_occurrences, 1000);  // the cases reach the window, so the comparison has something to compare
}

}  // namespace
