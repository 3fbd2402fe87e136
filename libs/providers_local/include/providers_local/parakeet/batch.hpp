#pragma once
// The Parakeet batch engine "parakeet_local": a file cut into overlapping windows of at most 60 s,
// each transcribed by the driver, merged without repeats at the seams and grouped into segments.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "providers_local/batch_engine.hpp"
#include "providers_local/parakeet/model.hpp"
#include "providers_local/streaming/timed_word.hpp"

namespace providers_local::parakeet::batch {

using model::ParakeetTune;

struct Window {
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::int64_t horizon_ms = 0;  // the largest 64-bit value for the last window
    bool operator==(const Window&) const = default;
};

// The windows of a file of `samples` samples at 16 kHz (none below one millisecond).
std::vector<Window> plan_windows(std::uint64_t samples);

// Words of a file to segments: runs split at 2 s pauses, long runs cut at short gaps once 12 s
// long, texts joined and masked.
std::vector<records::Segment> words_to_batch_segments(const std::vector<streaming::TimedWord>& words);

// The machine's tune clamped for the Parakeet engines.
ParakeetTune clamp_tune(ParakeetTune tune);

class ParakeetLocal final : public BatchAsrEngine {
public:
    ParakeetLocal(std::filesystem::path model_dir, std::string model_name, ParakeetTune tune);

    std::string_view id() const override { return "parakeet_local"; }
    std::string_view model() const override { return model_name_; }
    // The language is not used: the model transcribes English.
    std::expected<std::vector<records::Segment>, ProviderError> transcribe(
        const std::filesystem::path& wav, const std::optional<std::string>& language) const override;
    // Stops between two windows.
    std::expected<std::vector<records::Segment>, ProviderError> transcribe(const std::filesystem::path& wav,
                                                                          const std::optional<std::string>& language,
                                                                          const std::atomic<bool>& stop) const override;
    // The model folder's files (as loaded, once loaded) and the session tuning.
    std::string configuration() const override;

    // Samples already read; what transcribe runs after reading the file.
    std::expected<std::vector<records::Segment>, ProviderError> transcribe_samples(std::span<const float> samples) const;
    // The file's words before grouping (file-relative times).
    std::expected<std::vector<streaming::TimedWord>, ProviderError> words(std::span<const float> samples,
                                                                          const std::atomic<bool>* stop = nullptr) const;

private:
    std::filesystem::path model_dir_;
    std::string model_name_;
    ParakeetTune tune_;
    mutable std::mutex mutex_;
    mutable std::optional<model::ParakeetModel> model_;
    mutable std::string loaded_files_;  // the model folder's stamps as it was loaded
    mutable bool poisoned_ = false;
};

}  // namespace providers_local::parakeet::batch
