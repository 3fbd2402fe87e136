#pragma once
// A generated voice-activity model with the Silero v5 signature: inputs "input" [1, 512], "state"
// [2, 1, 128] and "sr" (a 64-bit scalar); outputs "output" [1, 1] and "stateN" [2, 1, 128]. Its speech
// probability is the frame's peak magnitude, so a test steers the answer with the samples it feeds.
#include <expected>
#include <filesystem>
#include <string>

namespace testing_support::onnx::silero {

struct ModelSpec {
    bool with_state_output = true;  // false: no "stateN" output (a broken model)
};

std::expected<void, std::string> write_model(const std::filesystem::path& file, const ModelSpec& spec = {});

}  // namespace testing_support::onnx::silero
