#pragma once
// Opening one meeting and editing what describes it: the folder view, title, start time, tags,
// attendees, notes and the integrations it was sent to. Every manifest change is one edit under the
// session's manifest lock; a change that would leave the manifest as it is writes nothing.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_core/error.hpp"
#include "app_core/machine.hpp"
#include "jsonrec/codec.hpp"
#include "jsonrec/shape.hpp"
#include "records/manifest.hpp"
#include "records/manifest_parts.hpp"
#include "records/session_meta_update.hpp"

namespace app_core::sessions {

// The answer of read_session.
struct SessionView {
    std::string session_id;
    nlohmann::json manifest_json;  // any JSON the file holds, object keys sorted
    std::optional<std::string> transcript_md;
    bool has_dedup = false;
    bool has_transcript = false;
    bool has_summary = false;  // summary.md
};

// The answer of session_meta_get.
struct SessionMetaView {
    std::string session_id;
    std::optional<std::string> title;
    std::vector<std::string> tag_ids;
    std::vector<records::Attendee> attendees;
    bool has_notes = false;
    bool has_summary = false;  // summary.json, unlike the other views
    std::uint64_t recording_segments = 0;
    std::vector<std::string> sent_integration_ids;
};

// The earliest start time a user may give a session: 2000-01-01 00:00:00 UTC.
inline constexpr std::int64_t EARLIEST_SESSION_START = 946684800;
// How far past now a start time may lie: two days.
inline constexpr std::int64_t LATEST_START_AHEAD_SECONDS = 172800;

// Whether START lies within [2000-01-01, now + two days], the start times a session may be given.
bool start_time_allowed(std::int64_t start, std::uint64_t now);
// The Config error for a start time outside those bounds.
error::AppError bad_start_time();

// SessionNotFound when the folder is missing, Io when manifest.json or transcript.md cannot be read,
// Config with the parser's text when manifest.json is not JSON. The manifest is not checked further.
std::expected<SessionView, error::AppError> read_session(const std::filesystem::path& profile, std::string_view session_id);

// The errors of read_manifest_value.
std::expected<SessionMetaView, error::AppError> session_meta_get(const std::filesystem::path& profile, std::string_view session_id);

// Sets the given fields and makes sure each new attendee has a contact (also when the date is then
// refused). A start time outside [2000-01-01, now + two days] is Config and leaves the manifest as it
// was. `now_unix_seconds` is the clock, a parameter so that the bounds can be tested.
std::expected<void, error::AppError> update_meta(const std::filesystem::path& profile, const records::SessionMetaUpdate& req,
                                                 std::uint64_t now_unix_seconds = machine::unix_now());

// notes.md replaced atomically (Io on failure), then `notes_md_relative` set to "notes.md" when absent.
// A notes.md that cannot be read (read_notes) is not replaced: Io, and nothing is written.
std::expected<void, error::AppError> save_notes(const std::filesystem::path& profile, std::string_view session_id,
                                                std::string_view markdown);

// Appends the integration id to `sent_integration_ids` unless it is there already (then nothing is written).
std::expected<void, error::AppError> mark_integration_sent(const std::filesystem::path& profile, std::string_view session_id,
                                                           std::string_view integration_id);

// manifest.json as stored, written back as it was read. What it holds is what the program's manifest
// writer wrote, so its shape is the manifest's as the manifest reader takes it: a key the reader does
// without may be missing from an older file.
struct StoredManifestCodec : jsonrec::Codec<nlohmann::json> {
    template <class Scope>
    static nlohmann::ordered_json shape(Scope& scope) {
        const bool written = scope.written;
        scope.written = false;
        auto out = jsonrec::shape_of<records::SessionManifest>(scope);
        scope.written = written;
        return out;
    }
};

}  // namespace app_core::sessions

template <>
struct jsonrec::Record<app_core::sessions::SessionView> {
    using T = app_core::sessions::SessionView;
    static constexpr std::string_view name = "struct SessionView";
    static constexpr auto fields =
        std::make_tuple(field("session_id", &T::session_id),
                        field("manifest_json", &T::manifest_json).codec<app_core::sessions::StoredManifestCodec>(),
                        field("transcript_md", &T::transcript_md), field("has_dedup", &T::has_dedup),
                        field("has_transcript", &T::has_transcript), field("has_summary", &T::has_summary));
};

template <>
struct jsonrec::Record<app_core::sessions::SessionMetaView> {
    using T = app_core::sessions::SessionMetaView;
    static constexpr std::string_view name = "struct SessionMetaView";
    static constexpr auto fields = std::make_tuple(
        field("session_id", &T::session_id), field("title", &T::title), field("tag_ids", &T::tag_ids),
        field("attendees", &T::attendees), field("has_notes", &T::has_notes), field("has_summary", &T::has_summary),
        field("recording_segments", &T::recording_segments), field("sent_integration_ids", &T::sent_integration_ids));
};
