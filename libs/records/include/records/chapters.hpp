/*
 * Keeps a session's chapters together with the model and time that produced them, and maps them to
 * and from JSON. Chapter can be read alone as a list or as part of SessionChapters, and both use
 * the same record for each entry, so a change to Chapter's keys affects both.
 */
#pragma once
// chapters.json: the topic sections of a meeting.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jsonrec/codec.hpp"

namespace records {

struct Chapter {
    std::string title;
    std::string start_hms;  // "00:14:05" as extracted; readers take any text
    std::optional<std::string> summary;

    bool operator==(const Chapter&) const = default;
    // Reads the value of `chapters`: a JSON array of chapters.
    static std::expected<std::vector<Chapter>, std::string> deserialize(std::string_view bytes);
};

struct SessionChapters {
    // Kept as read, since this record has no after_read to reset it as CalendarCache does.
    uint32_t schema_version = 1;
    std::string session_id;
    std::string model;
    int64_t generated_at_unix_seconds = 0;
    std::vector<Chapter> chapters;

    bool operator==(const SessionChapters&) const = default;
    static std::expected<SessionChapters, std::string> deserialize(std::string_view bytes);
    std::expected<std::string, std::string> to_json_pretty() const;
};

}  // namespace records

template <>
struct jsonrec::Record<records::Chapter> {
    using T = records::Chapter;
    static constexpr std::string_view name = "struct Chapter";
    // A missing summary is accepted on reading. There is no omit_if, so the key is still written
    // when the chapter has none.
    static constexpr auto fields = std::make_tuple(field("title", &T::title), field("start_hms", &T::start_hms),
                                                   field("summary", &T::summary).with_default());
};

template <>
struct jsonrec::Record<records::SessionChapters> {
    using T = records::SessionChapters;
    static constexpr std::string_view name = "struct SessionChapters";
    // No key here has a default, not even chapters.
    static constexpr auto fields =
        std::make_tuple(field("schema_version", &T::schema_version), field("session_id", &T::session_id),
                        field("model", &T::model), field("generated_at_unix_seconds", &T::generated_at_unix_seconds),
                        field("chapters", &T::chapters));
};
