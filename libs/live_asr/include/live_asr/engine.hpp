#pragma once
// The contract between the live pipeline and every streaming recogniser. One engine object may serve
// several runs at once (one per track) from any worker thread; each run keeps its own working state.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "live_asr/channel.hpp"
#include "live_asr/event.hpp"
#include "records/transcript.hpp"

namespace live_asr {

inline constexpr std::size_t kEventCapacity = 128;

using AudioChunk = std::vector<std::int16_t>;  // mono 16-bit PCM
using AudioSender = AsyncSender<AudioChunk>;
using AudioReceiver = AsyncReceiver<AudioChunk>;
using EventSender = AsyncSender<LiveEvent>;
using EventReceiver = AsyncReceiver<LiveEvent>;
// The segments the run considers final, or why it gave up.
using RunResult = std::expected<std::vector<records::Segment>, std::string>;

class LiveAsrEngine {
public:
    virtual ~LiveAsrEngine() = default;
    virtual std::string_view id() const = 0;     // names the backend in log lines
    virtual std::string_view model() const = 0;  // shown to the user on a switch and as the live mode label
    // Lazy: nothing runs until the caller awaits it; the caller keeps the engine alive meanwhile. The run
    // reads audio until the channel is closed and drained, then resolves; cancelling the await stops the run
    // at its next waiting point.
    virtual asio::awaitable<RunResult> run(std::uint32_t sample_rate, AudioReceiver audio, EventSender events) const = 0;
};

// The OS-managed recogniser, which this platform does not have: every run fails at once.
class SpeechAnalyzerEngine final : public LiveAsrEngine {
public:
    std::string_view id() const override { return "speechanalyzer"; }
    std::string_view model() const override { return "Apple SpeechAnalyzer"; }
    asio::awaitable<RunResult> run(std::uint32_t sample_rate, AudioReceiver audio, EventSender events) const override;
};

}  // namespace live_asr
