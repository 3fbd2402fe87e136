#pragma once
// A backend whose watcher is driven by the test: events pushed through `emit` reach the hub, and `end`
// stops the watcher as if the server connection had ended for good.
#include <map>
#include <mutex>
#include <optional>

#include "audio_engine/capture_backend.hpp"

namespace audio_engine::testing {

class FakeBackend : public CaptureBackend {
public:
    std::vector<SourceInfo> sources{loopback_source()};
    std::map<std::uint32_t, float> levels;  // mic id -> level
    std::optional<AudioEngineError> watcher_failure;

    EngineResult<std::vector<SourceInfo>> list_sources() override { return sources; }
    EngineResult<OutputClass> default_output_class() override { return OutputClass::Unknown; }
    std::optional<DeviceKey> default_input() override { return std::nullopt; }

    EngineResult<float> read_mic_volume(std::uint32_t id) override {
        auto it = levels.find(id);
        if (it == levels.end()) return std::unexpected(AudioEngineError::source_not_found(fmt::format("mic id={}", id)));
        return it->second;
    }
    EngineResult<void> write_mic_volume(std::uint32_t id, float level) override {
        auto it = levels.find(id);
        if (it == levels.end()) return std::unexpected(AudioEngineError::source_not_found(fmt::format("mic id={}", id)));
        it->second = level;
        return {};
    }

    EngineResult<std::unique_ptr<TopologyWatcher>> spawn_topology_watcher(DeviceEventSender to_hub) override {
        if (watcher_failure) return std::unexpected(*watcher_failure);
        std::lock_guard lock(mutex_);
        to_hub_ = std::move(to_hub);
        return std::make_unique<Watcher>(*this);
    }

    bool emit(const DeviceEvent& e) {
        std::lock_guard lock(mutex_);
        return to_hub_.send(e);
    }
    void end() {
        std::lock_guard lock(mutex_);
        to_hub_ = DeviceEventSender{};
    }

private:
    struct Watcher : TopologyWatcher {
        explicit Watcher(FakeBackend& b) : backend(b) {}
        ~Watcher() override { backend.end(); }
        FakeBackend& backend;
    };
    std::mutex mutex_;
    DeviceEventSender to_hub_;
};

}  // namespace audio_engine::testing
