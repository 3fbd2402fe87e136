/*
 * Keeps the machine awake during a recording. acquire starts a detached thread that takes the
 * sleep lock and then waits on a channel; destroying the SleepInhibitor sends the stop message
 * that lets it release the lock.
 */
#include "recording/recorder/inhibit.hpp"

#include <system_error>
#include <thread>

#include "audio_engine/thread_name.hpp"
#include "logging/log.hpp"

namespace recording::inhibit {
namespace {
constexpr std::string_view kTarget = "recording::inhibit";
}

std::string inhibit_reason(std::string_view session_id) {
    return "Tamsu is recording session " + std::string(session_id);
}

// A returned inhibitor means that the thread started, not that sleep is blocked: a refusal shows
// up later, on that thread, and is only logged.
std::optional<SleepInhibitor> SleepInhibitor::acquire(std::string_view session_id,
                                                      std::shared_ptr<SleepBlocker> blocker) {
    std::string reason = inhibit_reason(session_id);
    auto [tx, rx] = audio_engine::channel<StopMessage>();
    try {
        std::thread(inhibit_thread_main, std::move(rx), std::move(reason), std::move(blocker)).detach();
    } catch (const std::system_error& e) {
        logging::warn(kTarget, "sleep inhibitor thread failed: {}", e.code().message());
        return std::nullopt;
    }
    return SleepInhibitor(std::move(tx));
}

SleepInhibitor::~SleepInhibitor() {
    // The channel end may be empty, as in an object that was moved from.
    if (stop_) stop_.send(StopMessage{});
}

void inhibit_thread_main(audio_engine::Receiver<StopMessage> stop, std::string reason,
                         std::shared_ptr<SleepBlocker> blocker) {
    // Linux allows 15 characters in a thread name, and this one uses them all.
    audio_engine::name_current_thread("tamsu-sleep-inh");  // tamsu-sleep-inhibit
    // A missing blocker is turned into a refusal, so both cases take the one path below.
    auto lock = blocker ? blocker->block_sleep(reason)
                        : std::expected<std::unique_ptr<SleepLock>, std::string>(std::unexpected("no power interface"));
    if (!lock) {
        logging::debug(kTarget, "sleep inhibition refused: {}", lock.error());
        logging::warn(kTarget, "SetThreadExecutionState failed; sleep inhibition disabled ({})", reason);
        return;
    }
    logging::debug(kTarget, "acquired execution-state sleep inhibition");
    stop.recv();  // a stop message and the loss of every sender end the wait alike
    // Released on the thread that took it.
    lock->reset();
}

}  // namespace recording::inhibit
