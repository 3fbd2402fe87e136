#pragma once
// Whisper models (ggml files) through whisper.cpp: the batch engine "whisper_local" over WAV files and
// the live form over slices of samples share one loaded model and the same decoding parameters.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.hpp"
#include "providers_local/batch_engine.hpp"

struct whisper_context;
struct whisper_full_params;

namespace providers_local {

// Where whisper.cpp's and ggml's own log lines go (`from_ggml` tells the two apart). Until set they
// go to the program's log under "whisper_log_hook" / "ggml_log_hook"; nothing is printed.
using WhisperLogSink = std::function<void(bool from_ggml, logging::Level, std::string_view text)>;
void set_whisper_log_sink(WhisperLogSink sink);

inline constexpr std::string_view WHISPER_DECODE_STOPPED = "whisper decode stopped";

// One segment of the live form: milliseconds from the first sample of the decoded slice.
struct DecodedSegment {
    std::string text;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    bool operator==(const DecodedSegment&) const = default;
};

class WhisperLocal final : public BatchAsrEngine {
public:
    // Loads the model (under a process-wide lock); errors carry the message to show.
    static std::expected<WhisperLocal, std::string> load(const std::filesystem::path& model, std::int32_t threads);

    // Replaces the prompt; NUL bytes become spaces, at most 800 characters stay, a blank prompt is none.
    WhisperLocal& with_initial_prompt(std::optional<std::string> prompt);
    // Fails for a code that cannot reach the library (a NUL byte inside).
    std::expected<void, std::string> set_language(std::optional<std::string> language);

    std::string_view id() const override { return "whisper_local"; }
    std::string_view model() const override { return model_; }
    const std::optional<std::string>& initial_prompt() const { return initial_prompt_; }
    const std::optional<std::string>& language() const { return language_; }
    std::int32_t threads() const { return threads_; }

    std::expected<std::vector<records::Segment>, ProviderError> transcribe(
        const std::filesystem::path& wav, const std::optional<std::string>& language) const override;
    std::expected<std::vector<records::Segment>, ProviderError> transcribe(const std::filesystem::path& wav,
                                                                          const std::optional<std::string>& language,
                                                                          const std::atomic<bool>& stop) const override;
    // The model file as loaded (path and stamp), the language, the prompt and the decoding overrides.
    std::string configuration() const override;
    // The live form: no WAV reading, no bound tightening; the engine's own language. A raised `stop`
    // ends the decode at the library's next step with WHISPER_DECODE_STOPPED.
    std::expected<std::vector<DecodedSegment>, std::string> decode(std::span<const float> samples,
                                                                   const std::atomic<bool>* stop = nullptr) const;

    // Library calls made by this engine's decodes (for tests that check the library is not touched).
    std::uint64_t library_calls() const;

private:
    WhisperLocal() = default;
    std::expected<std::vector<records::Segment>, ProviderError> transcribe_until(const std::filesystem::path& wav,
                                                                                const std::optional<std::string>& language,
                                                                                const std::atomic<bool>* stop) const;
    std::string model_;
    std::string model_path_;
    std::string model_stamp_;
    std::optional<std::string> initial_prompt_;
    std::optional<std::string> language_;
    std::shared_ptr<whisper_context> context_;
    std::int32_t threads_ = 1;
    std::shared_ptr<std::atomic<std::uint64_t>> calls_;
};

// The batch engine built for a finalize run: threads from the processor count, and the prompt
// "Meeting context — {terms}." when vocabulary terms are given.
std::expected<WhisperLocal, std::string> build_batch_whisper(const std::filesystem::path& model,
                                                             const std::vector<std::string>& vocabulary);
// Logical processors minus 2, clamped to 1..8 (2 when unknown).
std::int32_t batch_whisper_threads();

namespace whisper_detail {

// The pure pieces of the engine, open to tests.
std::string model_stem(const std::filesystem::path& model);
// Where the model file departs from the layout every model has (header, mel filters, vocabulary, then
// whole tensors to its end): "it ends inside the vocabulary", ...; none when it has that layout.
std::optional<std::string> model_file_shortfall(const std::filesystem::path& model);
std::optional<std::string> clean_prompt(std::string prompt);
// The value of an override variable: a float parsed exactly as written, else the default.
float env_float(const char* name, float fallback);
bool is_non_speech_marker(std::string_view trimmed);
// Drops control characters and U+FFFD from lossily decoded text, then trims it.
std::string lossy_clean(std::string_view bytes);
// The library failure text of whisper_full's result code.
std::string full_error_text(int code);
// The failure text for invalid UTF-8 in a segment's text.
std::string utf8_error_text(std::string_view bytes);
// Tightens each segment to the audible speech inside it (level 0.006 over 20 ms blocks).
void tighten_bounds(std::vector<records::Segment>& segments, std::span<const float> samples);

struct DecodeParams {
    float temperature_inc = 0.2f;
    float entropy_thold = 3.2f;
    float logprob_thold = -1.0f;
};
// The three overrides as read now from the environment.
DecodeParams read_overrides();

}  // namespace whisper_detail

}  // namespace providers_local
