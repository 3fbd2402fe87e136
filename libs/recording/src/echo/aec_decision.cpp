/*
 * Decides whether echo cancellation is wanted and which mode is noted when a session stops. A
 * fixed override settles the first question at once; the output is classified only under auto_.
 */
#include "recording/echo/aec_decision.hpp"

#include <algorithm>

namespace recording {

bool aec_wanted(records::AecModeOverride override_mode,
                const std::function<audio_engine::EngineResult<audio_engine::OutputClass>()>& classify_output) {
    switch (override_mode) {
        case records::AecModeOverride::always: return true;
        case records::AecModeOverride::never: return false;
        case records::AecModeOverride::auto_: break;
    }
    const auto output = classify_output();
    // A failed classification counts like a loudspeaker: only a known headphone turns cancellation
    // off.
    return !output || *output != audio_engine::OutputClass::Headphone;
}

records::AecMode aec_mode_at_stop(const records::SessionManifest& manifest, bool speaker_output_seen) {
    const auto& chunks = manifest.chunks;
    // all_of is true for an empty list, so without the first test a session with no chunks would
    // come out as capture.
    if (!chunks.empty() && std::ranges::all_of(chunks, [](const auto& c) { return c.mic_voice_processed; }))
        return records::AecMode::capture;
    return speaker_output_seen ? records::AecMode::always : records::AecMode::disabled;
}

std::string_view override_name(records::AecModeOverride override_mode) {
    switch (override_mode) {
        case records::AecModeOverride::auto_: return "Auto";
        case records::AecModeOverride::always: return "Always";
        case records::AecModeOverride::never: return "Never";
    }
    return "Auto";
}

}  // namespace recording
