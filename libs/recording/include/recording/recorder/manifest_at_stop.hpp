#pragma once
// What the recorder's stop writes into manifest.json: the settled echo-cancel mode and the end of the last
// open recording segment.
#include <cstdint>
#include <expected>

#include "recording/recorder/errors.hpp"
#include "recording/recorder/session_folder.hpp"
#include "records/manifest.hpp"

namespace recording {

// Applies the stop to a manifest: aec_mode from aec_mode_at_stop; with at least one chunk, the last segment
// still open is closed at `now` with the last chunk's index (earlier open segments stay open).
void apply_stop(records::SessionManifest& manifest, std::int64_t now, bool speaker_output_seen);

// Re-reads the folder's manifest.json, applies the stop and saves it only when its text changed; the folder
// keeps the result.
std::expected<void, RecordingError> finalize_manifest_at_stop(recorder::SessionFolder& folder, std::int64_t now,
                                                              bool speaker_output_seen);

}  // namespace recording
