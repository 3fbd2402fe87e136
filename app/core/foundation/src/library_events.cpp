/*
 * Announces a change of the library on the event bus as a small JSON payload with the kind and the
 * session id. The caches registered in the wiring are dropped first and the event goes out after,
 * so a listener that reads the library again doesn't get a listing from before the change.
 */
#include "app_core/library_events.hpp"

#include <array>

#include "app_core/wiring.hpp"
#include "jsonrec/writer.hpp"
#include "logging/log.hpp"

namespace app_core::library_events {
namespace {

struct KindText {
    std::string_view text;
    std::string_view name;
};
// Indexed by the kind's value, so the rows must follow the order of LibraryChangeKind.
constexpr std::array<KindText, 4> kKinds{{{"added", "Added"}, {"updated", "Updated"}, {"finalized", "Finalized"}, {"deleted", "Deleted"}}};

}  // namespace

std::string_view kind_text(LibraryChangeKind kind) { return kKinds[static_cast<size_t>(kind)].text; }
std::string_view kind_name(LibraryChangeKind kind) { return kKinds[static_cast<size_t>(kind)].name; }

std::string library_changed_payload(LibraryChangeKind kind, std::string_view session_id) {
    jsonrec::Writer w(false);
    w.begin_object();
    w.key("kind");
    w.string(kind_text(kind));
    w.key("session_id");
    w.string(session_id);
    w.end_object();
    return w.take();
}

void emit_library_changed(events::EventBus& app, LibraryChangeKind kind, std::string_view session_id) {
    for (const auto drop : wiring::current()->before_library_change) drop();
    // A failed delivery is only logged; the caller isn't told and the change itself stands.
    if (auto d = app.emit(LIBRARY_CHANGED, library_changed_payload(kind, session_id)); !d)
        logging::warn("app_core::library_events", "emit library:changed ({}, {}): {}", kind_name(kind), session_id, d.error());
}

}  // namespace app_core::library_events
