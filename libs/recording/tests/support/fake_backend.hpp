#pragma once
// A sound server of fixed answers: a source list, an output class and mic volumes by numeric id.
#include <map>
#include <mutex>

#include "audio_engine/capture_backend.hpp"

namespace recording_test {

struct FakeBackend : audio_engine::CaptureBackend {
    using EngineError = audio_engine::AudioEngineError;
    std::vector<audio_engine::SourceInfo> sources;
    audio_engine::EngineResult<audio_engine::OutputClass> output = audio_engine::OutputClass::Speaker;
    std::map<std::uint32_t, float> volumes;
    bool refuse_writes = false;
    std::mutex mutex;

    audio_engine::EngineResult<std::vector<audio_engine::SourceInfo>> list_sources() override { return sources; }
    audio_engine::EngineResult<audio_engine::OutputClass> default_output_class() override {
        std::lock_guard lock(mutex);
        return output;
    }
    std::optional<audio_engine::DeviceKey> default_input() override { return std::nullopt; }
    audio_engine::EngineResult<float> read_mic_volume(std::uint32_t id) override {
        if (!volumes.contains(id)) return std::unexpected(EngineError::source_not_found("id"));
        return volumes[id];
    }
    audio_engine::EngineResult<void> write_mic_volume(std::uint32_t id, float level) override {
        if (refuse_writes || !volumes.contains(id)) return std::unexpected(EngineError::pipewire("refused"));
        volumes[id] = level;
        return {};
    }
    audio_engine::EngineResult<std::unique_ptr<audio_engine::TopologyWatcher>> spawn_topology_watcher(
        audio_engine::DeviceEventSender) override {
        return std::unexpected(EngineError::not_implemented("watcher"));
    }
};

}  // namespace recording_test
