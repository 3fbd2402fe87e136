/*
 * Nested value types for a transcript: a session owns chunks, a chunk owns tracks, and a track
 * gives a relative WAV path and owns timed segments. The specialisations at the end pair JSON keys
 * with members, which is how the jsonrec codec knows the layout of these types. A member added to
 * a struct also needs an entry in its field table; without one it takes part in operator== but not
 * in the JSON.
 */
#pragma once
// transcript.json, transcript.dedup.json and the per-chunk checkpoint chunks/NNNN/transcript.json.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jsonrec/codec.hpp"

namespace records {

// The polish batches label system as "Them" and both microphone kinds as "Me".
enum class TrackKind : uint8_t { mic_aec, mic, system };

struct Segment {
    uint32_t start_ms = 0;
    uint32_t end_ms = 0;
    std::string text;
    std::optional<float> confidence;
    std::optional<uint32_t> speaker_id;  // diarization cluster; none until assigned

    // Compares every member, so a segment whose confidence is NaN does not equal even itself.
    bool operator==(const Segment&) const = default;
    static std::expected<Segment, std::string> deserialize(std::string_view bytes);
};

struct TrackTranscript {
    TrackKind track = TrackKind::mic;
    jsonrec::Path source_wav_relative;
    std::vector<Segment> segments;

    bool operator==(const TrackTranscript&) const = default;
    static std::expected<TrackTranscript, std::string> deserialize(std::string_view bytes);
};

struct ChunkTranscript {
    uint32_t chunk_index = 0;
    std::vector<TrackTranscript> tracks;

    bool operator==(const ChunkTranscript&) const = default;
    static std::expected<ChunkTranscript, std::string> deserialize(std::string_view bytes);
    // The checkpoint file is compact.
    std::expected<std::string, std::string> to_json_compact() const;
};

struct SessionTranscript {
    // The initialiser gives 1 to a transcript built in code; the field table marks no default for
    // this key.
    uint32_t schema_version = 1;
    std::string session_id;
    std::string provider;
    std::string model;
    int64_t transcribed_at_unix_seconds = 0;
    std::vector<ChunkTranscript> chunks;

    bool operator==(const SessionTranscript&) const = default;
    static std::expected<SessionTranscript, std::string> deserialize(std::string_view bytes);
    std::expected<std::string, std::string> to_json_pretty() const;
};

}  // namespace records

template <>
struct jsonrec::UnitEnum<records::TrackKind> {
    // Listed in the order of the TrackKind enumerators; a new kind needs its name at the same
    // position and a larger array size.
    static constexpr std::array<std::string_view, 3> names{"mic_aec", "mic", "system"};
};

template <>
struct jsonrec::Record<records::Segment> {
    using T = records::Segment;
    static constexpr std::string_view name = "struct Segment";
    // Of these keys only speaker_id is marked with a default, so a segment written before speakers
    // were assigned can leave it out. The value of confidence may be absent too, but its key
    // carries no such mark.
    static constexpr auto fields = std::make_tuple(
        field("start_ms", &T::start_ms), field("end_ms", &T::end_ms), field("text", &T::text),
        field("confidence", &T::confidence), field("speaker_id", &T::speaker_id).with_default());
};

template <>
struct jsonrec::Record<records::TrackTranscript> {
    using T = records::TrackTranscript;
    static constexpr std::string_view name = "struct TrackTranscript";
    static constexpr auto fields = std::make_tuple(field("track", &T::track),
                                                   field("source_wav_relative", &T::source_wav_relative),
                                                   field("segments", &T::segments));
};

template <>
struct jsonrec::Record<records::ChunkTranscript> {
    using T = records::ChunkTranscript;
    static constexpr std::string_view name = "struct ChunkTranscript";
    static constexpr auto fields = std::make_tuple(field("chunk_index", &T::chunk_index), field("tracks", &T::tracks));
};

template <>
struct jsonrec::Record<records::SessionTranscript> {
    using T = records::SessionTranscript;
    static constexpr std::string_view name = "struct SessionTranscript";
    static constexpr auto fields =
        std::make_tuple(field("schema_version", &T::schema_version), field("session_id", &T::session_id),
                        field("provider", &T::provider), field("model", &T::model),
                        field("transcribed_at_unix_seconds", &T::transcribed_at_unix_seconds),
                        field("chunks", &T::chunks));
};
