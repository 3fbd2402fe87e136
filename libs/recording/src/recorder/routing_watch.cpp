/*
 * Runs a background thread that, once per period, refreshes a heartbeat and, if asked, checks
 * whether audio output has left headphones. The first such sighting sets a latch in the config
 * that the loop never clears. RoutingWatch holds the thread and its stop flag, and stopping means
 * setting the flag and then joining.
 */
#include "recording/recorder/routing_watch.hpp"

#include <algorithm>
#include <system_error>

#include "audio_engine/thread_name.hpp"
#include "logging/log.hpp"

namespace recording {
namespace {
constexpr std::string_view kTarget = "recording::recorder";
}

void routing_watch_main(const RoutingWatchConfig& config, const std::atomic<bool>& stop) {
    while (!stop.load()) {
        if (auto written = config.write_heartbeat(); !written)
            logging::warn(kTarget, "heartbeat refresh failed: {}", written.error().message());
        if (config.watch_routing && !config.speaker_output_seen->load()) {
            const auto output = config.classify_output();
            // An output that could not be classified counts as a speaker too.
            if (!output || *output != audio_engine::OutputClass::Headphone) {
                // Latched before it is told: whoever reads the line may rely on the latch.
                config.speaker_output_seen->store(true);
                // The output has no name to show here, so the parentheses stay empty.
                logging::info(kTarget, "routing flipped to speaker-class () — AEC will run at finalize");
            }
        }
        // The wait is cut into slices so that a stop is noticed between them. The last slice is
        // not shortened: a 1000 ms period with a 300 ms check sleeps four times, 1200 ms in all.
        const auto step = std::min(config.stop_check, config.period);
        for (auto waited = std::chrono::milliseconds(0); waited < config.period && !stop.load(); waited += step)
            std::this_thread::sleep_for(step);
    }
}

std::expected<RoutingWatch, RecordingError> RoutingWatch::start(RoutingWatchConfig config) {
    // Shared with the thread, so the flag it reads stays at one address when the RoutingWatch is
    // moved.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread thread([config = std::move(config), flag] {
            audio_engine::name_current_thread("tamsu-routing");  // tamsu-routing-watch
            routing_watch_main(config, *flag);
        });
        return RoutingWatch(std::move(flag), std::move(thread));
    } catch (const std::system_error& e) {
        return std::unexpected(
            RecordingError::io("tamsu-routing-watch", "spawn routing watch thread: " + e.code().message(), e.code()));
    }
}

RoutingWatch& RoutingWatch::operator=(RoutingWatch&& other) noexcept {
    if (this != &other) {
        // The old thread must be joined first, since assigning over a joinable std::thread ends
        // the program.
        stop();
        flag_ = std::move(other.flag_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

void RoutingWatch::stop() {
    // A moved-from watch has no flag and no joinable thread, so stopping it does nothing.
    if (flag_) flag_->store(true);
    if (thread_.joinable()) thread_.join();
}

}  // namespace recording
