#pragma once
// manifest.json of a session folder: the one reader and writer that every subsystem uses.
// Read leniently (unknown keys dropped, absent optional keys defaulted), written strictly (every key in
// declared order, two-space indentation, no final line break).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "jsonrec/codec.hpp"
#include "records/manifest_parts.hpp"

namespace records {

// The session's echo-cancel mode; any name a file holds besides the first three reads as unknown.
enum class AecMode : uint8_t { disabled, always, capture, unknown };

AecMode aec_mode_from_name(std::string_view name);
std::string_view aec_mode_name(AecMode mode);

inline constexpr uint32_t kManifestSchemaVersion = 3;

struct SessionManifest {
    uint32_t schema_version = kManifestSchemaVersion;
    std::string session_id{};
    int64_t created_at_unix_seconds = 0;
    uint32_t sample_rate = 16000;
    uint32_t channels = 1;
    uint32_t mic_source_id = 0;
    std::string mic_source_node_name{};
    std::string mic_source_description{};
    uint32_t system_source_id = 0;
    std::string system_source_node_name{};
    std::string system_source_description{};
    AecMode aec_mode = AecMode::unknown;
    std::vector<ChunkManifest> chunks{};
    std::optional<int64_t> finalized_at_unix_seconds{};
    std::optional<std::string> title{};
    std::string meeting_id{};
    std::vector<std::string> tag_ids{};
    std::optional<jsonrec::Path> notes_md_relative{};
    std::vector<Attendee> attendees{};
    std::optional<CalendarLink> calendar{};
    std::vector<RecordingSegment> recording_segments{};
    std::optional<std::string> language{};
    bool interrupted = false;
    std::optional<bool> denoise_applied{};
    std::vector<SpeakerLabel> speaker_map{};
    bool diarization_unavailable = false;
    bool single_local_speaker = true;
    std::optional<uint32_t> expected_speakers{};        // left out of the file when none
    std::vector<std::string> sent_integration_ids{};  // left out of the file when empty
    std::vector<ClusterSide> cluster_sides{};

    bool operator==(const SessionManifest&) const = default;

    // The complete bytes of a manifest file. A file without `meeting_id` gets the id derived from
    // `session_id`, so every reader of one file sees the same meeting.
    static std::expected<SessionManifest, std::string> from_json(std::string_view bytes);
    // The indented file text; fails only for a path that is not valid UTF-8.
    std::expected<std::string, std::string> to_json_pretty() const;

    // One key of the manifest object, written at the writer's current depth.
    static std::expected<void, std::string> write_chunks(jsonrec::Writer& w, const std::vector<ChunkManifest>& v);
    static std::expected<void, std::string> write_recording_segments(jsonrec::Writer& w,
                                                                     const std::vector<RecordingSegment>& v);
    static std::expected<void, std::string> write_attendees(jsonrec::Writer& w, const std::vector<Attendee>& v);
    static std::expected<void, std::string> write_speaker_map(jsonrec::Writer& w, const std::vector<SpeakerLabel>& v);
    static std::expected<void, std::string> write_cluster_sides(jsonrec::Writer& w, const std::vector<ClusterSide>& v);
    static std::expected<void, std::string> write_calendar(jsonrec::Writer& w, const std::optional<CalendarLink>& v);
    static std::expected<void, std::string> write_denoise_applied(jsonrec::Writer& w, const std::optional<bool>& v);
    static std::expected<void, std::string> write_aec_mode(jsonrec::Writer& w, AecMode v);
};

// A fresh random meeting id (UUID version 4, lowercase, 36 characters) for a new session.
std::string new_meeting_id();
// The stable meeting id of a manifest that has none: a name-based UUID (version 5) of the session id.
std::string derived_meeting_id(std::string_view session_id);

// Each chunk's start on the session timeline in milliseconds, clamped to [0, 7 days]; a later chunk
// with the same index wins.
std::unordered_map<uint32_t, uint32_t> chunk_offset_map(const SessionManifest& m);
// cluster_id -> display name; a later label for the same cluster wins.
std::unordered_map<uint32_t, std::string> speaker_name_map(const SessionManifest& m);

}  // namespace records

// Any JSON string is an echo-cancel mode; anything else is the wrong type.
template <>
struct jsonrec::Codec<records::AecMode> {
    template <class In>
    static void read(In& in, records::AecMode& out) {
        if (in.peek() != Kind::String) in.fail_invalid_type("a string");
        std::string name;
        in.read_string(name);
        out = records::aec_mode_from_name(name);
    }
    static void write(Writer& w, records::AecMode v) { w.string(records::aec_mode_name(v)); }
    // Read from any string; written as one of the names.
    template <class Scope>
    static nlohmann::ordered_json shape(Scope& scope) {
        if (!scope.written) return {{"type", "string"}};
        nlohmann::ordered_json names = nlohmann::ordered_json::array();
        for (auto mode : {records::AecMode::disabled, records::AecMode::always, records::AecMode::capture, records::AecMode::unknown})
            names.push_back(records::aec_mode_name(mode));
        return {{"type", "enum"}, {"values", std::move(names)}};
    }
};

namespace records::detail {
// Stands for an absent `meeting_id` until the record is complete; JSON text can never hold it
// because it is not valid UTF-8.
inline constexpr std::string_view kMeetingIdUnset = "\xff";
}  // namespace records::detail

template <>
struct jsonrec::Record<records::SessionManifest> {
    using T = records::SessionManifest;
    static constexpr std::string_view name = "struct SessionManifest";
    // Keys 1-14 must stand in the positional form; from `title` on the array may end early.
    static constexpr auto fields = std::make_tuple(
        field("schema_version", &T::schema_version), field("session_id", &T::session_id),
        field("created_at_unix_seconds", &T::created_at_unix_seconds), field("sample_rate", &T::sample_rate),
        field("channels", &T::channels), field("mic_source_id", &T::mic_source_id),
        field("mic_source_node_name", &T::mic_source_node_name),
        field("mic_source_description", &T::mic_source_description), field("system_source_id", &T::system_source_id),
        field("system_source_node_name", &T::system_source_node_name),
        field("system_source_description", &T::system_source_description), field("aec_mode", &T::aec_mode),
        field("chunks", &T::chunks), field("finalized_at_unix_seconds", &T::finalized_at_unix_seconds),
        field("title", &T::title).with_default(),
        field("meeting_id", &T::meeting_id)
            .with_default(+[] { return std::string(records::detail::kMeetingIdUnset); }),
        field("tag_ids", &T::tag_ids).with_default(), field("notes_md_relative", &T::notes_md_relative).with_default(),
        field("attendees", &T::attendees).with_default(), field("calendar", &T::calendar).with_default(),
        field("recording_segments", &T::recording_segments).with_default(),
        field("language", &T::language).with_default(), field("interrupted", &T::interrupted).with_default(),
        field("denoise_applied", &T::denoise_applied).with_default(),
        field("speaker_map", &T::speaker_map).with_default(),
        field("diarization_unavailable", &T::diarization_unavailable).with_default(),
        field("single_local_speaker", &T::single_local_speaker).with_default(+[] { return true; }),
        field("expected_speakers", &T::expected_speakers)
            .with_default()
            .omit_if(+[](const std::optional<uint32_t>& v) { return !v.has_value(); }),
        field("sent_integration_ids", &T::sent_integration_ids)
            .with_default()
            .omit_if(+[](const std::vector<std::string>& v) { return v.empty(); }),
        field("cluster_sides", &T::cluster_sides).with_default());

    static void after_read(T& m) {
        if (m.meeting_id == records::detail::kMeetingIdUnset) m.meeting_id = records::derived_meeting_id(m.session_id);
    }
};
