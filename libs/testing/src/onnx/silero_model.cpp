/*
 * Writes a tiny voice detection graph whose score is the largest absolute sample of a 512-sample
 * window, so a test controls the result through loudness.
 */
#include "testing/onnx/silero_model.hpp"

#include <vector>

#include "testing/onnx/graph_builder.hpp"

namespace testing_support::onnx::silero {

using Ints = std::vector<std::int64_t>;

std::expected<void, std::string> write_model(const std::filesystem::path& file, const ModelSpec& spec) {
    GraphBuilder g("silero_vad");
    g.input("input", {1, 512});
    g.input("state", {2, 1, 128});
    g.input("sr", {}, Element::Int64);
    const auto magnitude = g.node("Abs", {"input"});
    g.node("ReduceMax", {magnitude}, {{"axes", Ints{1}}, {"keepdims", std::int64_t{1}}}, "output");
    g.output("output", {1, 1});
    // The rate takes part (times zero), so the graph reads every input the real one reads.
    const auto rate = g.node("Cast", {"sr"}, {{"to", std::int64_t{1}}});
    // A scalar zero, so adding it broadcasts over the state and leaves it unchanged.
    const auto nothing = g.node("Mul", {rate, g.initializer("zero", {}, {0.0f})});
    // Both branches return the same state; only the output's name differs.
    if (spec.with_state_output) {
        g.node("Add", {"state", nothing}, {}, "stateN");
        g.output("stateN", {2, 1, 128});
    } else {
        g.node("Add", {"state", nothing}, {}, "state_out");
        g.output("state_out", {2, 1, 128});
    }
    return g.write(file);
}

}  // namespace testing_support::onnx::silero
