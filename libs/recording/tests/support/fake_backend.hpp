#pragma once
// A sound server of fixed answers: a source list, an output class, mic volumes by numeric id, and capture
// streams that deliver a steady level in real time.
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_engine/capture_backend.hpp"
#include "audio_engine/host_clock.hpp"

namespace recording_test {

// 16 kHz mono: one 20 ms packet per 20 ms of real time, stamped on the host clock. With a lag, each packet
// comes through that long after it was captured, as from a device with a deep buffer.
// `delivered` holds the capture stamp of the last packet handed over, once its handler has returned.
class SteadyStream final : public audio_engine::CaptureStream {
public:
    explicit SteadyStream(float value, std::chrono::nanoseconds lag = {},
                          std::shared_ptr<std::atomic<std::uint64_t>> delivered = std::make_shared<std::atomic<std::uint64_t>>(0))
        : samples_(320, value),
          lag_(static_cast<std::uint64_t>(lag.count())),
          next_(audio_engine::host_clock_ns()),
          delivered_(std::move(delivered)) {}
    std::uint32_t sample_rate() const override { return 16000; }
    std::uint16_t channels() const override { return 1; }
    audio_engine::EngineResult<std::size_t> read(std::chrono::milliseconds max_wait,
                                                 const audio_engine::PacketHandler& on_packet) override {
        const std::uint64_t now = audio_engine::host_clock_ns() - lag_;
        if (now < next_) {
            std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(max_wait, std::chrono::nanoseconds(next_ - now)));
            return 0;
        }
        std::size_t n = 0;
        for (; next_ <= now; next_ += 20'000'000, ++n) {
            on_packet(audio_engine::CapturePacket{samples_, next_});
            delivered_->store(next_);
        }
        return n;
    }

private:
    std::vector<float> samples_;
    std::uint64_t lag_;
    std::uint64_t next_;
    std::shared_ptr<std::atomic<std::uint64_t>> delivered_;
};

struct FakeBackend : audio_engine::CaptureBackend {
    using EngineError = audio_engine::AudioEngineError;
    std::vector<audio_engine::SourceInfo> sources;
    audio_engine::EngineResult<audio_engine::OutputClass> output = audio_engine::OutputClass::Speaker;
    std::map<std::uint32_t, float> volumes;
    bool refuse_writes = false;
    bool offers_voice_processing = false;
    std::chrono::milliseconds delivery_lag{0};
    std::vector<std::string> opened;  // the keys of the sources opened, in order
    std::vector<std::shared_ptr<std::atomic<std::uint64_t>>> delivered;  // per stream opened, in order
    std::mutex mutex;

    audio_engine::EngineResult<std::vector<audio_engine::SourceInfo>> list_sources() override {
        std::lock_guard lock(mutex);
        return sources;
    }
    audio_engine::EngineResult<audio_engine::OutputClass> default_output_class() override {
        std::lock_guard lock(mutex);
        return output;
    }
    std::optional<audio_engine::DeviceKey> default_input() override { return std::nullopt; }
    audio_engine::EngineResult<float> read_mic_volume(std::uint32_t id) override {
        std::lock_guard lock(mutex);
        if (!volumes.contains(id)) return std::unexpected(EngineError::source_not_found("id"));
        return volumes[id];
    }
    audio_engine::EngineResult<void> write_mic_volume(std::uint32_t id, float level) override {
        std::lock_guard lock(mutex);
        if (refuse_writes || !volumes.contains(id)) return std::unexpected(EngineError::pipewire("refused"));
        volumes[id] = level;
        return {};
    }
    audio_engine::EngineResult<std::unique_ptr<audio_engine::TopologyWatcher>> spawn_topology_watcher(
        audio_engine::DeviceEventSender) override {
        return std::unexpected(EngineError::not_implemented("watcher"));
    }
    audio_engine::EngineResult<std::unique_ptr<audio_engine::CaptureStream>> open_capture_stream(
        const audio_engine::SourceInfo& source) override {
        std::lock_guard lock(mutex);
        opened.push_back(source.key.value);
        delivered.push_back(std::make_shared<std::atomic<std::uint64_t>>(0));
        return std::make_unique<SteadyStream>(0.25f, delivery_lag, delivered.back());
    }
    audio_engine::EngineResult<std::unique_ptr<audio_engine::CaptureStream>> open_voice_processed_stream(
        const audio_engine::SourceInfo& mic, const std::optional<std::string>& echo_reference) override {
        if (!offers_voice_processing) return CaptureBackend::open_voice_processed_stream(mic, echo_reference);
        return open_capture_stream(mic);
    }
    std::vector<std::string> opened_keys() {
        std::lock_guard lock(mutex);
        return opened;
    }
    // Whether every stream opened so far has handed over a packet captured at `host_ns` or later.
    bool delivered_past(std::uint64_t host_ns) {
        std::lock_guard lock(mutex);
        return !delivered.empty() && std::ranges::all_of(delivered, [&](const auto& d) { return d->load() >= host_ns; });
    }
};

}  // namespace recording_test
