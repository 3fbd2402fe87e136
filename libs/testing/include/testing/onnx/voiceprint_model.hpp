#pragma once
// A generated speaker-embedding network for tests: takes features [1, F, 80], measures each bin's
// spread over the frames (its L2 norm, which the per-bin mean subtraction leaves intact), takes away
// the spreads' mean over the bins and projects the 80 values onto `rows` x `width` fixed directions.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace testing_support::onnx::voiceprint {

struct ModelSpec {
    std::string input_name = "feats";
    std::int64_t rows = 1;      // output shape [rows, width]
    std::int64_t width = 256;
};

// Writes the network to `file` (model.onnx in the folder the tests point the library at).
std::expected<void, std::string> write_model(const std::filesystem::path& file, const ModelSpec& spec = {});

}  // namespace testing_support::onnx::voiceprint
