#pragma once
// A room on a private sound server: speakers as the default output and a desk microphone that
// plays a WAV file, reached through the production backend.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform_linux/pulse_backend.hpp"
#include "testing/pulse_harness.hpp"

namespace app_core_test {

struct SpeakerRoom {
    std::shared_ptr<audio_engine::CaptureBackend> backend;
    audio_engine::SourceInfo mic;
};

inline std::expected<SpeakerRoom, std::string> speaker_room(testing_support::PulseHarness& harness, const std::filesystem::path& mic_wav) {
    if (!harness.load_null_sink("speakers", "speakers", "device.form_factor=speaker") || !harness.set_default_sink("speakers"))
        return std::unexpected("speakers could not be set up");
    platform_linux::PulseOptions options;
    options.server = harness.server();
    SpeakerRoom room{platform_linux::make_pulse_backend(options), {}};
    auto mic = harness.load_virtual_mic("desk", "Desk mic", mic_wav);
    if (!mic) return std::unexpected(mic.error());
    auto listed = room.backend->list_sources();
    if (!listed) return std::unexpected("sources: " + listed.error().display());
    for (const auto& s : *listed)
        if (s.key.value == mic->source_name) room.mic = s;
    if (room.mic.key.value.empty()) return std::unexpected("the desk mic is not listed");
    return room;
}

}  // namespace app_core_test
