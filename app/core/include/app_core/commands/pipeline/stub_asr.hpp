#pragma once
// A stand-in speech engine for developer runs and benchmarks (`--stub-asr TEXT`): every file with
// audio becomes one segment of the given text spanning the file, with no model loaded. Also a plain
// chunk-by-chunk transcription over it, for builds without the checkpointing orchestrator.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app_core/commands/pipeline/services.hpp"
#include "providers_local/batch_engine.hpp"

namespace app_core::commands::pipeline {

class StubAsrEngine final : public providers_local::BatchAsrEngine {
public:
    explicit StubAsrEngine(std::string text) : text_(std::move(text)) {}
    std::string_view id() const override { return "stub"; }
    std::string_view model() const override { return "stub"; }
    std::expected<std::vector<records::Segment>, providers_local::ProviderError> transcribe(
        const std::filesystem::path& wav, const std::optional<std::string>& language) const override;

private:
    std::string text_;
};

// Each manifest chunk's mic side (mic_aec.wav when listed) and system track through the engine.
std::expected<records::SessionTranscript, providers_http::ProviderHttpError> stub_transcribe_chunks(
    const providers_local::BatchAsrEngine& engine, const fs::path& session_dir, std::string_view manifest_json,
    const std::optional<std::string>& language, const ChunkProgress& progress);

// `base` with the engine choice answering the stub and the chunk transcription above.
Services with_stub_asr(Services base, std::string text);

}  // namespace app_core::commands::pipeline
