/*
 * Runs level meters for audio sources, one background thread per request id. start_mic_meter puts
 * a stop sender and a generation number in the shared registry; the thread then opens the source,
 * feeds its packets to a LevelWindow and emits the RMS once per period. Stops travel over the
 * channel and are noticed between reads. The generation keeps an ending thread from removing the
 * entry of its successor. release_mic_meters leaves the entries in place and waits until the
 * threads, having closed their streams, have removed them.
 */
#include "tamsu_app/mic_meter.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>

#include "app_core/commands/settings/settings.hpp"
#include "audio_engine/capture_backend.hpp"
#include "audio_engine/thread_name.hpp"
#include "jsonrec/writer.hpp"
#include "logging/log.hpp"
#include "tamsu_app/setup.hpp"

namespace tamsu_app {
namespace {

using SteadyClock = std::chrono::steady_clock;
using audio_engine::AudioEngineError;
using audio_engine::EngineResult;

constexpr std::string_view LOG_TARGET = "tamsu_app";
// Longest a read waits for audio, so a stop is seen within this much.
constexpr auto READ_WAIT = std::chrono::milliseconds(10);

// A closed channel counts as a stop, like a message. try_recv consumes the message, so the caller
// must act on the first true answer.
bool stop_requested(MeterStopReceiver& stop) { return stop.try_recv().has_value() || stop.is_closed(); }

// Removes the entry of `request_id` only while it is still the one of `generation`.
void remove_own_entry(const std::string& request_id, std::uint64_t generation) {
    // Declared before the lock, so it is destroyed after it: the sender goes away with the
    // registry already unlocked.
    std::optional<MeterStopSender> removed;
    auto registry = MicMeterRegistry::instance().lock();
    auto it = registry.entries().find(request_id);
    if (it == registry.entries().end() || it->second.generation != generation) return;
    removed = remove_mic_meter(registry, request_id);
}

// The id is dumped with the `replace` handler, so invalid UTF-8 in it becomes a replacement
// character instead of an exception on the meter thread.
void report_failure(AppHandle& app, const std::string& request_id, std::uint32_t source_id, const AudioEngineError& error) {
    logging::warn(LOG_TARGET, "mic meter: source {} FAILED to start: {}", source_id, error.display());
    // The next reader of the default microphone looks the devices up afresh.
    app_core::commands::settings::clear_mic_id_cache();
    (void)app.bus().emit(AUDIO_SOURCES_CHANGED, "null");
    (void)app.bus().emit(std::string(MIC_METER_ERROR_EVENT) + request_id,
                         nlohmann::json(request_id).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The device list is read anew at each start and `source_id` is resolved against it; the first
// step that fails gives its error and nothing is opened.
EngineResult<std::unique_ptr<audio_engine::CaptureStream>> open_meter_stream(AppHandle& app, std::uint32_t source_id) {
    auto backend = app.state<audio_engine::CaptureBackend>();
    if (!backend) return std::unexpected(AudioEngineError::not_implemented("run_level_meter without a sound-server backend"));
    auto sources = backend->list_sources();
    if (!sources) return std::unexpected(sources.error());
    auto source = audio_engine::resolve_source(*sources, source_id);
    if (!source) return std::unexpected(source.error());
    return backend->open_capture_stream(*source);
}

// Emits the level of the last period's audio every period until a stop arrives; the stream's error ends it.
EngineResult<void> meter_stream(AppHandle& app, audio_engine::CaptureStream& stream, MeterStopReceiver& stop,
                                const std::string& event_name) {
    LevelWindow window(stream.sample_rate(), stream.channels());
    const audio_engine::PacketHandler on_packet = [&](const audio_engine::CapturePacket& p) { window.push(p.samples); };
    auto next = SteadyClock::now() + MIC_LEVEL_PERIOD;
    while (!stop_requested(stop)) {
        // The wait is what remains of the period, held between 0 and READ_WAIT. With 37 ms left
        // the read waits at most 10 ms, with 4.6 ms left it waits 4, and an overdue deadline gives
        // 0 rather than a negative wait.
        const auto until_next = std::chrono::duration_cast<std::chrono::milliseconds>(next - SteadyClock::now());
        auto read = stream.read(std::clamp(until_next, std::chrono::milliseconds(0), READ_WAIT), on_packet);
        if (!read) return std::unexpected(read.error());
        const auto now = SteadyClock::now();
        if (now < next) continue;
        // Nothing is shown before the first audio arrives.
        if (!window.empty())
            (void)app.bus().emit(event_name, fmt::format(R"({{"rms":{}}})", jsonrec::format_f32(window.rms())));
        next += MIC_LEVEL_PERIOD;
        // After a stall longer than a period the schedule restarts from now; otherwise the missed
        // periods would be emitted in a burst.
        if (next <= now) next = now + MIC_LEVEL_PERIOD;
    }
    return {};
}

// Ids `a` and `b` give `["a", "b"]`, and an empty list gives `[]`. The ids are not escaped, so the
// result is for log lines and not for parsing.
std::string quoted_list(const std::vector<std::string>& ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) out += fmt::format("{}\"{}\"", i ? ", " : "", ids[i]);
    return out + "]";
}

}  // namespace

MicMeterRegistry& MicMeterRegistry::instance() {
    static MicMeterRegistry registry;
    return registry;
}

// Incremented under the mutex, so two starts never get the same number, even for the same request
// id.
std::uint64_t MicMeterRegistry::next_generation() {
    std::lock_guard lock(mutex_);
    return ++generation_;
}

// The caller holds the registry lock. The sender is moved out before the erase destroys its entry,
// and no stop is sent here: the caller decides whether and when to send one.
std::optional<MeterStopSender> remove_mic_meter(MicMeterRegistry::Locked& registry, std::string_view request_id) {
    auto it = registry.entries().find(request_id);
    if (it == registry.entries().end()) return std::nullopt;
    MeterStopSender stop = std::move(it->second.stop);
    registry.entries().erase(it);
    return stop;
}

// Starting an id that already has a meter replaces it. If generation 5 takes the place of 4, the
// old thread later calls remove_own_entry with 4, finds 5 and leaves the entry alone.
void start_mic_meter(AppHandle& app, const std::string& request_id, std::uint32_t source_id) {
    logging::info(LOG_TARGET, "mic meter: start requested (source_id={}, request_id={})", source_id, request_id);
    auto [tx, rx] = audio_engine::channel<MeterStop>();
    MicMeterRegistry& registry = MicMeterRegistry::instance();
    const std::uint64_t generation = registry.next_generation();
    {
        // The old sender is taken out and the new one stored under one lock, so no other caller
        // sees the id without an entry in between.
        auto locked = registry.lock();
        if (auto previous = remove_mic_meter(locked, request_id)) previous->send(MeterStop{});
        locked.entries()[request_id] = MicMeterEntry{std::move(tx), generation};
    }
    const std::string event_name = std::string(MIC_LEVEL_EVENT_PREFIX) + request_id;
    // The thread holds `app` by reference, so the handle must outlive it; the thread is started in
    // the registry's group for that wait. The other captures are its own copies.
    const bool started = background::start(
        MIC_METER_THREAD,
        [&app, rx = std::move(rx), event_name, request_id, source_id, generation]() mutable {
            run_level_meter(app, std::move(rx), event_name, request_id, source_id, generation);
        },
        &registry.threads());
    // No thread will ever remove this entry, so it is removed here; left behind, it would make
    // release_mic_meters wait out its whole bound.
    if (!started) {
        report_failure(app, request_id, source_id, AudioEngineError::io("meter thread: no thread could be started"));
        remove_own_entry(request_id, generation);
    }
}

// An id without an entry is ignored. The call does not wait: the thread may still be closing its
// stream when this returns.
void stop_mic_meter(std::string_view request_id) {
    logging::info(LOG_TARGET, "mic meter: stop requested (request_id={})", request_id);
    std::optional<MeterStopSender> removed;
    {
        auto locked = MicMeterRegistry::instance().lock();
        removed = remove_mic_meter(locked, request_id);
    }
    if (removed) removed->send(MeterStop{});
}

void release_mic_meters() { release_mic_meters(METER_RELEASE_WAIT); }

// Sends the stops but keeps the entries, since their disappearance is the sign that the threads
// are done. Without entries it returns at once; past the deadline it logs the ids left and returns
// as well, so the caller is never held up for good.
void release_mic_meters(std::chrono::milliseconds wait) {
    MicMeterRegistry& registry = MicMeterRegistry::instance();
    std::size_t count = 0;
    {
        auto locked = registry.lock();
        for (auto& [id, entry] : locked.entries()) entry.stop.send(MeterStop{});
        count = locked.entries().size();
    }
    if (count == 0) return;
    logging::info(LOG_TARGET, "mic meter: stopping {} preview meter(s) before capture opens", count);
    const auto deadline = SteadyClock::now() + wait;
    for (;;) {
        if (SteadyClock::now() >= deadline) {
            std::vector<std::string> ids;
            {
                auto locked = registry.lock();
                for (const auto& [id, entry] : locked.entries()) ids.push_back(id);
            }
            logging::warn(LOG_TARGET, "mic meter: {} still holding a device after {}s \u2014 opening capture anyway",
                          quoted_list(ids), std::chrono::duration<double>(wait).count());
            return;
        }
        // The temporary lock ends with the condition, so it is not held during the sleep and the
        // threads can remove their entries.
        if (registry.lock().entries().empty()) {
            logging::info(LOG_TARGET, "mic meter: preview meters released");
            return;
        }
        std::this_thread::sleep_for(METER_RELEASE_POLL);
    }
}

// Takes the whole map out at once, so the ending threads find no entry of theirs and return.
// Completion is therefore judged by the threads themselves, not by the registry being empty; the
// result is that of the bounded wait.
bool shutdown_mic_meters(std::chrono::milliseconds bound) {
    MicMeterRegistry& registry = MicMeterRegistry::instance();
    MicMeterRegistry::Map taken;
    {
        auto locked = registry.lock();
        taken.swap(locked.entries());
    }
    for (auto& [id, entry] : taken) entry.stop.send(MeterStop{});
    taken.clear();
    return registry.wait_for_threads(bound);
}

// An error from opening or from a running stream is carried out of the inner scope and reported
// once the stream is gone. An ordinary stop leaves `failure` empty, so no error event is sent.
void run_level_meter(AppHandle& app, MeterStopReceiver stop, const std::string& event_name,
                     const std::string& request_id, std::uint32_t source_id, std::uint64_t generation) {
    std::optional<AudioEngineError> failure;
    {
        auto stream = open_meter_stream(app, source_id);
        if (!stream) {
            failure = stream.error();
        } else {
            auto metered = meter_stream(app, **stream, stop, event_name);
            if (!metered) failure = metered.error();
        }
        // The stream closes here, before the entry goes, so a released meter no longer holds the device.
    }
    if (failure) report_failure(app, request_id, source_id, *failure);
    remove_own_entry(request_id, generation);
}

// The ring holds one mono sample per frame: 48000 Hz over 100 ms gives 4800 slots. The minimum of
// one channel and one slot keeps the division and the modulo in push from meeting zero.
LevelWindow::LevelWindow(std::uint32_t sample_rate, std::uint16_t channels, std::chrono::milliseconds span)
    : channels_(std::max<std::uint16_t>(channels, 1)),
      ring_(std::max<std::size_t>(1, static_cast<std::size_t>(sample_rate) * static_cast<std::size_t>(span.count()) / 1000)) {}

// Averages each frame to mono: stereo 0.2, 0.4, 0.6, 0.8 stores 0.3 and 0.7. An incomplete frame
// at the end is dropped, and once the ring is full the oldest sample is overwritten.
void LevelWindow::push(std::span<const float> interleaved) {
    for (std::size_t i = 0; i + channels_ <= interleaved.size(); i += channels_) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels_; ++c) sum += interleaved[i + c];
        ring_[next_] = sum / static_cast<float>(channels_);
        next_ = (next_ + 1) % ring_.size();
        filled_ = std::min(filled_ + 1, ring_.size());
    }
}

// Samples 0.6 and 0.8 give sqrt((0.36 + 0.64) / 2), about 0.707. Order does not matter to the sum,
// so a wrapped ring needs no unrolling.
float LevelWindow::rms() const {
    if (filled_ == 0) return 0.0f;
    double sum = 0.0;
    // While the ring is still filling, its samples are the first `filled_` ones.
    for (std::size_t i = 0; i < filled_; ++i) sum += static_cast<double>(ring_[i]) * ring_[i];
    const double rms = std::sqrt(sum / static_cast<double>(filled_));
    return static_cast<float>(std::clamp(rms, 0.0, 1.0));
}

}  // namespace tamsu_app
