#pragma once
// Repairs of a session's manifest.json after recording has ended, for the finalize cascade and the
// recovery of interrupted sessions. Both re-read the file under the session's lock, patch it, save it
// only when its text changed, and leave the caller's folder holding the patched record.
#include <expected>

#include "recording/recorder/errors.hpp"
#include "recording/recorder/clock.hpp"
#include "recording/recorder/session_folder.hpp"

namespace recording::recorder {

// Sets the finalize time (when absent) and `interrupted`, and closes every end time left open: a chunk
// without an end (its recorder died) takes its length, end and sample counts from its files, else ends at
// start + duration (when non-zero) or now; open segments stop at the last chunk's end with its index (now
// and no index without chunks) and are marked interrupted. Repeating it changes only `interrupted`.
std::expected<void, RecordingError> mark_finalized(SessionFolder& folder, bool interrupted, const Clock& clock = {});

// Fills `duration_seconds` (and a missing end and sample counts) of every chunk without a duration from
// its files' declared data lengths (the mic's decides the length), in the manifest's sample rate. Any unreadable or bad header fails the
// whole operation before anything is written; with nothing to probe, manifest.json is not even read.
std::expected<void, RecordingError> probe_chunk_wavs(SessionFolder& folder);

}  // namespace recording::recorder
