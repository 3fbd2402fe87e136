/*
 * Decodes separate pieces of a manifest, so a caller can read a list of chunks, segments or
 * attendees without the whole record. Byte input for lists goes through read_list, while values
 * already parsed for IPC go through jsonrec::read_ipc. The two enumerations have two routes: their
 * own codec, or NameOnly, whose codec accepts nothing but a JSON string. Failures come back as
 * message text.
 */
#include "records/manifest_parts.hpp"

#include "jsonrec/jsonrec.hpp"

namespace records {
namespace {

// A unit enumeration given only by its name as a JSON string.
template <class E>
struct NameOnly {
    // Wrapping the enumeration gives it a distinct type, so its string-only codec can exist beside
    // the enumeration's own.
    E value{};
};

}  // namespace
}  // namespace records

// A specialization must be declared in a namespace that encloses jsonrec, which is why records is
// closed above and reopened below. Only read is defined, so NameOnly can be decoded but not
// written.
template <class E>
struct jsonrec::Codec<records::NameOnly<E>> {
    template <class In>
    static void read(In& in, records::NameOnly<E>& out) {
        // The kind is checked before reading so that a number or object is reported as a wrong
        // type rather than as an unknown name.
        if (in.peek() != Kind::String) in.fail_invalid_type("variant identifier");
        std::string name;
        in.read_string(name);
        auto v = enum_from_name<E>(name);
        // The dereference below relies on fail_here not returning. The message is built from the
        // rejected name and the list of valid ones.
        if (!v) in.fail_here(msg::unknown_variant(name, UnitEnum<E>::names));
        out.value = *v;
    }
};

namespace records {
namespace {

template <class T>
std::expected<std::vector<T>, std::string> read_list(std::string_view bytes) {
    return jsonrec::read_bytes<std::vector<T>>(bytes);
}

// Decodes through the wrapper and unwraps it, so callers see only the plain enumeration.
template <class E>
std::expected<E, std::string> read_name(std::string_view bytes) {
    auto r = jsonrec::read_bytes<NameOnly<E>>(bytes);
    if (!r) return std::unexpected(r.error());
    return r->value;
}

}  // namespace

std::expected<std::vector<ChunkManifest>, std::string> ChunkManifest::deserialize(std::string_view bytes) {
    return read_list<ChunkManifest>(bytes);
}
// Gives the same result as deserialize; the _app byte readers below repeat their plain
// counterparts in the same way.
std::expected<std::vector<ChunkManifest>, std::string> ChunkManifest::deserialize_app(std::string_view bytes) {
    return read_list<ChunkManifest>(bytes);
}
std::expected<std::vector<RecordingSegment>, std::string> RecordingSegment::deserialize(std::string_view bytes) {
    return read_list<RecordingSegment>(bytes);
}
std::expected<std::vector<RecordingSegment>, std::string> RecordingSegment::deserialize_app(std::string_view bytes) {
    return read_list<RecordingSegment>(bytes);
}
std::expected<std::vector<Attendee>, std::string> Attendee::deserialize(std::string_view bytes) {
    return read_list<Attendee>(bytes);
}
std::expected<std::vector<Attendee>, std::string> Attendee::deserialize_app(std::string_view bytes) {
    return read_list<Attendee>(bytes);
}
std::expected<std::vector<Attendee>, std::string> Attendee::deserialize_list_app(const nlohmann::json& value) {
    return jsonrec::read_ipc<std::vector<Attendee>>(value);
}
// There are two levels to check: the expected tells whether decoding worked, the optional inside
// whether there is a link.
std::expected<std::optional<CalendarLink>, std::string> CalendarLink::deserialize(std::string_view bytes) {
    return jsonrec::read_bytes<std::optional<CalendarLink>>(bytes);
}
std::expected<std::optional<CalendarLink>, std::string> CalendarLink::deserialize_app(std::string_view bytes) {
    return jsonrec::read_bytes<std::optional<CalendarLink>>(bytes);
}
std::expected<std::optional<CalendarLink>, std::string> CalendarLink::deserialize_ipc(const nlohmann::json& value) {
    return jsonrec::read_ipc<std::optional<CalendarLink>>(value);
}
std::expected<std::vector<SpeakerLabel>, std::string> SpeakerLabel::deserialize(std::string_view bytes) {
    return read_list<SpeakerLabel>(bytes);
}
std::expected<std::vector<SpeakerLabel>, std::string> SpeakerLabel::deserialize_app(std::string_view bytes) {
    return read_list<SpeakerLabel>(bytes);
}
std::expected<std::vector<ClusterSide>, std::string> ClusterSide::deserialize(std::string_view bytes) {
    return read_list<ClusterSide>(bytes);
}
std::expected<std::vector<ClusterSide>, std::string> ClusterSide::deserialize_app(std::string_view bytes) {
    return read_list<ClusterSide>(bytes);
}
std::expected<std::vector<ProbeChunk>, std::string> ProbeChunk::deserialize(std::string_view bytes) {
    return read_list<ProbeChunk>(bytes);
}

std::expected<AttendeeRole, std::string> deserialize_attendee_role(std::string_view bytes) {
    return jsonrec::read_bytes<AttendeeRole>(bytes);
}
std::expected<Side, std::string> deserialize_side(std::string_view bytes) { return jsonrec::read_bytes<Side>(bytes); }
// Unlike deserialize_attendee_role, which leaves the accepted forms to the enumeration's codec,
// this takes a JSON string only.
std::expected<AttendeeRole, std::string> read_attendee_role_name(std::string_view bytes) {
    return read_name<AttendeeRole>(bytes);
}
std::expected<Side, std::string> read_side_name(std::string_view bytes) { return read_name<Side>(bytes); }

}  // namespace records
