#pragma once
// The end of speech in a stream's newest audio: speech (a sample at or above the energy gate) followed
// by a quiet stretch of at least the hangover. A live engine flushes its window once per such end
// instead of waiting for the agreement margin; pauses shorter than the hangover are speech going on.
#include <cstdint>
#include <span>

namespace providers_local::streaming::speech_end {

// Longer than the pauses between words and clauses, short enough to leave most of the final line's
// budget to the decode.
inline constexpr std::int64_t HANGOVER_MS = 500;

class SpeechEnd {
public:
    explicit SpeechEnd(std::int64_t hangover_ms = HANGOVER_MS) : hangover_samples_(hangover_ms * 16) {}

    // The next samples of the stream (16 kHz).
    void observe(std::span<const float> samples);
    // Whether speech has ended and no flush has taken that end yet.
    bool due() const { return heard_ && quiet_samples_ >= hangover_samples_; }
    // The flush of the current end was made; the next one needs speech again.
    void flushed() { heard_ = false; }

private:
    std::int64_t hangover_samples_;
    std::int64_t quiet_samples_ = 0;
    bool heard_ = false;  // speech since the last flush
};

}  // namespace providers_local::streaming::speech_end
