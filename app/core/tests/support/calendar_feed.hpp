#pragma once
// Feeds for the calendar tests: the fixtures kept beside the tests, feeds written inline, and the clock
// reading and subscription the fixtures are written for.
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/commands/calendar/ics_parser.hpp"

namespace app_core_test {

namespace calendar = app_core::commands::calendar;

// 2025-07-01 00:00 UTC; the recurrence window then runs from 30 June to 30 August 2025.
inline constexpr std::int64_t FIXTURE_NOW = 1751328000;
inline constexpr std::int64_t SIXTY_DAYS = 5'184'000;

inline records::CalendarSubscription test_subscription(std::string id = "sub-1") {
    records::CalendarSubscription s;
    s.id = std::move(id);
    s.name = "Product team";
    s.url = "https://calendar.example.test/team.ics";
    s.color_hex = "#81B29A";
    s.tag_id = "0b7e3c1d-2f4a-4b5c-8d9e-0f1a2b3c4d5e";
    return s;
}

inline std::string calendar_fixture(std::string_view name) {
    std::ifstream in(std::filesystem::path(TAMSU_CALENDAR_FIXTURES) / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines as one CRLF feed inside a VCALENDAR.
inline std::string feed(std::initializer_list<std::string_view> lines) {
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
    for (auto line : lines) text.append(line).append("\r\n");
    return text + "END:VCALENDAR\r\n";
}

inline calendar::ParsedFeed parse(std::string_view text, std::int64_t now = FIXTURE_NOW) {
    return calendar::parse_ics(text, test_subscription(), now, now + SIXTY_DAYS);
}

inline std::vector<std::int64_t> starts_of(const calendar::ParsedFeed& feed, std::string_view uid) {
    std::vector<std::int64_t> starts;
    for (const auto& e : feed.events)
        if (e.uid == uid) starts.push_back(e.start_unix_seconds);
    return starts;
}

inline const records::CalendarEvent* find_event(const calendar::ParsedFeed& feed, std::string_view uid) {
    for (const auto& e : feed.events)
        if (e.uid == uid) return &e;
    return nullptr;
}

}  // namespace app_core_test
