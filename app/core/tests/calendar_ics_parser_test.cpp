/*
 * Checks the calendar parser from raw text to finished events: unfolding and splitting of lines,
 * text escapes, event fields, time zones, event ids, edited occurrences of a series, and damaged
 * or very large feeds. The tests build a feed from short lines or load a fixture, parse it for a
 * test subscription, and look events up by uid or compare their start times. Expected times are
 * seconds since 1970 in UTC. Some tests also pin the order of the events, so a change that merely
 * reorders the output will show up here.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>
#include <set>

#include "app_core/commands/calendar/ics_parser.hpp"
#include "support/calendar_feed.hpp"
#include "testing/siphash_reference.hpp"

namespace {

using namespace app_core::commands::calendar;
using app_core_test::feed;
using app_core_test::find_event;
using app_core_test::parse;
using app_core_test::starts_of;

constexpr std::int64_t JUL_10_0900 = 1752138000;  // 2025-07-10 09:00 UTC

TEST(IcsLines, UnfoldingRemovesExactlyOneCharacterOfEachContinuation) {
    // Of the two spaces before "two", the first marks the continuation and is dropped while the
    // second is text; the same holds for the two tabs. Both carriage returns after "three" go, and
    // a final newline is added after B:2, which had none.
    EXPECT_EQ(unfold_lines("A:1\r\n  two\r\n\t\tthree\r\r\nB:2"), "A:1 two\tthree\nB:2\n");
    // A first line that begins with a space is a line of its own; an empty line stays a line.
    EXPECT_EQ(unfold_lines(" lead\n\nX:1\n"), " lead\n\nX:1\n\n");
    // From the fixture: a DESCRIPTION folded over three CRLF lines, continued with a space and a tab.
    const auto f = parse(app_core_test::calendar_fixture("work_calendar.ics"));
    const auto* planning = find_event(f, "summer-planning-2025@example.test");
    ASSERT_NE(planning, nullptr);
    EXPECT_EQ(planning->description,
              "Agenda: review the roadmap and agree on owners for each work stream.\nBring your numbers for the third quarter, "
              "and the hiring plan for the autumn.");
}

TEST(IcsLines, ContentLinesSplitAtTheFirstColon) {
    struct Case {
        std::string_view line;
        std::optional<std::tuple<std::string_view, std::string_view, std::string_view>> parts;
    };
    // Quotes do not protect a colon, so the quoted CN is cut in the middle at its first colon.
    // Spaces around a value stay, an empty name is accepted, and a line without a colon gives
    // nothing.
    const std::vector<Case> cases{
        {"SUMMARY:Hello: world", {{"SUMMARY", "", "Hello: world"}}},
        {"DTSTART;TZID=Central:20250710T090000", {{"DTSTART", "TZID=Central", "20250710T090000"}}},
        {"ATTENDEE;CN=\"Meeting: Room\":mailto:x@y", {{"ATTENDEE", "CN=\"Meeting", " Room\":mailto:x@y"}}},
        {"X;A=1;B=2: value ", {{"X", "A=1;B=2", " value "}}},
        {":value", {{"", "", "value"}}},
        {"NOCOLON", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = split_content_line(c.line);
        ASSERT_EQ(got.has_value(), c.parts.has_value()) << c.line;
        if (!got) continue;
        EXPECT_EQ(std::tie(got->name, got->params, got->value), *c.parts) << c.line;
    }
}

TEST(IcsLines, TextEscapes) {
    // Pairs are read from left to right, so in the last case two backslashes become one and the n
    // after them is plain text, not a line break. An unknown pair or a lone backslash at the end
    // stays as written.
    const std::vector<std::pair<std::string_view, std::string_view>> cases{
        {"a\\nb\\Nc", "a\nb\nc"}, {"one\\, two\\; three", "one, two; three"}, {"back\\\\slash", "back\\slash"},
        {"keep\\x", "keep\\x"},   {"end\\", "end\\"},                       {"  spaced  ", "  spaced  "},
        {"\\\\n", "\\n"},
    };
    for (const auto& [value, want] : cases) EXPECT_EQ(unescape_text(value), want) << value;
}

TEST(IcsEvents, FieldsOfAPublishedCalendar) {
    const auto f = parse(app_core_test::calendar_fixture("work_calendar.ics"));
    EXPECT_FALSE(f.truncated);
    const auto* planning = find_event(f, "summer-planning-2025@example.test");
    ASSERT_NE(planning, nullptr);
    EXPECT_EQ(planning->id, event_id("sub-1", "summer-planning-2025@example.test"));
    EXPECT_EQ(planning->subscription_id, "sub-1");
    EXPECT_EQ(planning->subscription_name, "Product team");
    EXPECT_EQ(planning->subscription_color, "#81B29A");
    EXPECT_EQ(planning->subscription_tag_id, "0b7e3c1d-2f4a-4b5c-8d9e-0f1a2b3c4d5e");
    EXPECT_EQ(planning->title, "Summer planning");
    EXPECT_EQ(planning->location, "Room 4.12, Building B");
    // 09:00 in the feed's zone, which is declared after the events: 07:00 UTC in July.
    EXPECT_EQ(planning->start_unix_seconds, JUL_10_0900 - 2 * 3600);
    EXPECT_EQ(planning->end_unix_seconds, JUL_10_0900 - 3600);
    // The VALARM's DESCRIPTION, SUMMARY and ATTENDEE are not the event's; the room's upper-case MAILTO:
    // gives no address.
    const std::vector<records::CalendarAttendee> attendees{{"Doe, Jane", "jane.doe@example.test"},
                                                           {"Bob Stone", "bob.stone@example.test"},
                                                           {"Room 4.12", std::nullopt}};
    EXPECT_EQ(planning->attendees, attendees);

    const auto* winter = find_event(f, "winter-review-2025@example.test");
    ASSERT_NE(winter, nullptr);
    EXPECT_EQ(winter->start_unix_seconds, 1736496000);  // 2025-01-10 08:00 UTC
    EXPECT_EQ(winter->location, std::nullopt);
    EXPECT_EQ(winter->description, std::nullopt);

    // All-day events span midnight UTC to midnight UTC, or 1800 s without DTEND.
    const auto* holiday = find_event(f, "holiday-2025-08-15@example.test");
    ASSERT_NE(holiday, nullptr);
    // Midnight of 15 August to midnight of 16 August, so the end is the first moment after the
    // event.
    EXPECT_EQ(holiday->start_unix_seconds, 1755216000);
    EXPECT_EQ(holiday->end_unix_seconds, 1755302400);
    const auto* closed = find_event(f, "office-closed-2025-12-24@example.test");
    ASSERT_NE(closed, nullptr);
    EXPECT_EQ(closed->start_unix_seconds, 1766534400);
    EXPECT_EQ(closed->end_unix_seconds, 1766534400 + 1800);
    // The draft has no UID and is left out.
    for (const auto& e : f.events) EXPECT_NE(e.title, "Draft without an identifier");
}

TEST(IcsEvents, FieldEdgeCases) {
    // Ten events go in and six come out. Dropped are the hyphenated date, month 13, the event
    // without a uid, and the one whose second DTSTART cannot be read: that later line clears the
    // good start instead of leaving it in place.
    const auto f = parse(feed({
        "BEGIN:VEVENT", "UID:no-summary", "DTSTART:20250710T090000Z", "END:VEVENT",
        "BEGIN:VEVENT", "UID:empty-summary", "SUMMARY:", "DTSTART:20250710T090000Z", "DTEND:2025-07-10", "END:VEVENT",
        "BEGIN:VEVENT", "UID:escapes", "SUMMARY:a\\nb\\,c\\\\d\\x", "DTSTART:20250710T090000Z", "END:VEVENT",
        "BEGIN:VEVENT", "UID:last-wins", "SUMMARY:first", "SUMMARY:second", "DTSTART:20250710T090000Z", "END:VEVENT",
        "BEGIN:VEVENT", "UID:hyphens", "DTSTART:2025-07-10T09:00:00Z", "END:VEVENT",
        "BEGIN:VEVENT", "UID:month-13", "DTSTART:20251310T090000Z", "END:VEVENT",
        "BEGIN:VEVENT", "UID:cleared", "DTSTART:20250710T090000Z", "DTSTART:garbage", "END:VEVENT",
        "BEGIN:VEVENT", "SUMMARY:no uid", "DTSTART:20250710T090000Z", "END:VEVENT",
        "BEGIN:VEVENT", "UID: spaced uid ", "DTSTART:20250710T090000Z", "END:VEVENT",
        "BEGIN:VEVENT", "UID:attendees", "DTSTART:20250710T090000Z",
        "ATTENDEE;CN=First;CN=\"Second\":mailto:", "ATTENDEE:MAILTO:upper@example.test", "ATTENDEE;ROLE=CHAIR:mailto",
        "ATTENDEE;CN=Plain: mailto:lead@example.test", "END:VEVENT",
    }));
    auto title = [&](std::string_view uid) { return find_event(f, uid) ? find_event(f, uid)->title : "(missing)"; };
    EXPECT_EQ(title("no-summary"), "(no title)");
    EXPECT_EQ(title("empty-summary"), "");
    EXPECT_EQ(title("escapes"), "a\nb,c\\d\\x");
    EXPECT_EQ(title("last-wins"), "second");
    // A DTEND that cannot be read counts as absent and gives the default length of 1800 seconds,
    // whereas a bad DTSTART costs the whole event.
    EXPECT_EQ(find_event(f, "empty-summary")->end_unix_seconds, JUL_10_0900 + 1800);  // unreadable DTEND
    for (std::string_view dropped : {"hyphens", "month-13", "cleared"}) EXPECT_EQ(find_event(f, dropped), nullptr) << dropped;
    EXPECT_NE(find_event(f, " spaced uid "), nullptr);  // the uid exactly as written
    EXPECT_EQ(f.events.size(), 6u);
    // The last CN wins and loses its quotes. The address must follow an exact lower-case mailto:
    // at the very start of the value: nothing after it gives an empty address, while upper case, a
    // missing colon or a leading space gives no address at all. The attendee is listed either way.
    const std::vector<records::CalendarAttendee> attendees{
        {"Second", ""}, {std::nullopt, std::nullopt}, {std::nullopt, std::nullopt}, {"Plain", std::nullopt}};
    EXPECT_EQ(find_event(f, "attendees")->attendees, attendees);
}

TEST(IcsEvents, UnfinishedEvents) {
    // A new BEGIN:VEVENT throws away the event still open, so the stray END:VEVENT after "kept"
    // has nothing to close. The last event is dropped because the text ends before its END line.
    const auto f = parse(feed({
        "BEGIN:VEVENT", "UID:discarded", "DTSTART:20250710T090000Z",
        "BEGIN:VEVENT", "UID:kept", "DTSTART:20250710T090000Z", "END:VEVENT",
        "END:VEVENT",
        "BEGIN:VEVENT", "UID:unfinished", "DTSTART:20250710T090000Z",
    }));
    ASSERT_EQ(f.events.size(), 1u);
    EXPECT_EQ(f.events[0].uid, "kept");
}

TEST(IcsEvents, NestedComponentsAreSkippedToTheirEnd) {
    // Skipping must last until the alarm's own END: DESCRIPTION:alarm comes after X-INNER has
    // closed and is still inside the alarm. Properties after END:VALARM belong to the event again,
    // which is how it gets its start and description.
    const auto f = parse(feed({
        "BEGIN:VEVENT", "UID:alarmed", "SUMMARY:Own title",
        "BEGIN:VALARM", "SUMMARY:Alarm title", "BEGIN:X-INNER", "DESCRIPTION:inner", "END:X-INNER", "DESCRIPTION:alarm",
        "END:VALARM",
        "DTSTART:20250710T090000Z", "DESCRIPTION:Own description",
        "BEGIN:VALARM", "ATTENDEE;CN=Alarm:mailto:alarm@example.test", "END:VEVENT",  // an unclosed alarm ends with the event
        "BEGIN:VEVENT", "UID:next", "DTSTART:20250711T090000Z", "END:VEVENT",
    }));
    ASSERT_EQ(f.events.size(), 2u);
    EXPECT_EQ(f.events[0].title, "Own title");
    EXPECT_EQ(f.events[0].description, "Own description");
    EXPECT_TRUE(f.events[0].attendees.empty());
    EXPECT_EQ(f.events[1].uid, "next");
}

TEST(IcsZones, FeedZonesWhereverTheyStand) {
    // The offset is one hour in winter and two in summer, so 09:00 local is 07:00 UTC in July and
    // 08:00 UTC in January. The year 1601 does not matter, since the two rules are applied to the
    // event's own year.
    const std::vector<std::string_view> zone{
        "BEGIN:VTIMEZONE", "TZID:Central", "BEGIN:STANDARD", "DTSTART:16010101T030000", "TZOFFSETTO:+0100",
        "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10", "END:STANDARD", "BEGIN:DAYLIGHT", "DTSTART:16010101T020000",
        "TZOFFSETTO:+0200", "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3", "END:DAYLIGHT", "END:VTIMEZONE",
    };
    const std::vector<std::string_view> events{
        "BEGIN:VEVENT", "UID:july", "DTSTART;TZID=Central:20250710T090000", "END:VEVENT",
        "BEGIN:VEVENT", "UID:january", "DTSTART;TZID=Central:20250110T090000", "END:VEVENT",
    };
    auto text = [](const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
        std::string t;
        for (auto* part : {&a, &b})
            for (auto line : *part) t.append(line).append("\r\n");
        return t;
    };
    // With the events first, their times cannot be settled until the zone further down has been
    // read; both orders must agree.
    for (const std::string& t : {text(zone, events), text(events, zone)}) {
        const auto f = parse(t);
        EXPECT_EQ(starts_of(f, "july"), std::vector<std::int64_t>{JUL_10_0900 - 7200});
        EXPECT_EQ(starts_of(f, "january"), std::vector<std::int64_t>{1736496000});
    }
    // The fixture of the southern variant: daylight time in January.
    const auto south = parse(app_core_test::calendar_fixture("southern_zone.ics"));
    EXPECT_EQ(starts_of(south, "southern-january@example.test"), std::vector<std::int64_t>{1736496000 - 3600});
    EXPECT_EQ(starts_of(south, "southern-july@example.test"), std::vector<std::int64_t>{JUL_10_0900 - 3600});
}

TEST(IcsZones, UtcFormsAndASystemZone) {
    const auto f = parse(app_core_test::calendar_fixture("utc_forms.ics"));
    for (std::string_view uid : {"utc-z@example.test", "utc-param@example.test", "utc-floating@example.test", "utc-undeclared@example.test"})
        EXPECT_EQ(starts_of(f, uid), std::vector<std::int64_t>{JUL_10_0900}) << uid;
    EXPECT_EQ(starts_of(f, "new-york@example.test"), std::vector<std::int64_t>{JUL_10_0900 + 4 * 3600});
}

TEST(IcsIds, SipHash13OfSubscriptionAndKey) {
    for (auto [sub, key] : std::vector<std::pair<std::string_view, std::string_view>>{
             {"sub-1", "uid-1"}, {"", ""}, {"6f1c2a4e-0d3b-4f5e-9a7b-1c2d3e4f5a6b", "040000008200E00074C5B7101A82E008@example.test@1752130800"},
             {"s", "ünïcode ✓"}}) {
        // Rebuilds the hashed bytes by hand: each part is followed by 0xFF, a byte that cannot
        // occur in UTF-8 text, so the separator cannot be mistaken for part of an id or key. The
        // hash is written as 16 hex digits with leading zeros.
        const std::string message = std::string(sub) + '\xFF' + std::string(key) + '\xFF';
        EXPECT_EQ(event_id(sub, key), fmt::format("{:016x}", testing_support::reference_siphash(message, 1, 3))) << key;
    }
    // Separators keep the two parts apart.
    EXPECT_NE(event_id("ab", "c"), event_id("a", "bc"));
}

TEST(IcsIds, StableAcrossParsesDistinctAcrossSubscriptionsAndOccurrences) {
    const std::string text = app_core_test::calendar_fixture("work_calendar.ics");
    const auto first = parse(text), again = parse(text);
    const auto other = parse_ics(text, app_core_test::test_subscription("sub-2"), app_core_test::FIXTURE_NOW,
                                 app_core_test::FIXTURE_NOW + app_core_test::SIXTY_DAYS);
    // These checks are fatal because the loop below indexes all three lists with one counter.
    ASSERT_EQ(first.events.size(), again.events.size());
    ASSERT_EQ(first.events.size(), other.events.size());
    std::set<std::string> ids;
    for (std::size_t i = 0; i < first.events.size(); ++i) {
        EXPECT_EQ(first.events[i].id, again.events[i].id);
        EXPECT_NE(first.events[i].id, other.events[i].id);
        EXPECT_TRUE(ids.insert(first.events[i].id).second) << "repeated id of " << first.events[i].uid;
    }
    // An occurrence's id is that of its uid, "@" and its start.
    for (const auto& e : first.events) {
        // The title leaves out the moved occurrence, whose id is built from its planned start and
        // not from the start it now has.
        if (e.uid == "weekly-sync@example.test" && e.title == "Weekly sync") {
            EXPECT_EQ(e.id, event_id("sub-1", e.uid + "@" + std::to_string(e.start_unix_seconds)));
        }
    }
}

TEST(IcsEditedOccurrences, AMovedOccurrenceShowsOnceAtItsNewTimeWithThePlannedId) {
    const auto f = parse(app_core_test::calendar_fixture("work_calendar.ics"));
    constexpr std::int64_t planned = 1753081200;  // Monday 21 July, 09:00 in the zone
    constexpr std::int64_t moved = 1753185600;    // Tuesday 22 July, 14:00 in the zone
    // Mondays 30 June to 25 August at 07:00 UTC, less the EXDATE of 14 July and the moved 21 July.
    std::vector<std::int64_t> want;
    // Nine Mondays, less two, plus the moved one make eight starts. Stepping by whole weeks in UTC
    // works here because the zone stays in daylight time from June to August.
    for (std::int64_t t = 1751266800; t <= 1756105200; t += 7 * 86400)
        if (t != 1752476400 && t != planned) want.push_back(t);
    // Goes last although 22 July lies before later Mondays: the edited occurrence follows those of
    // its series, and the output is not sorted by time.
    want.push_back(moved);
    EXPECT_EQ(starts_of(f, "weekly-sync@example.test"), want);
    const auto* edited = &f.events[0];
    for (const auto& e : f.events)
        if (e.start_unix_seconds == moved) edited = &e;
    EXPECT_EQ(edited->title, "Weekly sync (moved to Tuesday)");
    // The id keeps the planned start, so moving the occurrence again would not change it.
    EXPECT_EQ(edited->id, event_id("sub-1", "weekly-sync@example.test@" + std::to_string(planned)));
}

TEST(IcsEditedOccurrences, EachEditTakesItsOwnOccurrenceAndAnUnmatchedOneStandsAlone) {
    // The daily series runs from 1 to 4 July. Edits claim 2 and 3 July, leaving the first and the
    // fourth as plain occurrences; a second edit of 2 July and one for 9 July, which the series
    // does not reach, find nothing to claim. The first event carries the same RECURRENCE-ID under
    // another uid, so it must not take anything from this series.
    const auto f = parse(feed({
        "BEGIN:VEVENT", "UID:edit-a", "RECURRENCE-ID:20250702T090000Z", "DTSTART:20250702T150000Z", "SUMMARY:moved a", "END:VEVENT",
        "BEGIN:VEVENT", "UID:daily", "DTSTART:20250701T090000Z", "RRULE:FREQ=DAILY;COUNT=4", "SUMMARY:Daily", "END:VEVENT",
        "BEGIN:VEVENT", "UID:daily", "RECURRENCE-ID:20250702T090000Z", "DTSTART:20250702T160000Z", "SUMMARY:moved 2", "END:VEVENT",
        "BEGIN:VEVENT", "UID:daily", "RECURRENCE-ID:20250703T090000Z", "DTSTART:20250703T160000Z", "SUMMARY:moved 3", "END:VEVENT",
        "BEGIN:VEVENT", "UID:daily", "RECURRENCE-ID:20250702T090000Z", "DTSTART:20250702T170000Z", "SUMMARY:again 2", "END:VEVENT",
        "BEGIN:VEVENT", "UID:daily", "RECURRENCE-ID:20250709T090000Z", "DTSTART:20250709T170000Z", "SUMMARY:no such", "END:VEVENT",
    }));
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& e : f.events) got.emplace_back(e.title, e.id);
    auto occurrence = [](std::string_view day) { return event_id("sub-1", "daily@" + std::to_string(*parse_ics_datetime(day, "", {}))); };
    // Events come out in feed order, with the two plain occurrences where their series stands. The
    // two edits without a match fall back to the id of the bare uid and so share one id, which
    // means ids are not unique in such a feed.
    const std::vector<std::pair<std::string, std::string>> want{
        {"moved a", event_id("sub-1", "edit-a")},  // another series' uid
        {"Daily", occurrence("20250701T090000Z")},
        {"Daily", occurrence("20250704T090000Z")},
        {"moved 2", occurrence("20250702T090000Z")},
        {"moved 3", occurrence("20250703T090000Z")},
        {"again 2", event_id("sub-1", "daily")},  // its planned occurrence is taken already
        {"no such", event_id("sub-1", "daily")},
    };
    EXPECT_EQ(got, want);
}

// Deterministic noise: random bytes, and fixtures with bytes flipped, cut or repeated.
TEST(IcsHostile, NoInputFailsOrCrashes) {
    // The fixed seed gives the same numbers on each run, so a failing input can be made again.
    std::mt19937_64 rng(68);
    std::vector<std::string> inputs;
    for (int i = 0; i < 200; ++i) {
        std::string s(rng() % 4096, '\0');
        for (auto& c : s) c = static_cast<char>(rng());
        inputs.push_back(std::move(s));
    }
    // Characters taken from calendar syntax, so a changed byte often yields a new separator, digit
    // or line break rather than plain noise.
    const std::string alphabet = "BEGIN:VEVENTEND:VTIMEZONE;=\r\n \t\"0123456789TZ+-,RRULE:FREQ=DAILYWEEKLYMONTHLYBYDAY=MO;COUNT=";
    for (std::string_view name : {"work_calendar.ics", "recurrence_rules.ics", "hostile.ics", "southern_zone.ics"}) {
        const std::string base = app_core_test::calendar_fixture(name);
        for (int i = 0; i < 200; ++i) {
            std::string s = base;
            for (int k = 0; k < 8; ++k) s[rng() % s.size()] = alphabet[rng() % alphabet.size()];
            // Cuts every third variant at a random place, possibly down to nothing, which can
            // leave lines and events unfinished.
            if (i % 3 == 0) s.resize(rng() % s.size());
            inputs.push_back(std::move(s));
        }
    }
    // Noise has no expected content; what counts is that parsing returns and keeps to the cap.
    for (const auto& input : inputs) {
        const auto f = parse(input);
        EXPECT_LE(f.events.size(), MAX_FEED_EVENTS);
    }
    const auto f = parse(app_core_test::calendar_fixture("hostile.ics"));
    // A readable event must still come through from a feed that also holds broken ones.
    EXPECT_EQ(starts_of(f, "survivor@example.test"), std::vector<std::int64_t>{*parse_ics_datetime("20250703T090000Z", "", {})});
    EXPECT_EQ(find_event(f, "unfinished@example.test"), nullptr);
    EXPECT_EQ(find_event(f, "year-99999@example.test"), nullptr);
    EXPECT_EQ(find_event(f, "negative-count@example.test"), nullptr);
}

TEST(IcsHostile, AFeedStopsAtTheEventCapAndSaysSo) {
    // Builds n events with uids from e0 to e(n-1), so the last uid kept tells where the parser
    // stopped.
    auto singles = [](std::size_t n) {
        std::string t;
        for (std::size_t i = 0; i < n; ++i) t += fmt::format("BEGIN:VEVENT\r\nUID:e{}\r\nDTSTART:20250710T090000Z\r\nEND:VEVENT\r\n", i);
        return t;
    };
    const auto exact = parse(singles(MAX_FEED_EVENTS));
    EXPECT_EQ(exact.events.size(), MAX_FEED_EVENTS);
    // Reaching the cap exactly is not truncation; the flag needs one event more.
    EXPECT_FALSE(exact.truncated);
    const auto over = parse(singles(MAX_FEED_EVENTS + 1));
    EXPECT_EQ(over.events.size(), MAX_FEED_EVENTS);
    EXPECT_TRUE(over.truncated);
    EXPECT_EQ(over.events.back().uid, fmt::format("e{}", MAX_FEED_EVENTS - 1));

    // 30 MB of daily series, each with occurrences in the window: the cap cuts inside a series.
    std::string big;
    // A rule with neither COUNT nor UNTIL has no end of its own, so the window and the cap must
    // stop it. The start hour cycles from 00 to 23 by i % 24, which keeps each DTSTART readable.
    for (int i = 0; big.size() < 30'000'000; ++i)
        big += fmt::format("BEGIN:VEVENT\r\nUID:series-{}@example.test\r\nDTSTART:20250601T{:02}0000Z\r\nRRULE:FREQ=DAILY\r\n"
                           "SUMMARY:Daily series number {}\r\nEND:VEVENT\r\n",
                           i, i % 24, i);
    const auto capped = parse(big);
    EXPECT_TRUE(capped.truncated);
    EXPECT_EQ(capped.events.size(), MAX_FEED_EVENTS);
}

}  // namespace
