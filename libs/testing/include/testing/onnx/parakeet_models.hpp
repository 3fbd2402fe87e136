#pragma once
// Generated Parakeet TDT model folders: the six graphs with the real tensor names and shapes, random
// weights, a 1025-piece tokens.txt and model_desc.json. The words they produce are noise, but noise
// that follows the audio: two different recordings give different words, and silence gives none.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support::onnx::parakeet {

struct ParakeetSpec {
    std::int64_t features = 128;      // feature rows per frame (10 ms of audio each)
    std::int64_t encoder_dim = 64;    // encoder output width (1024 in the real model)
    std::int64_t joint_width = 1030;  // token and duration logits
    bool decoder_162 = true;          // false: the decoder's second state output has another name
    std::uint32_t seed = 7;
};

// Writes the eight files into `dir` (created), leaving out the named ones.
std::expected<void, std::string> write_parakeet_model(const std::filesystem::path& dir, const ParakeetSpec& spec = {},
                                                      const std::vector<std::string>& leave_out = {});
// The tokens.txt text: piece and id per line; pieces alternate between word starts and continuations.
std::string tokens_text();

}  // namespace testing_support::onnx::parakeet
