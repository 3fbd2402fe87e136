// The registry's entries of the session manifest and its partial views.
#include "registry_ops.hpp"

#include "records/manifest.hpp"
#include "records/manifest_parts.hpp"
#include "records/manifest_ref.hpp"
#include "records/manifest_views.hpp"

namespace records::registry_detail {

// Keys don't always match the type name. "M" is listing::M and "WebhookM" is webhook::M; "Probe"
// is finalize::Probe and "RecorderProbe" is recorder::Probe; "Att" is webhook::Att, not the
// records::Att of payload_attendee.hpp.
void add_manifests(Table& table) {
    table.emplace("SessionManifest", ops<SessionManifest>());
    table.emplace("ChunkManifest", ops<ChunkManifest>());
    table.emplace("RecordingSegment", ops<RecordingSegment>());
    table.emplace("Attendee", ops<Attendee>());
    table.emplace("CalendarLink", ops<CalendarLink>());
    table.emplace("SpeakerLabel", ops<SpeakerLabel>());
    table.emplace("ClusterSide", ops<ClusterSide>());
    table.emplace("ProbeChunk", ops<ProbeChunk>());
    // The next three are enumerations registered on their own, so a bare value can be
    // round-tripped without a record around it.
    table.emplace("AecMode", ops<AecMode>());
    table.emplace("AttendeeRole", ops<AttendeeRole>());
    table.emplace("Side", ops<Side>());
    table.emplace("C", ops<C>());
    table.emplace("M", ops<listing::M>());
    table.emplace("WebhookM", ops<webhook::M>());
    table.emplace("Att", ops<webhook::Att>());
    table.emplace("Probe", ops<finalize::Probe>());
    table.emplace("RecorderProbe", ops<recorder::Probe>());
    // This and the next entry register wrapped types, an optional link and a list, under names
    // that differ from those of their plain element types above.
    table.emplace("StartCalendarLink", ops<std::optional<CalendarLink>>());
    table.emplace("AttendeeList", ops<std::vector<Attendee>>());
    table.emplace("ManifestRef", ops<ManifestRef>());
    table.emplace("ChunkRef", ops<ChunkRef>());
}

}  // namespace records::registry_detail
