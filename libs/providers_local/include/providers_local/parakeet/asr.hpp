#pragma once
// Samples to timed words with a loaded Parakeet model: preprocessor, encoder and projection once
// over the input, the greedy TDT search, and word assembly from the emitted tokens.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "providers_local/parakeet/model.hpp"
#include "providers_local/streaming/timed_word.hpp"

namespace providers_local::parakeet::asr {

using model::ParakeetModel;
using model::Result;
using model::Tensor;

inline constexpr float FRAME_SECONDS = 0.08f;

struct TimedToken {
    std::string text;
    std::int32_t duration = 0;  // frames advanced after the token
    std::int32_t frame = 0;     // encoder frame at which it was chosen
    bool operator==(const TimedToken&) const = default;
};

struct ParakeetWord {
    std::string text;
    float start = 0.0f;  // seconds
    float end = 0.0f;
};

// The greedy search over projected frames E [1, T, 640]; the runs come from `steps`.
Result<std::vector<TimedToken>> tdt_greedy_decode(const model::StepRunner& steps, const std::vector<std::string>& vocab,
                                                  const Tensor& encoded, std::size_t frames);
Result<std::vector<TimedToken>> tdt_greedy_decode(const ParakeetModel& model, const Tensor& encoded, std::size_t frames);

Result<std::vector<TimedToken>> parakeet_transcribe(const ParakeetModel& model, std::span<const float> samples);
std::vector<ParakeetWord> tokens_to_words(const std::vector<TimedToken>& tokens);
// Trimmed texts and times in milliseconds (truncated, saturating; NaN gives 0).
std::vector<streaming::TimedWord> words_to_timed(const std::vector<ParakeetWord>& words);
Result<std::vector<streaming::TimedWord>> transcribe_words(const ParakeetModel& model, std::span<const float> samples);

}  // namespace providers_local::parakeet::asr
