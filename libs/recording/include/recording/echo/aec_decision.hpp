#pragma once
// The session's echo-cancel mode: decided at start from the machine's override and the default output's
// class, and settled at stop from what the chunks and the routing saw.
#include <functional>

#include "audio_engine/engine_error.hpp"
#include "audio_engine/sources.hpp"
#include "records/manifest.hpp"
#include "records/settings_enums.hpp"

namespace recording {

// Always: true; Never: false; Auto: false only for a headphone-class default output (a failed question
// counts as not headphone-class).
bool aec_wanted(records::AecModeOverride override_mode,
                const std::function<audio_engine::EngineResult<audio_engine::OutputClass>()>& classify_output);

// "capture" when there are chunks and the system voice-processed every one; else "always" when a
// speaker-class output was seen during the recording; else "disabled".
records::AecMode aec_mode_at_stop(const records::SessionManifest& manifest, bool speaker_output_seen);

// "Auto", "Always", "Never": the override as the start log names it.
std::string_view override_name(records::AecModeOverride override_mode);

}  // namespace recording
