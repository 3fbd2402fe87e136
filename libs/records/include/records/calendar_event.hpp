/*
 * Holds the calendar cache in memory and maps it to and from JSON. A cache owns its events and an
 * event owns its attendees; each struct has a jsonrec record below that ties key names to members
 * and marks which keys have a default. A member added to a struct needs an entry in its record as
 * well, or it stays out of the JSON.
 */
#pragma once
// Events of the calendar cache (the sealed plaintext of calendar/events.json) and their attendees.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jsonrec/codec.hpp"

namespace records {

// Both members are optional, so an attendee may have a name, an address, both or neither.
struct CalendarAttendee {
    std::optional<std::string> display_name;
    std::optional<std::string> email;

    bool operator==(const CalendarAttendee&) const = default;
    static std::expected<CalendarAttendee, std::string> deserialize(std::string_view bytes);
};

struct CalendarEvent {
    std::string id;
    std::string uid;  // dismissal works on it
    std::string subscription_id;
    std::string subscription_name;
    std::string subscription_color;  // no colour default is put in here
    std::optional<std::string> subscription_tag_id;
    std::string title;
    // Start and end are in seconds, unlike the milliseconds of a chat message's ts.
    int64_t start_unix_seconds = 0;
    int64_t end_unix_seconds = 0;
    std::vector<CalendarAttendee> attendees;
    std::optional<std::string> location;
    std::optional<std::string> description;

    bool operator==(const CalendarEvent&) const = default;
    // Reads a single event; a failure comes back as text in the error value.
    static std::expected<CalendarEvent, std::string> deserialize(std::string_view bytes);
};

struct CalendarCache {
    uint32_t schema_version = 1;  // ignored on reading, always written as 1
    int64_t fetched_at_unix_seconds = 0;
    std::vector<CalendarEvent> events;

    bool operator==(const CalendarCache&) const = default;
    static std::expected<CalendarCache, std::string> deserialize(std::string_view bytes);
    // The plaintext that is sealed into calendar/events.json.
    std::expected<std::string, std::string> to_json_compact() const;
};

}  // namespace records

template <>
struct jsonrec::Record<records::CalendarAttendee> {
    using T = records::CalendarAttendee;
    static constexpr std::string_view name = "struct CalendarAttendee";
    // Neither key has with_default here, unlike the optional members of CalendarEvent.
    static constexpr auto fields = std::make_tuple(field("display_name", &T::display_name), field("email", &T::email));
};

template <>
struct jsonrec::Record<records::CalendarEvent> {
    using T = records::CalendarEvent;
    static constexpr std::string_view name = "struct CalendarEvent";
    // Keys marked with_default may be missing from the JSON. The colour's default is given no
    // function, whereas CalendarSubscription names one for its color_hex, so an event without a
    // colour does not pick up that one.
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), field("uid", &T::uid).with_default(), field("subscription_id", &T::subscription_id),
        field("subscription_name", &T::subscription_name),
        field("subscription_color", &T::subscription_color).with_default(),
        field("subscription_tag_id", &T::subscription_tag_id).with_default(), field("title", &T::title),
        field("start_unix_seconds", &T::start_unix_seconds), field("end_unix_seconds", &T::end_unix_seconds),
        field("attendees", &T::attendees).with_default(), field("location", &T::location).with_default(),
        field("description", &T::description).with_default());
};

template <>
struct jsonrec::Record<records::CalendarCache> {
    using T = records::CalendarCache;
    static constexpr std::string_view name = "struct CalendarCache";
    static constexpr auto fields =
        std::make_tuple(field("schema_version", &T::schema_version),
                        field("fetched_at_unix_seconds", &T::fetched_at_unix_seconds), field("events", &T::events));
    // Runs on the value just read: a cache stored with schema_version 3 comes out holding 1, so
    // the stored number is not carried into the next write and does not affect comparison.
    static void after_read(T& v) { v.schema_version = 1; }
};
