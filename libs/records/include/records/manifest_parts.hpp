#pragma once
// The records nested inside manifest.json: chunks, recording segments, attendees, the calendar link,
// speaker labels and cluster sides. Each reads from an object or from the positional array form.
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jsonrec/codec.hpp"

namespace records {

enum class AttendeeRole : uint8_t { self, other };
enum class Side : uint8_t { room, remote };

// One chunk folder chunks/NNNN of the session.
struct ChunkManifest {
    uint32_t index = 0;
    int64_t started_at_unix_seconds = 0;
    std::optional<int64_t> ended_at_unix_seconds{};
    std::optional<uint64_t> duration_seconds{};
    jsonrec::Path mic_wav_relative{};
    jsonrec::Path system_wav_relative{};
    std::optional<jsonrec::Path> mic_aec_wav_relative{};
    std::optional<jsonrec::Path> mic_dn_wav_relative{};
    std::optional<uint64_t> mic_host_ns{};
    std::optional<uint64_t> system_host_ns{};
    std::optional<uint64_t> mic_samples{};
    std::optional<uint64_t> system_samples{};
    bool mic_voice_processed = false;
    std::optional<uint64_t> mic_zero_samples{};
    std::optional<uint64_t> mic_longest_zero_run{};

    bool operator==(const ChunkManifest&) const = default;
    // The value of "chunks": a JSON array of chunk records.
    static std::expected<std::vector<ChunkManifest>, std::string> deserialize(std::string_view bytes);
    static std::expected<std::vector<ChunkManifest>, std::string> deserialize_app(std::string_view bytes);
};

// One stretch of recording between a start or resume and the next pause or stop.
struct RecordingSegment {
    int64_t started_at_unix_seconds = 0;
    std::optional<int64_t> stopped_at_unix_seconds{};
    uint32_t first_chunk_index = 0;
    std::optional<uint32_t> last_chunk_index{};
    // Set when the recording never stopped (the process died) and finalize closed the segment from its
    // audio; written only when true.
    bool interrupted = false;

    bool operator==(const RecordingSegment&) const = default;
    static std::expected<std::vector<RecordingSegment>, std::string> deserialize(std::string_view bytes);
    static std::expected<std::vector<RecordingSegment>, std::string> deserialize_app(std::string_view bytes);
};

struct Attendee {
    std::string display_name{};
    AttendeeRole role = AttendeeRole::other;

    bool operator==(const Attendee&) const = default;
    static std::expected<std::vector<Attendee>, std::string> deserialize(std::string_view bytes);
    static std::expected<std::vector<Attendee>, std::string> deserialize_app(std::string_view bytes);
    // The `attendees` of a start request or a metadata update, already parsed by the command surface.
    static std::expected<std::vector<Attendee>, std::string> deserialize_list_app(const nlohmann::json& value);
};

struct CalendarLink {
    std::string provider{};
    std::string event_id{};
    std::optional<std::string> recurrence_id{};
    int64_t planned_start_unix_seconds = 0;
    int64_t planned_end_unix_seconds = 0;

    bool operator==(const CalendarLink&) const = default;
    // The value of "calendar": null gives no link.
    static std::expected<std::optional<CalendarLink>, std::string> deserialize(std::string_view bytes);
    static std::expected<std::optional<CalendarLink>, std::string> deserialize_app(std::string_view bytes);
    // The `calendar_link` of a start request, already parsed by the command surface.
    static std::expected<std::optional<CalendarLink>, std::string> deserialize_ipc(const nlohmann::json& value);
};

// The label of one diarized speaker cluster.
struct SpeakerLabel {
    uint32_t cluster_id = 0;
    std::string display_name{};
    std::optional<std::string> email{};
    std::optional<std::string> voiceprint_id{};
    std::optional<float> match_confidence{};  // written null when not finite
    std::optional<std::string> contact_id{};

    bool operator==(const SpeakerLabel&) const = default;
    static std::expected<std::vector<SpeakerLabel>, std::string> deserialize(std::string_view bytes);
    static std::expected<std::vector<SpeakerLabel>, std::string> deserialize_app(std::string_view bytes);
};

struct ClusterSide {
    uint32_t cluster_id = 0;
    Side side = Side::remote;

    bool operator==(const ClusterSide&) const = default;
    static std::expected<std::vector<ClusterSide>, std::string> deserialize(std::string_view bytes);
    static std::expected<std::vector<ClusterSide>, std::string> deserialize_app(std::string_view bytes);
};

// A chunk as the recorder's manifest probe sees it: only the voice-processing flag.
struct ProbeChunk {
    bool mic_voice_processed = false;
    bool operator==(const ProbeChunk&) const = default;
    static std::expected<std::vector<ProbeChunk>, std::string> deserialize(std::string_view bytes);
};

// One role or side value: the name, or the one-member object {"name": null}.
std::expected<AttendeeRole, std::string> deserialize_attendee_role(std::string_view bytes);
std::expected<Side, std::string> deserialize_side(std::string_view bytes);
// One JSON string holding the name; any other value is not a variant identifier.
std::expected<AttendeeRole, std::string> read_attendee_role_name(std::string_view bytes);
std::expected<Side, std::string> read_side_name(std::string_view bytes);

}  // namespace records

template <>
struct jsonrec::UnitEnum<records::AttendeeRole> {
    static constexpr std::array<std::string_view, 2> names{"self", "other"};
};
template <>
struct jsonrec::UnitEnum<records::Side> {
    static constexpr std::array<std::string_view, 2> names{"room", "remote"};
};

template <>
struct jsonrec::Record<records::ChunkManifest> {
    using T = records::ChunkManifest;
    static constexpr std::string_view name = "struct ChunkManifest";
    // The positional form must hold the first seven values; the rest may be left off its end.
    static constexpr auto fields = std::make_tuple(
        field("index", &T::index), field("started_at_unix_seconds", &T::started_at_unix_seconds),
        field("ended_at_unix_seconds", &T::ended_at_unix_seconds), field("duration_seconds", &T::duration_seconds),
        field("mic_wav_relative", &T::mic_wav_relative), field("system_wav_relative", &T::system_wav_relative),
        field("mic_aec_wav_relative", &T::mic_aec_wav_relative),
        field("mic_dn_wav_relative", &T::mic_dn_wav_relative).with_default(),
        field("mic_host_ns", &T::mic_host_ns).with_default(),
        field("system_host_ns", &T::system_host_ns).with_default(),
        field("mic_samples", &T::mic_samples).with_default(),
        field("system_samples", &T::system_samples).with_default(),
        field("mic_voice_processed", &T::mic_voice_processed).with_default(),
        field("mic_zero_samples", &T::mic_zero_samples).with_default(),
        field("mic_longest_zero_run", &T::mic_longest_zero_run).with_default());
};

template <>
struct jsonrec::Record<records::RecordingSegment> {
    using T = records::RecordingSegment;
    static constexpr std::string_view name = "struct RecordingSegment";
    static constexpr auto fields = std::make_tuple(
        field("started_at_unix_seconds", &T::started_at_unix_seconds),
        field("stopped_at_unix_seconds", &T::stopped_at_unix_seconds),
        field("first_chunk_index", &T::first_chunk_index), field("last_chunk_index", &T::last_chunk_index),
        field("interrupted", &T::interrupted).with_default().omit_if(+[](const bool& v) { return !v; }));
};

template <>
struct jsonrec::Record<records::Attendee> {
    using T = records::Attendee;
    static constexpr std::string_view name = "struct Attendee";
    static constexpr auto fields = std::make_tuple(field("display_name", &T::display_name), field("role", &T::role));
};

template <>
struct jsonrec::Record<records::CalendarLink> {
    using T = records::CalendarLink;
    static constexpr std::string_view name = "struct CalendarLink";
    static constexpr auto fields = std::make_tuple(
        field("provider", &T::provider), field("event_id", &T::event_id), field("recurrence_id", &T::recurrence_id),
        field("planned_start_unix_seconds", &T::planned_start_unix_seconds),
        field("planned_end_unix_seconds", &T::planned_end_unix_seconds));
};

template <>
struct jsonrec::Record<records::SpeakerLabel> {
    using T = records::SpeakerLabel;
    static constexpr std::string_view name = "struct SpeakerLabel";
    static constexpr auto fields = std::make_tuple(
        field("cluster_id", &T::cluster_id), field("display_name", &T::display_name),
        field("email", &T::email).with_default(), field("voiceprint_id", &T::voiceprint_id).with_default(),
        field("match_confidence", &T::match_confidence).with_default(),
        field("contact_id", &T::contact_id).with_default());
};

template <>
struct jsonrec::Record<records::ClusterSide> {
    using T = records::ClusterSide;
    static constexpr std::string_view name = "struct ClusterSide";
    static constexpr auto fields = std::make_tuple(field("cluster_id", &T::cluster_id), field("side", &T::side));
};

template <>
struct jsonrec::Record<records::ProbeChunk> {
    using T = records::ProbeChunk;
    static constexpr std::string_view name = "struct ProbeChunk";
    static constexpr auto fields = std::make_tuple(field("mic_voice_processed", &T::mic_voice_processed).with_default());
};
