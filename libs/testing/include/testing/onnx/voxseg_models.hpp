#pragma once
// Generated diarization models with the real file, input and output names and shapes, computing simple
// known functions of the input. Three test speakers are three tones: the segmentation net measures
// each tone's quadrature energy per frame and scores the powerset classes from it; the embedding nets
// map the mask-weighted tone energies to one fixed direction per tone. The whole embedding network is
// literally the filter-bank net followed by the tail, so every embedding path computes the same thing.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support::onnx::voxseg {

inline constexpr std::array<double, 3> TONES_HZ{400.0, 900.0, 1500.0};
// The amplitude at which a tone scores an energy of 1.
inline constexpr float TONE_AMPLITUDE = 0.25f;
inline constexpr int EMBEDDING_DIM = 256;

enum class Net { Segmentation, Whole, Fbank, Tail, MultiMask };

struct ModelSpec {
    Net net = Net::Segmentation;
    std::int64_t batch = 1;       // the fixed batch of the file (chunks for the multi-mask tail)
    bool doubled_output = false;  // output 0 is the real output stacked twice along its first axis
};

std::expected<void, std::string> write_model(const std::filesystem::path& file, const ModelSpec& spec);

// Writes "segmentation-3.0.onnx" and "wespeaker-voxceleb-resnet34.onnx" into `dir`, plus the named
// extras: b32, b64, split, tail-b3, tail-b64, multimask, multimask-b64. Returns the file names written;
// an unknown extra name is an error.
std::expected<std::vector<std::string>, std::string> write_models(const std::filesystem::path& dir,
                                                                  const std::vector<std::string>& extras);

// A NumPy .npy file of little-endian floats ("<f4" when `f32`, else "<f8") in C order, format
// `version` (1 to 3).
std::expected<void, std::string> write_npy(const std::filesystem::path& file, const std::vector<std::size_t>& shape,
                                           const std::vector<double>& values, bool f32 = false, int version = 1);

// The six PLDA parameter files for 256-value embeddings and 128 PLDA dimensions: small random means,
// an orthonormal LDA projection, an orthonormal PLDA basis and between-speaker variances stored out of
// order (the load sorts them). Returns the file names.
std::expected<std::vector<std::string>, std::string> write_plda_files(const std::filesystem::path& dir, bool f32 = false);

// The fixed unit direction that speaker (tone) `k` embeds to.
std::vector<float> tone_direction(int k);

// 16 kHz test audio: the three tones taking turns of `turn_seconds` each (0, 1, 2, 0, ...).
std::vector<float> tone_turns(double seconds, double turn_seconds);
// One tone over the given sample range of `samples` (added to what is there).
void add_tone(std::vector<float>& samples, int k, std::size_t begin, std::size_t end);

}  // namespace testing_support::onnx::voxseg
