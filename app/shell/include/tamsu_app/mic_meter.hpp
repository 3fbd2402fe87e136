#pragma once
// The preview mic level meters. Each meter runs on a thread of its own and is registered under the page's
// request id, so that a repeated start replaces the old meter, a stop finds its meter, and a recording start
// can release every meter before the capture opens the device.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "background/work.hpp"
#include "audio_engine/channel.hpp"
#include "tamsu_app/app_handle.hpp"

namespace tamsu_app {

// Sending one stop message, or dropping every sender, asks a meter to stop.
using MeterStop = std::monostate;
using MeterStopSender = audio_engine::Sender<MeterStop>;
using MeterStopReceiver = audio_engine::Receiver<MeterStop>;

inline constexpr std::string_view MIC_LEVEL_EVENT_PREFIX = "mic-level:";
inline constexpr std::string_view MIC_METER_ERROR_EVENT = "mic-meter-error:";
inline constexpr const char* MIC_METER_THREAD = "tamsu-mic-meter";
// Pace of the level events and length of the audio each one measures.
inline constexpr auto MIC_LEVEL_PERIOD = std::chrono::milliseconds(50);
inline constexpr auto METER_RELEASE_WAIT = std::chrono::seconds(5);
inline constexpr auto METER_RELEASE_POLL = std::chrono::milliseconds(20);

// A registered meter. The generation tells a meter's own entry from a later meter's under the same request id,
// so a replaced meter that ends late never removes its successor.
struct MicMeterEntry {
    MeterStopSender stop;
    std::uint64_t generation = 0;
};

// The process-wide registry, created on first use: request id (compared byte for byte) to entry, behind one
// mutex that is held only for map operations and sending stop messages. It also counts the meter threads
// still running, replaced ones included, so that teardown can wait for them.
class MicMeterRegistry {
public:
    using Map = std::map<std::string, MicMeterEntry, std::less<>>;

    // The map with the registry's lock held while this lives.
    class Locked {
    public:
        Map& entries() { return *entries_; }

    private:
        friend class MicMeterRegistry;
        Locked(std::mutex& m, Map& entries) : lock_(m), entries_(&entries) {}
        std::unique_lock<std::mutex> lock_;
        Map* entries_;
    };

    static MicMeterRegistry& instance();
    Locked lock() { return Locked(mutex_, entries_); }
    std::uint64_t next_generation();

    // Meter threads: counted from just before a thread starts until its body has returned.
    background::Group& threads() { return threads_; }
    std::size_t running_threads() { return static_cast<std::size_t>(threads_.running()); }
    // False when meter threads still ran after `bound`.
    bool wait_for_threads(std::chrono::milliseconds bound) { return threads_.wait_idle(bound); }

private:
    MicMeterRegistry() = default;
    std::mutex mutex_;
    Map entries_;
    std::uint64_t generation_ = 0;
    background::Group threads_;
};

// With the registry locked by the caller: removes the entry of `request_id` and answers its stop sender.
std::optional<MeterStopSender> remove_mic_meter(MicMeterRegistry::Locked& registry, std::string_view request_id);

// Registers a meter under `request_id`, stopping a meter registered under it before, and starts its thread.
// Failures reach the page as "mic-meter-error:" + request id, never through the caller.
void start_mic_meter(AppHandle& app, const std::string& request_id, std::uint32_t source_id);
// Stops and unregisters the meter of `request_id`; nothing when there is none.
void stop_mic_meter(std::string_view request_id);

// Asks every registered meter to stop and waits, at most `wait` and polling every 20 ms, until all have
// unregistered themselves (each closes its stream first). Used before a recording opens its capture.
void release_mic_meters();
void release_mic_meters(std::chrono::milliseconds wait);

// For tools and tests that end while meters run: stops and unregisters every meter, then waits until no meter
// thread runs any more. False when one still ran after `bound`.
bool shutdown_mic_meters(std::chrono::milliseconds bound = METER_RELEASE_WAIT);

// The body of a meter thread: opens the source through the sound-server backend managed in `app` and emits
// `event_name` with {"rms"} about every 50 ms until stopped, then closes the stream and removes its entry
// (only while the entry is still the one of `generation`). A source that cannot be listed, found or opened, or
// a stream that fails, takes the failure path: a Warn line, the default-mic cache emptied,
// "audio-sources-changed", "mic-meter-error:" + request id, and the entry removed.
void run_level_meter(AppHandle& app, MeterStopReceiver stop, const std::string& event_name,
                     const std::string& request_id, std::uint32_t source_id, std::uint64_t generation);

// The RMS, 0 to 1, of the most recent `span` of a stream's audio, its channels averaged.
class LevelWindow {
public:
    LevelWindow(std::uint32_t sample_rate, std::uint16_t channels, std::chrono::milliseconds span = MIC_LEVEL_PERIOD);
    // Interleaved samples, a whole number of frames.
    void push(std::span<const float> interleaved);
    bool empty() const { return filled_ == 0; }
    float rms() const;

private:
    std::uint16_t channels_;
    std::vector<float> ring_;
    std::size_t next_ = 0;
    std::size_t filled_ = 0;
};

}  // namespace tamsu_app
