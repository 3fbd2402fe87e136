#include "testing/onnx/voiceprint_model.hpp"

#include <random>
#include <vector>

#include "testing/onnx/graph_builder.hpp"

namespace testing_support::onnx::voiceprint {

using Ints = std::vector<std::int64_t>;

std::expected<void, std::string> write_model(const std::filesystem::path& file, const ModelSpec& spec) {
    constexpr std::int64_t BINS = 80;
    GraphBuilder g("voiceprint");
    g.input(spec.input_name, {1, -1, BINS});
    // The features arrive mean-free per bin, so the L2 norm over the frames is each bin's spread.
    const auto spread = g.node("ReduceL2", {spec.input_name}, {{"axes", Ints{1}}, {"keepdims", std::int64_t{0}}});
    // Less the mean over the bins: what stands out is which bins move, not how loud the audio is.
    const auto common = g.node("ReduceMean", {spread}, {{"axes", Ints{1}}, {"keepdims", std::int64_t{1}}});
    const auto centred = g.node("Sub", {spread, common});
    // Fixed pseudo-random directions (the engine's raw output is the same everywhere).
    const std::int64_t outs = spec.rows * spec.width;
    std::vector<float> w(static_cast<std::size_t>(BINS * outs));
    std::mt19937 gen(20240517);
    for (auto& v : w) v = static_cast<float>(gen()) / 4294967296.0f - 0.5f;
    const auto projected = g.node("MatMul", {centred, g.initializer("projection", {BINS, outs}, w)});
    g.node("Reshape", {projected, g.initializer_i64("out_shape", {2}, {spec.rows, spec.width})},
           {{"allowzero", std::int64_t{1}}}, "embedding");
    g.output("embedding", {spec.rows, spec.width});
    return g.write(file);
}

}  // namespace testing_support::onnx::voiceprint
