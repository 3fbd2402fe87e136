#pragma once
// The edges of speech in a stream's newest audio. The end: speech (a sample at or above the energy
// gate) followed by a quiet stretch of at least the hangover; a live engine flushes its window once per
// such end instead of waiting for the agreement margin, and pauses shorter than the hangover are speech
// going on. The start: a loud sample after a quiet stretch of at least the hangover (counted from the
// stream's start too); once the speech has gone on for the first-words span without a pass, a live
// engine decodes at once instead of waiting for its hop, so the first words of a phrase are shown while
// it is still being spoken.
#include <cstdint>
#include <span>

namespace providers_local::streaming::speech_end {

// Longer than the pauses between words and clauses, short enough to leave most of the final line's
// budget to the decode.
inline constexpr std::int64_t HANGOVER_MS = 500;
// Long enough to hold a first word, short enough to leave the decode and the delivery most of the
// first text's budget.
inline constexpr std::int64_t FIRST_WORDS_MS = 700;

class SpeechEnd {
public:
    explicit SpeechEnd(std::int64_t hangover_ms = HANGOVER_MS, std::int64_t first_words_ms = FIRST_WORDS_MS)
        : hangover_samples_(hangover_ms * 16), first_words_samples_(first_words_ms * 16) {}

    // The next samples of the stream (16 kHz).
    void observe(std::span<const float> samples);
    // Whether speech has ended and no flush has taken that end yet.
    bool due() const { return heard_ && quiet_samples_ >= hangover_samples_; }
    // The flush of the current end was made; the next one needs speech again.
    void flushed() { heard_ = false; }
    // Whether speech that started after a quiet stretch has gone on for the first-words span with no
    // pass since it started.
    bool first_words_due() const { return starting_ && since_start_samples_ >= first_words_samples_; }
    // A pass was made: the speech under way no longer waits for its first words.
    void passed() { starting_ = false; }

private:
    std::int64_t hangover_samples_;
    std::int64_t first_words_samples_;
    std::int64_t quiet_samples_ = 0;  // since the last loud sample or the stream's start
    std::int64_t since_start_samples_ = 0;
    bool heard_ = false;     // speech since the last flush
    bool starting_ = false;  // speech started after a quiet stretch, and no pass since
};

}  // namespace providers_local::streaming::speech_end
