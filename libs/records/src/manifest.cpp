/*
 * Converts a session manifest to and from JSON and supplies meeting ids and lookup maps. Whole
 * records pass through jsonrec in one call, while the write_ functions emit one member at a time
 * through write_member, which turns a thrown jsonrec::Failure into an error string. The two map
 * builders copy what they need from a loaded manifest, so their results don't follow later edits
 * to it.
 */
#include "records/manifest.hpp"

#include <uuid/uuid.h>

#include <algorithm>
#include <array>

#include "jsonrec/jsonrec.hpp"
#include "numeric/saturating.hpp"
#include "records/uuid.hpp"

namespace records {
namespace {

// The position of a name is the numeric value of its AecMode enumerator, so reordering either side
// alone would silently change what stored names mean.
constexpr std::array<std::string_view, 4> kAecModeNames{"disabled", "always", "capture", "unknown"};

// Namespace of the name-based meeting ids; fixed forever, or derived ids would change.
constexpr uuid_t kMeetingIdNamespace = {0x6f, 0x2c, 0x1e, 0x4a, 0x93, 0x5b, 0x4d, 0x21,
                                        0xa8, 0x07, 0x3c, 0x5e, 0x90, 0xd4, 0x1b, 0x62};

// The buffer holds 36 characters of UUID text plus the terminating null; the explicit length keeps
// the null out of the string.
std::string uuid_text(const uuid_t u) {
    char buf[37];
    uuid_unparse_lower(u, buf);
    return std::string(buf, 36);
}

// Writes one member of the manifest object with the codec the whole-record writer uses.
template <class V>
std::expected<void, std::string> write_member(jsonrec::Writer& w, std::string_view key, const V& v) {
    // The key is already written when write_value throws, so after an error the writer can hold a
    // key without a complete value. Exceptions of other types pass through to the caller.
    try {
        w.key(key);
        jsonrec::write_value(w, v);
        return {};
    } catch (const jsonrec::Failure& f) {
        return std::unexpected(f.message);
    }
}

}  // namespace

// Only the first three names are compared. The text "unknown" and an unrecognised name both fall
// through to AecMode::unknown, so reading a mode never fails here.
AecMode aec_mode_from_name(std::string_view name) {
    for (size_t i = 0; i < 3; ++i)
        if (kAecModeNames[i] == name) return static_cast<AecMode>(i);
    return AecMode::unknown;
}

// The index isn't checked, so mode must be a value from 0 to 3.
std::string_view aec_mode_name(AecMode mode) { return kAecModeNames[static_cast<size_t>(mode)]; }

std::expected<SessionManifest, std::string> SessionManifest::from_json(std::string_view bytes) {
    return jsonrec::read_bytes<SessionManifest>(bytes);
}

std::expected<std::string, std::string> SessionManifest::to_json_pretty() const { return jsonrec::write_pretty(*this); }

// This and the writers below emit just a key and its value; the caller must open and close the
// surrounding object.
std::expected<void, std::string> SessionManifest::write_chunks(jsonrec::Writer& w, const std::vector<ChunkManifest>& v) {
    return write_member(w, "chunks", v);
}
std::expected<void, std::string> SessionManifest::write_recording_segments(jsonrec::Writer& w,
                                                                           const std::vector<RecordingSegment>& v) {
    return write_member(w, "recording_segments", v);
}
std::expected<void, std::string> SessionManifest::write_attendees(jsonrec::Writer& w, const std::vector<Attendee>& v) {
    return write_member(w, "attendees", v);
}
std::expected<void, std::string> SessionManifest::write_speaker_map(jsonrec::Writer& w,
                                                                    const std::vector<SpeakerLabel>& v) {
    return write_member(w, "speaker_map", v);
}
std::expected<void, std::string> SessionManifest::write_cluster_sides(jsonrec::Writer& w,
                                                                      const std::vector<ClusterSide>& v) {
    return write_member(w, "cluster_sides", v);
}
std::expected<void, std::string> SessionManifest::write_calendar(jsonrec::Writer& w,
                                                                 const std::optional<CalendarLink>& v) {
    return write_member(w, "calendar", v);
}
std::expected<void, std::string> SessionManifest::write_denoise_applied(jsonrec::Writer& w,
                                                                        const std::optional<bool>& v) {
    return write_member(w, "denoise_applied", v);
}
std::expected<void, std::string> SessionManifest::write_aec_mode(jsonrec::Writer& w, AecMode v) {
    return write_member(w, "aec_mode", v);
}

std::string new_meeting_id() { return new_uuid_v4(); }

// The id is a SHA-1 hash of the namespace and the session id, so the same session id gives the
// same meeting id on every call, unlike new_meeting_id.
std::string derived_meeting_id(std::string_view session_id) {
    uuid_t u;
    uuid_generate_sha1(u, kMeetingIdNamespace, session_id.data(), session_id.size());
    return uuid_text(u);
}

// Maps chunk index to milliseconds since the manifest was created. A chunk stamped before creation
// gets 0, and if two chunks share an index the later one wins.
std::unordered_map<uint32_t, uint32_t> chunk_offset_map(const SessionManifest& m) {
    constexpr int64_t kMaxOffsetSeconds = 604'800;  // seven days
    std::unordered_map<uint32_t, uint32_t> out;
    out.reserve(m.chunks.size());
    for (const auto& c : m.chunks) {
        // Far-apart stamps saturate instead of overflowing.
        const int64_t d = std::clamp<int64_t>(numeric::sub_sat(c.started_at_unix_seconds, m.created_at_unix_seconds), 0, kMaxOffsetSeconds);
        // The clamp keeps this in range: at most 604,800 * 1000 = 604,800,000, which fits 32 bits.
        // A chunk started 90 seconds after creation gives 90,000.
        out[c.index] = static_cast<uint32_t>(d * 1000);
    }
    return out;
}

std::unordered_map<uint32_t, std::string> speaker_name_map(const SessionManifest& m) {
    std::unordered_map<uint32_t, std::string> out;
    out.reserve(m.speaker_map.size());
    // Assignment through the index operator lets the last label win when a cluster id is repeated.
    for (const auto& label : m.speaker_map) out[label.cluster_id] = label.display_name;
    return out;
}

}  // namespace records
