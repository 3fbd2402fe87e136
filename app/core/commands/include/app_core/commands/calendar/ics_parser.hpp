#pragma once
// The reader of one subscription's ICS feed: a line scanner over a subset of RFC 5545 (VEVENT with
// UID, DTSTART, DTEND, SUMMARY, LOCATION, DESCRIPTION, ATTENDEE, RRULE, EXDATE and RECURRENCE-ID; the
// feed's VTIMEZONE blocks). It never fails as a whole: what it cannot read is skipped. Pure: it keeps
// nothing between calls and touches no shared state.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/commands/calendar/ics_values.hpp"
#include "records/calendar_event.hpp"
#include "records/calendar_subscription.hpp"

namespace app_core::commands::calendar {

// A feed keeps at most this many events, occurrences included; the rest is cut off and reported.
inline constexpr std::size_t MAX_FEED_EVENTS = 100'000;

// What one feed gave: its events in the order of their END:VEVENT lines (a series' occurrences
// together at its place), and whether the cap cut the feed short.
struct ParsedFeed {
    std::vector<records::CalendarEvent> events;
    bool truncated = false;

    // Appends unless the cap is reached; then marks the feed truncated and answers false.
    bool append(records::CalendarEvent event);
};

// The events of a feed, each stamped with the subscription's id, name, colour and tag. now and horizon
// bound only the expansion of recurring events (from one day before now to the horizon); single events
// are kept whatever their date.
ParsedFeed parse_ics(std::string_view text, const records::CalendarSubscription& subscription,
                     std::int64_t now_unix_seconds, std::int64_t horizon_unix_seconds);

// One logical line taken apart at its first colon; the name ends at the first semicolon before it.
// A colon inside a quoted parameter value therefore ends the parameters early.
struct ContentLine {
    std::string_view name;
    std::string_view params;  // the text between that semicolon and the colon, not split up front
    std::string_view value;   // everything after the colon, untrimmed
};
std::optional<ContentLine> split_content_line(std::string_view line);

// The logical lines of a feed, each followed by one LF: physical lines cut at LF without their trailing
// CRs, each line that begins with a space or a tab joined to the one before without that one character.
// The parser reads the same lines without building this text.
std::string unfold_lines(std::string_view text);

// The zones that the VTIMEZONE blocks of a feed declare, wherever they stand.
ZoneTable collect_zones(std::string_view text);

// Text escapes undone: \, \; \\ and \n or \N; any other backslash stays as written.
std::string unescape_text(std::string_view value);

// 16 lower-case hex digits of SipHash-1-3 (keys 0) over a, 0xFF, b, 0xFF: stable across refreshes and
// different for each subscription.
std::string event_id(std::string_view subscription_id, std::string_view key);

}  // namespace app_core::commands::calendar
