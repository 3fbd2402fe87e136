// The filter-bank front end of the split embedding model.
#include <algorithm>

#include "model_output.hpp"
#include "voxseg/inference/embedding.hpp"

namespace voxseg::inference::embedding {

// Turns one window of audio into a frames x bins matrix, cutting longer input and padding shorter
// input with zeros. The session check has to come first, because the buffer is empty without that
// session.
onnxrt::Result<Array2> EmbeddingModel::chunk_fbank(std::span<const float> samples) {
    if (!sessions_.fbank) return std::unexpected(step_error("missing split fbank session"));
    auto& buffer = scratch_.fbank_waveform;
    const auto n = std::min(samples.size(), WINDOW_SAMPLES);
    std::copy_n(samples.begin(), n, buffer.begin());
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(n), buffer.end(), 0.0f);
    const onnxrt::Input in{"waveform", buffer, {1, 1, static_cast<std::int64_t>(WINDOW_SAMPLES)}};
    auto out = sessions_.fbank->run_first({&in, 1});
    if (!out) return std::unexpected(out.error());
    constexpr std::string_view label = "chunk fbank output";
    // The matrix size is read from the model's output shape, so both dimensions must be present
    // and not negative before they are used. The leading dimension is not looked at.
    const auto frames = dim(out->shape, 1), bins = dim(out->shape, 2);
    if (out->shape.size() < 3 || !frames || !bins) return std::unexpected(invalid_shape(label, dims_text(out->shape)));
    auto a = array_from(std::move(out->values), *frames, *bins);
    if (!a) return std::unexpected(invalid_shape(label, a.error()));
    return std::move(*a);
}

}  // namespace voxseg::inference::embedding
