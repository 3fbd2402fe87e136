/*
 * Settles the AEC mode at stop, then closes the newest segment still open.
 * finalize_manifest_at_stop passes both edits as one change to recorder::update_manifest, which
 * also refreshes the folder's in-memory copy.
 */
#include "recording/recorder/manifest_at_stop.hpp"

#include "recording/echo/aec_decision.hpp"

namespace recording {

void apply_stop(records::SessionManifest& manifest, std::int64_t now, bool speaker_output_seen) {
    manifest.aec_mode = aec_mode_at_stop(manifest, speaker_output_seen);
    // With no chunk there is no last index to record, so the segment stays open although aec_mode
    // is already set.
    if (manifest.chunks.empty()) return;
    const auto last_index = manifest.chunks.back().index;
    for (auto it = manifest.recording_segments.rbegin(); it != manifest.recording_segments.rend(); ++it) {
        if (it->stopped_at_unix_seconds) continue;
        it->stopped_at_unix_seconds = now;
        it->last_chunk_index = last_index;
        break;
    }
}

std::expected<void, RecordingError> finalize_manifest_at_stop(recorder::SessionFolder& folder, std::int64_t now,
                                                              bool speaker_output_seen) {
    return recorder::update_manifest(folder,
                                     [&](records::SessionManifest& m) { apply_stop(m, now, speaker_output_seen); });
}

}  // namespace recording
