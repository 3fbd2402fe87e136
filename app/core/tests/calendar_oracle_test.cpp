// The recurrence expansion against a second, independent reader of RFC 5545: on a feed where the RFC
// and our rules agree (UTC and VTIMEZONE times; DAILY, WEEKLY and MONTHLY with INTERVAL, COUNT, UNTIL,
// BYDAY and EXDATE; DTSTARTs on the rule; no Sundays in two-week rules), the occurrences in the window
// must be the instants that library's recurrence iterator gives.
#include <gtest/gtest.h>
#include <libical/ical.h>

#include <map>
#include <memory>
#include <set>

#include "app_core/commands/calendar/ics_parser.hpp"
#include "support/calendar_feed.hpp"

namespace {

using Instants = std::vector<std::int64_t>;

struct Window {
    std::int64_t start, end;
};

struct ComponentFree {
    void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};

// The instant of a property's time, read in the zone its TZID names within the calendar.
std::int64_t instant_of(icalcomponent* calendar, icalproperty* prop, icaltimetype t) {
    icaltimezone* zone = t.is_date || icaltime_is_utc(t) ? nullptr : icaltimezone_get_utc_timezone();
    if (icalparameter* tzid = icalproperty_get_first_parameter(prop, ICAL_TZID_PARAMETER))
        zone = icalcomponent_get_timezone(calendar, icalparameter_get_tzid(tzid));
    return static_cast<std::int64_t>(icaltime_as_timet_with_zone(t, zone));
}

// Each recurring event's occurrences that start by the window's end and end at or after its start.
std::map<std::string, Instants> oracle_occurrences(const std::string& text, Window window) {
    std::unique_ptr<icalcomponent, ComponentFree> calendar(icalparser_parse_string(text.c_str()));
    std::map<std::string, Instants> out;
    if (!calendar) return out;
    for (icalcomponent* ev = icalcomponent_get_first_component(calendar.get(), ICAL_VEVENT_COMPONENT); ev != nullptr;
         ev = icalcomponent_get_next_component(calendar.get(), ICAL_VEVENT_COMPONENT)) {
        icalproperty* rrule = icalcomponent_get_first_property(ev, ICAL_RRULE_PROPERTY);
        icalproperty* dtstart = icalcomponent_get_first_property(ev, ICAL_DTSTART_PROPERTY);
        icalproperty* dtend = icalcomponent_get_first_property(ev, ICAL_DTEND_PROPERTY);
        if (rrule == nullptr || dtstart == nullptr || dtend == nullptr) continue;
        const icaltimetype first = icalproperty_get_dtstart(dtstart);
        const std::int64_t length = instant_of(calendar.get(), dtend, icalproperty_get_dtend(dtend)) - instant_of(calendar.get(), dtstart, first);
        std::set<std::int64_t> excluded;
        for (icalproperty* ex = icalcomponent_get_first_property(ev, ICAL_EXDATE_PROPERTY); ex != nullptr;
             ex = icalcomponent_get_next_property(ev, ICAL_EXDATE_PROPERTY))
            excluded.insert(instant_of(calendar.get(), ex, icalproperty_get_exdate(ex)));
        Instants& instants = out[icalcomponent_get_uid(ev)];
        icalrecur_iterator* it = icalrecur_iterator_new(icalproperty_get_rrule(rrule), first);
        for (icaltimetype t = icalrecur_iterator_next(it); !icaltime_is_null_time(t); t = icalrecur_iterator_next(it)) {
            const std::int64_t start = instant_of(calendar.get(), dtstart, t);
            if (start > window.end) break;
            if (start + length >= window.start && !excluded.contains(start)) instants.push_back(start);
        }
        icalrecur_iterator_free(it);
    }
    return out;
}

TEST(IcsOracle, OccurrencesEqualTheOtherLibrarysRecurrenceIterator) {
    const std::string text = app_core_test::calendar_fixture("oracle_rules.ics");
    // Four hundred days ahead: two daylight-saving changes in each hemisphere's zones.
    const std::int64_t now = app_core_test::FIXTURE_NOW, horizon = now + 400 * 86400;
    const auto feed = app_core::commands::calendar::parse_ics(text, app_core_test::test_subscription(), now, horizon);
    std::map<std::string, Instants> ours;
    for (const auto& e : feed.events) ours[e.uid].push_back(e.start_unix_seconds);

    const auto theirs = oracle_occurrences(text, Window{now - 86400, horizon});
    ASSERT_EQ(theirs.size(), 11u);
    for (const auto& [uid, instants] : theirs) {
        EXPECT_FALSE(instants.empty()) << uid;
        EXPECT_EQ(ours[uid], instants) << uid;
    }
    EXPECT_EQ(ours.size(), theirs.size());
}

}  // namespace
