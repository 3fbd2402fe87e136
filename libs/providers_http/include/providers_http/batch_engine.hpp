#pragma once
// The batch speech engine interface: the finalize pipeline turns each 16 kHz chunk track into
// timed text through it without knowing which recogniser runs. It sits beside the provider error
// so that the chunk orchestrator here needs no engine library; the engines live in providers_local.
#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers_http/error.hpp"
#include "records/transcript.hpp"

namespace providers_http {

class BatchAsrEngine {
public:
    virtual ~BatchAsrEngine() = default;
    virtual std::string_view id() const = 0;
    virtual std::string_view model() const = 0;
    // Blocks for the whole decode; may be called from any thread. Times are milliseconds from the
    // start of the file; a language given here replaces the engine's own.
    virtual std::expected<std::vector<records::Segment>, ProviderHttpError> transcribe(
        const std::filesystem::path& wav, const std::optional<std::string>& language) const = 0;
    // The same, given up with an error soon after `stop` is raised (between two of the engine's steps);
    // an engine that cannot stop part-way runs to the end.
    virtual std::expected<std::vector<records::Segment>, ProviderHttpError> transcribe(
        const std::filesystem::path& wav, const std::optional<std::string>& language, const std::atomic<bool>& stop) const {
        (void)stop;
        return transcribe(wav, language);
    }
    // What else than the id, the model, the audio and the language decides the answers (the model
    // files' versions, a prompt, the decoding's tuning), as text: an answer kept from an earlier
    // engine is reused only by one whose id, model and configuration are the same.
    virtual std::string configuration() const { return {}; }
};

}  // namespace providers_http
