#pragma once
// A Parakeet TDT model folder loaded for inference: the vocabulary and six ONNX Runtime sessions,
// with the per-step runs of the prediction and joint networks.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "onnxrt/onnxrt.hpp"
#include "providers_local/catalog.hpp"
#include "providers_local/local_asr_error.hpp"

namespace providers_local::parakeet::model {

template <typename T>
using Result = std::expected<T, LocalAsrError>;

// A row-major float array with its shape.
struct Tensor {
    std::vector<std::int64_t> shape;
    std::vector<float> data;
};

inline constexpr std::size_t VOCAB_SIZE = 1025;
inline constexpr std::size_t BLANK = VOCAB_SIZE - 1;
inline constexpr std::int64_t WIDTH = 640;

// The folder's file names, in the catalog's order: the six graphs in session order first.
inline constexpr auto PARAKEET_FILE_NAMES = [] {
    std::array<std::string_view, PARAKEET_FILES.size()> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = PARAKEET_FILES[i].name;
    return names;
}();

struct ParakeetTune {
    std::uint32_t encoder_threads = 1;
    std::uint32_t window_s = 20;
    std::uint32_t hop_s = 5;
    std::uint32_t margin_s = 5;
    bool spin = false;
};

// The session options of graph file `index` (0..5 in the order above).
onnxrt::SessionOptions session_options(std::size_t index, const ParakeetTune& tune);

Result<std::vector<std::string>> load_vocabulary(const std::filesystem::path& dir);

struct DecoderOutput {
    Tensor output;  // the prediction vector after the axis swap, [1, 1, 640]
    Tensor state1;  // [2, 1, 640]
    Tensor state2;
};

// The three per-step runs, open to a scripted stand-in in tests.
class StepRunner {
public:
    virtual ~StepRunner() = default;
    virtual Result<DecoderOutput> run_decoder(std::size_t label, const Tensor& state1, const Tensor& state2) const = 0;
    virtual Result<Tensor> run_joint_pred(const Tensor& decoder_output) const = 0;
    // Log-probabilities [1, 1, 1, W] over the token and duration logits.
    virtual Result<Tensor> run_joint_net(std::span<const float> encoder_frame, const Tensor& prediction) const = 0;
};

class ParakeetModel final : public StepRunner {
public:
    static Result<ParakeetModel> load(const std::filesystem::path& dir, const ParakeetTune& tune);

    const std::vector<std::string>& vocab() const { return vocab_; }

    Result<DecoderOutput> run_decoder(std::size_t label, const Tensor& state1, const Tensor& state2) const override;
    Result<Tensor> run_joint_pred(const Tensor& decoder_output) const override;
    Result<Tensor> run_joint_net(std::span<const float> encoder_frame, const Tensor& prediction) const override;

    Result<Tensor> run_preprocessor(std::span<const float> samples) const;
    // Encoder frames [1, T, D].
    Result<Tensor> run_encoder(const Tensor& features) const;
    // Projected frames [1, T, 640].
    Result<Tensor> run_joint_enc(const Tensor& frames) const;

private:
    ParakeetModel() = default;
    std::vector<std::string> vocab_;
    std::vector<onnxrt::Session> sessions_;  // encoder, decoder, joint_pred, joint_enc, joint_net, preprocessor
};

// The six sessions in file order; sessions made before a failure are released.
Result<std::vector<onnxrt::Session>> load_parakeet_sessions(const std::filesystem::path& dir, const ParakeetTune& tune);

// Normalised over the last axis, after subtracting the NaN-ignoring maximum of all values.
Tensor log_softmax(Tensor x);

}  // namespace providers_local::parakeet::model
