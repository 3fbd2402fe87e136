/*
 * Stands in for the platform's audio server, in memory. Tests set the public fields to choose
 * which sources exist, how opening them goes and what the watcher does. An opened stream counts
 * itself in `live_streams` until it is destroyed, so a test can see streams that were not closed.
 * Streams and watchers hold references into the backend, which must therefore outlive them. One
 * mutex covers the sender to the hub and the script lookup.
 */
#pragma once
// A backend whose watcher is driven by the test: events pushed through `emit` reach the hub, and `end`
// stops the watcher as if the server connection had ended for good.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "audio_engine/capture_backend.hpp"
#include "audio_engine/host_clock.hpp"

namespace audio_engine::testing {

// How a fake source behaves when opened.
struct FakeSourceScript {
    std::chrono::milliseconds open_delay{0};  // an open that takes this long (a server that hangs)
    // Returned after `open_delay` has passed, so a slow failure can be scripted too.
    std::optional<AudioEngineError> open_error;
    float value = 0.25f;  // every sample it delivers
};

// A 16 kHz mono stream that delivers one 20 ms packet per 20 ms of real time, stamped on the host clock.
class FakeCaptureStream final : public CaptureStream {
public:
    // 320 samples are 20 ms at 16 kHz. The counter is held by reference and is reduced again in
    // the destructor.
    FakeCaptureStream(float value, std::atomic<int>& live) : value_(value), live_(live), samples_(320, value) {
        ++live_;
        // The first packet is due at once, so the first read delivers without sleeping.
        next_ = host_clock_ns();
    }
    ~FakeCaptureStream() override { --live_; }
    std::uint32_t sample_rate() const override { return 16000; }
    std::uint16_t channels() const override { return 1; }
    // Returns the number of packets handed over. When none is due it sleeps and returns 0 even if
    // one has become due meanwhile, so the caller has to read again.
    EngineResult<std::size_t> read(std::chrono::milliseconds max_wait, const PacketHandler& on_packet) override {
        const std::uint64_t now = host_clock_ns();
        if (now < next_) {
            // Sleeps for the shorter of the two times: with 12 ms to go and a `max_wait` of 5 ms,
            // it is 5 ms.
            std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(max_wait, std::chrono::nanoseconds(next_ - now)));
            return 0;
        }
        std::size_t n = 0;
        // Catches up after a late read, stamping packets with the time they were due, not the time
        // of delivery. A reader 50 ms late gets three, due 50, 30 and 10 ms ago, and the next is
        // due in 10 ms.
        for (; next_ <= now; next_ += 20'000'000, ++n) on_packet(CapturePacket{samples_, next_});
        return n;
    }

private:
    float value_;
    std::atomic<int>& live_;
    std::vector<float> samples_;
    std::uint64_t next_ = 0;
};

class FakeBackend : public CaptureBackend {
public:
    std::vector<SourceInfo> sources{loopback_source()};
    std::map<std::uint32_t, float> levels;  // mic id -> level
    std::optional<AudioEngineError> watcher_failure;
    std::map<std::uint32_t, FakeSourceScript> scripts;  // by source id; unscripted sources open at once
    std::chrono::milliseconds list_delay{0};
    std::atomic<int> live_streams{0};
    bool offers_voice_processing = false;

    EngineResult<std::unique_ptr<CaptureStream>> open_capture_stream(const SourceInfo& source) override {
        // The script is copied under the lock and the delay runs outside it, so a slow open does
        // not hold up emit() or end(). A source without a script keeps the defaults.
        FakeSourceScript script;
        {
            std::lock_guard lock(mutex_);
            if (auto it = scripts.find(source.id); it != scripts.end()) script = it->second;
        }
        std::this_thread::sleep_for(script.open_delay);
        if (script.open_error) return std::unexpected(*script.open_error);
        return std::make_unique<FakeCaptureStream>(script.value, live_streams);
    }
    EngineResult<std::unique_ptr<CaptureStream>> open_voice_processed_stream(
        const SourceInfo& mic, const std::optional<std::string>& echo_reference) override {
        // Without the flag the base class answers, as for a backend that does not override this
        // call. With it, the echo reference is ignored and an ordinary stream is opened.
        if (!offers_voice_processing) return CaptureBackend::open_voice_processed_stream(mic, echo_reference);
        return open_capture_stream(mic);
    }

    EngineResult<std::vector<SourceInfo>> list_sources() override {
        std::this_thread::sleep_for(list_delay);
        return sources;
    }
    EngineResult<OutputClass> default_output_class() override { return OutputClass::Unknown; }
    std::optional<DeviceKey> default_input() override { return std::nullopt; }

    EngineResult<float> read_mic_volume(std::uint32_t id) override {
        auto it = levels.find(id);
        if (it == levels.end()) return std::unexpected(AudioEngineError::source_not_found(fmt::format("mic id={}", id)));
        return it->second;
    }
    EngineResult<void> write_mic_volume(std::uint32_t id, float level) override {
        // Only an id already in `levels` can be written; an unknown one is an error and adds no
        // entry.
        auto it = levels.find(id);
        if (it == levels.end()) return std::unexpected(AudioEngineError::source_not_found(fmt::format("mic id={}", id)));
        it->second = level;
        return {};
    }

    EngineResult<std::unique_ptr<TopologyWatcher>> spawn_topology_watcher(DeviceEventSender to_hub) override {
        // A scripted failure returns before the sender is stored, so emit() has no hub to reach.
        if (watcher_failure) return std::unexpected(*watcher_failure);
        std::lock_guard lock(mutex_);
        to_hub_ = std::move(to_hub);
        return std::make_unique<Watcher>(*this);
    }

    // Returns what the sender reports, under the same lock that end() takes to replace it.
    bool emit(const DeviceEvent& e) {
        std::lock_guard lock(mutex_);
        return to_hub_.send(e);
    }
    void end() {
        std::lock_guard lock(mutex_);
        // Overwriting the sender gives up the backend's hold on the channel, which is how the hub
        // learns that no more events will come.
        to_hub_ = DeviceEventSender{};
    }

private:
    struct Watcher : TopologyWatcher {
        explicit Watcher(FakeBackend& b) : backend(b) {}
        // Takes the backend's mutex through end(), so a watcher must not be destroyed by code that
        // already holds it.
        ~Watcher() override { backend.end(); }
        FakeBackend& backend;
    };
    std::mutex mutex_;
    DeviceEventSender to_hub_;
};

}  // namespace audio_engine::testing
