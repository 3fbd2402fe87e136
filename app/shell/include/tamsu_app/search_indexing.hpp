#pragma once
// The program's side of the background search indexer: started by the set-up with every session
// queued once, then each session created, changed or finalized queued as its "library:changed" arrives;
// and the library search's start-up pass.
#include <string_view>

#include "tamsu_app/app_handle.hpp"

namespace tamsu_app {

// Queues the session of a "library:changed" of kind "added", "updated" or "finalized"; other kinds
// and payloads that do not parse are ignored. Does nothing before start_index_worker.
void index_listener(AppHandle& app, std::string_view payload);

// Manages the worker, registers the listener and queues the start-up pass. Once per application handle.
void start_index_worker(AppHandle& app);

// Brings the library search's kept entries up to date on a thread of its own, managed by the handle,
// so that the first search after a start finds them ready (one asked meanwhile waits for it). Once per
// application handle.
void warm_library_search(AppHandle& app);

}  // namespace tamsu_app
