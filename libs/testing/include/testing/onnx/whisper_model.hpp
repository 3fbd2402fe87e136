#pragma once
// A random-weight Whisper model file (ggml layout, float32) that the inference library loads and
// decodes with: the dimensions are the caller's, the words it produces are noise.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace testing_support::whisper {

struct WhisperDims {
    std::int32_t n_vocab = 51864;  // English-only; 51865 makes a multilingual model
    std::int32_t n_audio_ctx = 1500;
    std::int32_t n_audio_state = 64;
    std::int32_t n_audio_head = 1;
    std::int32_t n_audio_layer = 1;
    std::int32_t n_text_ctx = 448;
    std::int32_t n_text_state = 64;
    std::int32_t n_text_head = 1;
    std::int32_t n_text_layer = 1;
    std::int32_t n_mels = 80;
};

// The dimensions of the base.en model.
WhisperDims base_en_dims();

std::expected<void, std::string> write_whisper_model(const std::filesystem::path& file, const WhisperDims& dims = {},
                                                     std::uint32_t seed = 1);

}  // namespace testing_support::whisper
