#pragma once
// A batch engine without a model, for the developer tool and the tests of the stages above the
// engines: every file is answered with one segment of a fixed text spanning the file, and files
// whose paths end in a chosen suffix fail. It notes which files it was asked for.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "providers_local/batch_engine.hpp"

namespace testing_support {

class StubBatchEngine final : public providers_local::BatchAsrEngine {
public:
    explicit StubBatchEngine(std::string text, std::optional<std::string> fail_on = std::nullopt)
        : text_(std::move(text)), fail_on_(std::move(fail_on)) {}

    std::string_view id() const override { return "stub_local"; }
    std::string_view model() const override { return "stub"; }
    // One segment from 0 to the file's length (0 when its header cannot be read); fails with
    // "stub engine failed on {path}" when the path ends in the suffix.
    std::expected<std::vector<records::Segment>, providers_local::ProviderError> transcribe(
        const std::filesystem::path& wav, const std::optional<std::string>& language) const override;

    // The text it answers and the suffix it fails on.
    std::string configuration() const override { return text_ + "\n" + fail_on_.value_or("-") + "\n"; }

    // The files asked for so far, in order.
    std::vector<std::filesystem::path> calls() const;

private:
    std::string text_;
    std::optional<std::string> fail_on_;
    mutable std::mutex mutex_;
    mutable std::vector<std::filesystem::path> calls_;
};

}  // namespace testing_support
