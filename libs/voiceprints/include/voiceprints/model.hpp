#pragma once
// The speaker-embedding network: model.onnx in the voiceprint model folder, fed the filter-bank
// features of one stretch of audio, giving one unit-length vector of 256 values.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "onnxrt/onnxrt.hpp"
#include "voiceprints/error.hpp"

namespace voiceprints {

inline constexpr std::size_t EMBEDDING_DIM = 256;

// TAMSU_VOICEPRINT_DIR when set (empty: the working folder), else the program's own copy
// (onnxrt::model_folder_beside_program).
std::filesystem::path model_dir();
// A new session over model_dir()/model.onnx.
std::expected<onnxrt::Session, VoiceprintError> load_model();
std::expected<onnxrt::Session, VoiceprintError> load_model_at(const std::filesystem::path& dir);
// The whole input is one utterance; several returned rows are averaged.
std::expected<std::vector<float>, VoiceprintError> encode_pcm(const onnxrt::Session& session,
                                                              std::span<const std::int16_t> pcm);
// Divides by max(norm, 1e-12): an all-zero vector stays zero.
std::vector<float> l2_normalize(std::vector<float> v);

}  // namespace voiceprints
