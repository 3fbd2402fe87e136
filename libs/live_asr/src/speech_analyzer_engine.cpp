#include "live_asr/engine.hpp"

namespace live_asr {

asio::awaitable<RunResult> SpeechAnalyzerEngine::run(std::uint32_t, AudioReceiver audio, EventSender events) const {
    {
        // Release both ends at the first resume, so the caller sees this run's sender gone.
        AudioReceiver dropped_audio = std::move(audio);
        EventSender dropped_events = std::move(events);
    }
    co_return std::unexpected(std::string("SpeechAnalyzer is macOS-only"));
}

}  // namespace live_asr
