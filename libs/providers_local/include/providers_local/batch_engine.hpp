#pragma once
// The batch engines' shared pieces: the engine interface (declared beside the provider error), the
// 16 kHz WAV loader and the OS-managed placeholder engine.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers_http/batch_engine.hpp"
#include "providers_http/error.hpp"
#include "records/transcript.hpp"

namespace providers_local {

using ProviderError = providers_http::ProviderHttpError;
using providers_http::BatchAsrEngine;

// The samples of a 16 kHz WAV file as floats (mixed to mono), or the message to report.
std::expected<std::vector<float>, std::string> read_wav_16k(const std::filesystem::path& path);

// The OS-managed engine: a placeholder on this platform that fails every call.
class SpeechAnalyzerLocal final : public BatchAsrEngine {
public:
    std::string_view id() const override { return "speechanalyzer_local"; }
    std::string_view model() const override { return "Apple SpeechAnalyzer"; }
    std::expected<std::vector<records::Segment>, ProviderError> transcribe(
        const std::filesystem::path& wav, const std::optional<std::string>& language) const override;

private:
    std::string unused_;
};

}  // namespace providers_local
