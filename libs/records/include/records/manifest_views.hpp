#pragma once
// Light views of manifest.json for readers that need a few keys and must not build the whole record
// (the library listing, the webhook payload, the finalize status, the recorder's probe). Every other
// key is skipped; the views are never written back to a session.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jsonrec/codec.hpp"
#include "records/manifest_parts.hpp"

namespace records {

// One chunk keeping only its duration.
struct C {
    std::optional<uint64_t> duration_seconds{};
    bool operator==(const C&) const = default;
};

struct ChunkDurationProbe {
    // The value of "chunks" read as durations, one per element, in order.
    static std::expected<std::vector<std::optional<uint64_t>>, std::string> read_list(std::string_view bytes);
    static std::expected<std::vector<std::optional<uint64_t>>, std::string> read_list_b(std::string_view bytes);
};

// One recording segment keeping only its interrupted mark.
struct SegmentMark {
    bool interrupted = false;
    bool operator==(const SegmentMark&) const = default;
};

// The meeting's length from its chunks: present durations added (wrapping at 64 bits), none when 0.
std::optional<uint64_t> total_duration(const std::vector<C>& chunks);

namespace listing {
// What the library listing reads of a manifest.
struct M {
    std::string session_id{};
    int64_t created_at_unix_seconds = 0;
    std::optional<int64_t> finalized_at_unix_seconds{};
    std::vector<C> chunks{};
    std::optional<std::string> title{};
    std::vector<std::string> tag_ids{};
    bool interrupted = false;
    std::vector<SegmentMark> recording_segments{};
    // Recovered from a crash: marked so at the start-up sweep, or a segment finalize closed from its audio.
    bool recovered() const;
    bool operator==(const M&) const = default;
    static std::expected<M, std::string> from_json(std::string_view bytes);
};
}  // namespace listing

namespace webhook {
// An attendee as the payload passes it on: the role is whatever JSON value the manifest holds.
struct Att {
    std::string display_name{};
    nlohmann::ordered_json role{};  // null when absent
    bool operator==(const Att&) const = default;
    // One element of the manifest's `attendees`.
    static std::expected<Att, std::string> deserialize(std::string_view bytes);
};

// What the webhook payload builder reads of a manifest.
struct M {
    std::string session_id{};
    int64_t created_at_unix_seconds = 0;
    std::optional<std::string> title{};
    std::string meeting_id{};  // empty when the manifest has none
    std::vector<std::string> tag_ids{};
    std::vector<Att> attendees{};
    std::vector<C> chunks{};
    bool operator==(const M&) const = default;
    static std::expected<M, std::string> from_json(std::string_view bytes);
};
}  // namespace webhook

namespace finalize {
// The two keys that correct a stale finalize.status.json.
struct Probe {
    bool interrupted = false;
    std::optional<uint64_t> finalized_at_unix_seconds{};
    bool operator==(const Probe&) const = default;
    static std::expected<Probe, std::string> from_json(std::string_view bytes);
};
}  // namespace finalize

namespace recorder {
// The recorder's probe for speech-level bookkeeping.
struct Probe {
    std::optional<std::string> mic_source_description{};
    std::optional<bool> single_local_speaker{};
    std::vector<ProbeChunk> chunks{};
    bool operator==(const Probe&) const = default;
    static std::expected<Probe, std::string> from_json(std::string_view bytes);
};
}  // namespace recorder

}  // namespace records

template <>
struct jsonrec::Record<records::C> {
    using T = records::C;
    static constexpr std::string_view name = "struct C";
    static constexpr auto fields = std::make_tuple(field("duration_seconds", &T::duration_seconds).with_default());
};

template <>
struct jsonrec::Record<records::listing::M> {
    using T = records::listing::M;
    static constexpr std::string_view name = "struct M";
    static constexpr auto fields = std::make_tuple(
        field("session_id", &T::session_id), field("created_at_unix_seconds", &T::created_at_unix_seconds),
        field("finalized_at_unix_seconds", &T::finalized_at_unix_seconds),
        field("chunks", &T::chunks).with_default(), field("title", &T::title).with_default(),
        field("tag_ids", &T::tag_ids).with_default(), field("interrupted", &T::interrupted).with_default(),
        field("recording_segments", &T::recording_segments).with_default());
};

template <>
struct jsonrec::Record<records::SegmentMark> {
    using T = records::SegmentMark;
    static constexpr std::string_view name = "struct SegmentMark";
    static constexpr auto fields = std::make_tuple(field("interrupted", &T::interrupted).with_default());
};

template <>
struct jsonrec::Record<records::webhook::Att> {
    using T = records::webhook::Att;
    static constexpr std::string_view name = "struct Att";
    static constexpr auto fields =
        std::make_tuple(field("display_name", &T::display_name), field("role", &T::role).with_default());
};

template <>
struct jsonrec::Record<records::webhook::M> {
    using T = records::webhook::M;
    static constexpr std::string_view name = "struct M";
    static constexpr auto fields = std::make_tuple(
        field("session_id", &T::session_id), field("created_at_unix_seconds", &T::created_at_unix_seconds),
        field("title", &T::title), field("meeting_id", &T::meeting_id).with_default(),
        field("tag_ids", &T::tag_ids).with_default(), field("attendees", &T::attendees).with_default(),
        field("chunks", &T::chunks).with_default());
};

template <>
struct jsonrec::Record<records::finalize::Probe> {
    using T = records::finalize::Probe;
    static constexpr std::string_view name = "struct Probe";
    static constexpr auto fields = std::make_tuple(field("interrupted", &T::interrupted).with_default(),
                                                   field("finalized_at_unix_seconds", &T::finalized_at_unix_seconds));
};

template <>
struct jsonrec::Record<records::recorder::Probe> {
    using T = records::recorder::Probe;
    static constexpr std::string_view name = "struct Probe";
    static constexpr auto fields =
        std::make_tuple(field("mic_source_description", &T::mic_source_description).with_default(),
                        field("single_local_speaker", &T::single_local_speaker).with_default(),
                        field("chunks", &T::chunks).with_default());
};
