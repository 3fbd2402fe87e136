/*
 * Appends iCalendar text to a string the caller owns. Long or variable lines go through put, which
 * folds them but escapes nothing; short fixed lines are appended directly with their own CRLF. The
 * caller opens the event and writes its dates before put_meeting_body, which closes it. Random
 * values come from the caller's generator, which each meeting advances.
 */
#pragma once
// Pieces of a team's published work calendar as calendar servers write them: lines folded at 75
// octets with CRLF, the feed's own VTIMEZONE, and the body of a meeting (agenda, room, organizer,
// attendees, alarm).
#include <fmt/format.h>

#include <random>
#include <string>
#include <string_view>

namespace bench_support {

inline constexpr const char* WORK_ZONE = "W. Europe Standard Time";
inline constexpr const char* WORK_TOPICS[] = {"Sprint planning", "Design review", "1:1", "Customer call: Northwind", "Budget sync",
                                              "Hiring debrief", "Architecture forum", "Release readiness", "Quarterly business review",
                                              "Incident retrospective"};
// Picked with % 10 below, so the list has to keep at least ten names.
inline constexpr const char* WORK_PEOPLE[] = {"Ana Lopez", "Doe, Jane", "Bob Stone", "Chen Wei", "Fatima Zahra", "Lars Eriksson",
                                              "Priya Nair", "Tom O'Neill", "Yuki Sato", "Marta Kowalska"};

// A content line folded at 75 octets.
inline void put(std::string& out, std::string_view line) {
    // The space that opens a continuation counts towards its 75 octets, so later pieces take 74: a
    // line of 200 octets becomes 75, 74 and 51. A line of exactly 75 stays whole.
    std::size_t limit = 75;
    while (line.size() > limit) {
        out.append(line.substr(0, limit)).append("\r\n ");
        line.remove_prefix(limit);
        limit = 74;
    }
    out.append(line).append("\r\n");
}

inline void put_work_zone(std::string& out) {
    // Events refer to the zone by this TZID, so their dates have to name the same WORK_ZONE
    // string.
    out += fmt::format("BEGIN:VTIMEZONE\r\nTZID:{}\r\nBEGIN:STANDARD\r\nDTSTART:16010101T030000\r\nTZOFFSETFROM:+0200\r\n"
                       "TZOFFSETTO:+0100\r\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\r\nEND:STANDARD\r\nBEGIN:DAYLIGHT\r\n"
                       "DTSTART:16010101T020000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
                       "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n",
                       WORK_ZONE);
}

// Everything of meeting number i after its dates, up to and including END:VEVENT.
inline void put_meeting_body(std::string& out, std::mt19937& rng, int i, int topic) {
    // Commas, semicolons and line breaks inside the text are escaped here. The topic is used as an
    // index unchecked and has to be 0 to 9.
    put(out, fmt::format("DESCRIPTION:Hi all\\,\\n\\nAgenda for {}:\\n1. Status of the open items from last time\\n"
                         "2. Decisions we need this week\\; owners and dates\\n3. Anything else\\n\\nJoin online: "
                         "https://meet.example.test/j/{:010}?pwd={:08x}\\nMeeting ID: {:03} {:04} {:04}\\n",
                         WORK_TOPICS[topic], rng(), rng(), rng() % 1000, rng() % 10000, rng() % 10000));
    put(out, fmt::format("LOCATION:Room {}.{:02}\\, Building {}", 1 + rng() % 6, rng() % 40, "ABCD"[rng() % 4]));
    put(out, fmt::format("ORGANIZER;CN={}:mailto:organizer{}@example.test", WORK_PEOPLE[rng() % 10], rng() % 50));
    // Two to six attendees, the first required and the rest optional. Stepping from topic through
    // ten names keeps them distinct within a meeting.
    for (int a = 0, n = 2 + static_cast<int>(rng() % 5); a < n; ++a)
        put(out, fmt::format("ATTENDEE;ROLE={};PARTSTAT=NEEDS-ACTION;RSVP=TRUE;CN=\"{}\":mailto:person{}@example.test",
                             a == 0 ? "REQ-PARTICIPANT" : "OPT-PARTICIPANT", WORK_PEOPLE[(topic + a) % 10], rng() % 300));
    out += "DTSTAMP:20250901T080000Z\r\nSEQUENCE:0\r\nTRANSP:OPAQUE\r\nCLASS:PUBLIC\r\nX-MICROSOFT-CDO-BUSYSTATUS:BUSY\r\n";
    // Meetings 0, 3, 6 and so on get an alarm 15 minutes before the start.
    if (i % 3 == 0) out += "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:REMINDER\r\nTRIGGER;RELATED=START:-PT15M\r\nEND:VALARM\r\n";
    out += "END:VEVENT\r\n";
}

}  // namespace bench_support
