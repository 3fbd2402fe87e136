#pragma once
// The speaker-embedding model: which files are opened (the whole network, its fixed-batch sibling,
// the split filter-bank and tail networks, the multi-mask tails), their session recipes, and the
// model object with its constants, reused input buffers and batched run options.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "onnxrt/onnxrt.hpp"
#include "voxseg/array.hpp"
#include "voxseg/config.hpp"

namespace voxseg::inference::embedding {

inline constexpr std::size_t SAMPLE_RATE = 16000;
inline constexpr std::size_t WINDOW_SAMPLES = 160000;
inline constexpr std::size_t WEIGHT_FRAMES = 589;
inline constexpr std::size_t DIM = 256;
inline constexpr std::size_t FBANK_FRAMES = 998;
inline constexpr std::size_t FBANK_BINS = 80;
inline constexpr std::size_t FEATURE_SLOT = FBANK_FRAMES * FBANK_BINS;
inline constexpr std::uint64_t DEFAULT_MIN_NUM_SAMPLES = 400;

enum class EmbeddingPath { Masked, Split, MultiMask };
std::string_view path_name(EmbeddingPath path);  // "Masked", "Split", "MultiMask"

// min(logical, cap) intra-op threads; 1 when the count is not available (0).
int intra_op_threads(unsigned logical, int cap);

onnxrt::Result<onnxrt::Session> load_embedding_session(const std::filesystem::path& path, ExecutionProvider provider);
onnxrt::Result<onnxrt::Session> load_fbank_session(const std::filesystem::path& path);
// The n-item sibling: "<stem>-b<n>.onnx" beside a file whose name ends in ".onnx".
std::optional<std::filesystem::path> batched_model_path(const std::filesystem::path& path, unsigned n);
// The file's metadata can be read.
bool model_file_exists(const std::filesystem::path& path);
// <path with its extension replaced by "min_num_samples.txt">; 400 when missing or not a plain
// unsigned decimal (an optional "+", surrounding white space allowed).
std::uint64_t read_min_num_samples(const std::filesystem::path& model_path);
std::uint64_t parse_min_num_samples(std::string_view text);

struct EmbeddingSessions {
    onnxrt::Session primary;
    std::optional<onnxrt::Session> primary_b64, fbank, fbank_b32, tail, tail_b3, tail_b64, multi_mask, multi_mask_b64;
};
onnxrt::Result<EmbeddingSessions> load_embedding_sessions(const std::filesystem::path& model_path,
                                                          ExecutionProvider provider);

// Run options and preallocated output of the 64-item whole network.
struct BatchRun {
    onnxrt::RunOptions options;
    std::vector<float> output;  // 64 x 256
};

// Reused model inputs, in pairs of a network input and its mask rows. A pair is allocated only when
// a session that reads it is loaded.
struct Scratch {
    std::vector<float> multi_features, multi_masks;          // 32 x 998 x 80, 96 x 589
    std::vector<float> waveform, weights;                    // 1 x 1 x 160000, 1 x 589
    std::vector<float> waveform_batch, weights_batch;        // 64 x 1 x 160000, 64 x 589
    std::vector<float> fbank_waveform;                       // 1 x 1 x 160000
    std::vector<float> split_features, split_weights;        // 3 x 998 x 80, 3 x 589
    std::vector<float> split_features_b64, split_weights_b64;  // 64 x 998 x 80, 64 x 589
};

// What one local speaker's embedding is computed from: its chunk audio and its two masks.
struct WaveformItem {
    std::span<const float> audio;
    std::span<const float> full_mask;
    std::span<const float> clean_mask;
};

class EmbeddingModel {
public:
    static onnxrt::Result<EmbeddingModel> create(EmbeddingSessions sessions, const std::filesystem::path& model_path,
                                                 ExecutionProvider provider);

    const std::filesystem::path& model_path() const { return path_; }
    std::uint64_t min_num_samples() const { return min_num_samples_; }
    const EmbeddingSessions& sessions() const { return sessions_; }
    bool has_batch_run() const { return batch_run_.has_value(); }
    Scratch& scratch() { return scratch_; }
    // Runs of every session except the filter banks: the embedding batches run so far.
    std::uint64_t embedding_runs() const;

    // The path a run takes, from the sessions held; logs "Embedding path selected".
    EmbeddingPath embedding_path() const;

    // The whole network on one window (zero-padded to 160000) weighted by `mask`: 256 values.
    onnxrt::Result<std::vector<float>> embed_window(std::span<const float> samples, std::span<const float> mask);
    // Filter-bank features of one chunk (zero-padded, at most 160000 samples): T x F.
    onnxrt::Result<Array2> chunk_fbank(std::span<const float> samples);
    // The whole network over the items: batched when there are exactly 64 and the 64-item network
    // exists, else item by item. count x 256.
    onnxrt::Result<Array2> embed_waveform_batch(std::span<const WaveformItem> items);
    // K chunks' features (K at most 32) and K x 3 masks, chunk-major: (K x 3) x 256.
    onnxrt::Result<Array2> embed_multi_mask(std::span<const Array2* const> features, std::span<const std::vector<float>> masks);
    // All local speakers of one chunk through the tail (three at once with the 3-item tail): S x 256.
    onnxrt::Result<Array2> embed_chunk_speakers(std::span<const float> audio, std::size_t chunk_samples,
                                                const Array2& activity, const Array2& clean);

private:
    EmbeddingModel(EmbeddingSessions sessions) : sessions_(std::move(sessions)) {}
    std::filesystem::path path_;
    std::uint64_t min_num_samples_ = DEFAULT_MIN_NUM_SAMPLES;
    ExecutionProvider provider_ = ExecutionProvider::Cpu;
    EmbeddingSessions sessions_;
    std::optional<BatchRun> batch_run_;
    Scratch scratch_;
};

// Fills one row of a mask buffer with the first min(mask, row) values, zeros after them.
void write_weights_row(std::span<float> buffer, std::size_t row_len, std::size_t row, std::span<const float> mask);

}  // namespace voxseg::inference::embedding
