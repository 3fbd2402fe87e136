#pragma once
// "library:changed": sent whenever a meeting is created, changed, finalized or deleted, after the
// caches the wiring names (the library listing) have been dropped.
#include <string>
#include <string_view>

#include "app_core/events.hpp"

namespace app_core::library_events {

inline constexpr std::string_view LIBRARY_CHANGED = "library:changed";

enum class LibraryChangeKind { Added, Updated, Finalized, Deleted };

std::string_view kind_text(LibraryChangeKind kind);  // "added"
std::string_view kind_name(LibraryChangeKind kind);  // "Added"

// {"kind":"deleted","session_id":"..."}: compact, the id escaped as a JSON string.
std::string library_changed_payload(LibraryChangeKind kind, std::string_view session_id);

// Runs the wiring's before_library_change (always, first), then delivers the event; a failed
// delivery is logged and never reported to the caller.
void emit_library_changed(events::EventBus& app, LibraryChangeKind kind, std::string_view session_id);

}  // namespace app_core::library_events
