#pragma once
// A recorder configuration for a session (by default "s-1") under `profile`: the given microphone and the
// default output's loopback, captured through `backend`. Shared by the sound-server tests of the recording
// library and of app_core.
#include <filesystem>
#include <memory>
#include <string>

#include "recording/recorder/recorder.hpp"

namespace recording_test {

inline recording::recorder::RecorderConfig recorder_config(const std::filesystem::path& profile,
                                                           const audio_engine::SourceInfo& mic,
                                                           std::shared_ptr<audio_engine::CaptureBackend> backend,
                                                           const std::string& session_id = "s-1") {
    recording::recorder::RecorderConfig c;
    c.session_dir = profile / "sessions" / session_id;
    c.session_id = session_id;
    c.mic_key = mic.key.value;
    c.mic_node_name = mic.node_name;
    c.mic_description = mic.description;
    c.mic_source_id = mic.id;
    const auto loopback = audio_engine::loopback_source();
    c.system_node_name = loopback.node_name;
    c.system_description = loopback.description;
    c.system_source_id = loopback.id;
    c.backend = std::move(backend);
    return c;
}

}  // namespace recording_test
