/*
 * Writes a small stand-alone set of speech recognition graphs with seeded random weights, a token
 * list and a description file into one directory. Audio goes through the preprocessor to features,
 * then the encoder; the decoder turns the last token and its states into a vector; two projections
 * bring both sides to a common width for the joint network, which scores the tokens. One seed runs
 * through all the graph builders in turn, so their order decides the weights.
 */
#include "testing/onnx/parakeet_models.hpp"

#include <algorithm>

#include "syncsafe/syncsafe.hpp"
#include "testing/onnx/graph_builder.hpp"

namespace testing_support::onnx::parakeet {
namespace {

// Shared width of the embedding, the decoder states and both projections, so that the joint
// network can take either side.
constexpr std::int64_t kWidth = 640;
// Zero-based, so there are 1025 pieces, as many as the decoder's embedding has rows.
constexpr std::size_t kBlank = 1024;  // the last piece of tokens.txt

// Linear congruential generator in plain integer arithmetic, so that a seed gives the same weights
// with any standard library. The upper 32 bits, read as signed and divided by 2^31, give values
// from -scale to scale. The seed is updated for the caller, so the next tensor gets other numbers.
std::vector<float> random(std::size_t n, float scale, std::uint32_t& seed) {
    std::vector<float> v(n);
    std::uint64_t s = seed;
    for (auto& x : v) {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        x = scale * static_cast<float>(static_cast<std::int32_t>(s >> 32)) / 2147483648.0f;
    }
    seed = static_cast<std::uint32_t>(s >> 17);
    return v;
}

std::size_t sz(std::int64_t v) { return static_cast<std::size_t>(v); }

// 10 ms of samples per feature frame through one strided convolution.
GraphBuilder preprocessor(const ParakeetSpec& p, std::uint32_t& seed) {
    // Kernel and stride are both 160, so frames do not overlap: 1600 samples give 10 frames. The
    // Reshape adds the channel axis that Conv expects, [1, n] to [1, 1, n].
    GraphBuilder g("nemo128");
    g.input("waveforms", {1, -1});
    g.input("waveforms_lens", {1}, Element::Int64);
    const auto shape = g.initializer_i64("wave_shape", {3}, {1, 1, -1});
    const auto x = g.node("Reshape", {"waveforms", shape});
    const auto w = g.initializer("frame_w", {p.features, 1, 160}, random(sz(p.features) * 160, 0.5f, seed));
    g.node("Conv", {x, w}, {{"kernel_shape", std::vector<std::int64_t>{160}}, {"strides", std::vector<std::int64_t>{160}}},
           "features");
    g.node("Identity", {"waveforms_lens"}, {}, "features_lens");
    g.output("features", {1, p.features, -1});
    g.output("features_lens", {1}, Element::Int64);
    return g;
}

// 8 feature frames per encoder frame (80 ms).
GraphBuilder encoder(const ParakeetSpec& p, std::uint32_t& seed) {
    GraphBuilder g("encoder");
    g.input("audio_signal", {1, p.features, -1});
    g.input("length", {1}, Element::Int64);
    // Speech at an ordinary level nearly saturates the Tanh; silence stays at zero.
    const auto w = g.initializer("enc_w", {p.encoder_dim, p.features, 8},
                                 random(sz(p.encoder_dim * p.features * 8), 20.0f / static_cast<float>(p.features), seed));
    // Without padding, a rest of fewer than 8 frames is dropped: 100 frames give 12 outputs. There
    // is no bias, which is what keeps zero input at zero.
    const auto c = g.node("Conv", {"audio_signal", w},
                          {{"kernel_shape", std::vector<std::int64_t>{8}}, {"strides", std::vector<std::int64_t>{8}}});
    g.node("Tanh", {c}, {}, "outputs");
    g.node("Identity", {"length"}, {}, "encoded_lengths");
    g.output("outputs", {1, p.encoder_dim, -1});
    g.output("encoded_lengths", {1}, Element::Int64);
    return g;
}

// A one-step recurrence: the token's embedding plus the sum of both state layers, squashed by
// Tanh. The result is the output and also the source of the next states, so earlier tokens keep
// influencing later steps.
GraphBuilder decoder(const ParakeetSpec& p, std::uint32_t& seed) {
    GraphBuilder g("decoder");
    g.input("targets", {1, 1}, Element::Int32);
    g.input("target_length", {1}, Element::Int32);
    g.input("states.1", {2, 1, kWidth});
    g.input("onnx::Slice_3", {2, 1, kWidth});
    const auto emb = g.initializer("embedding", {1025, kWidth}, random(1025 * sz(kWidth), 1.0f, seed));
    const auto e = g.node("Gather", {emb, "targets"});  // [1, 1, 640]
    const auto axes = g.initializer_i64("axes0", {1}, {0});
    // Sums the two layers, [2, 1, 640] to [1, 1, 640], to match the embedding's shape.
    const auto s = g.node("ReduceSum", {"states.1", axes}, {{"keepdims", std::int64_t{1}}});
    const auto y = g.node("Tanh", {g.node("Add", {e, s})});
    g.node("Transpose", {y}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}}, "outputs");
    const auto half = g.initializer("half", {1}, {0.5f});
    // Stacks y and half of y back to [2, 1, 640]. The next step's sum is then 1.5 y, and the two
    // layers differ.
    g.node("Concat", {y, g.node("Mul", {y, half})}, {{"axis", std::int64_t{0}}}, "states");
    // The second state adds up the first one over the steps. Its output name depends on the spec,
    // and the g.output call below has to choose the same one.
    g.node("Add", {"onnx::Slice_3", "states"}, {}, p.decoder_162 ? "162" : "163");
    g.node("Identity", {"target_length"}, {}, "target_length_out");
    g.output("outputs", {1, kWidth, 1});
    g.output("states", {2, 1, kWidth});
    g.output(p.decoder_162 ? "162" : "163", {2, 1, kWidth});
    g.output("target_length_out", {1}, Element::Int32);
    return g;
}

// A single matrix product over the last axis, so the last size of in_shape must equal rows and
// that of out_shape must be kWidth.
GraphBuilder projection(const std::string& name, const std::string& in, const std::string& out, std::int64_t rows,
                        const Shape& in_shape, const Shape& out_shape, float scale, std::uint32_t& seed) {
    GraphBuilder g(name);
    g.input(in, in_shape);
    const auto w = g.initializer(name + "_w", {rows, kWidth}, random(sz(rows * kWidth), scale, seed));
    g.node("MatMul", {in, w}, {}, out);
    g.output(out, out_shape);
    return g;
}

GraphBuilder joint_net(const ParakeetSpec& p, std::uint32_t& seed) {
    GraphBuilder g("joint_net");
    g.input("input.1", {1, 1, 1, kWidth});
    const auto r = g.node("Relu", {"input.1"});
    const auto w = g.initializer("joint_w", {kWidth, p.joint_width}, random(sz(kWidth * p.joint_width), 0.2f, seed));
    // Silence leaves the encoder's share at zero; the blank then wins, so no words come out of it.
    auto bias = random(sz(p.joint_width), 0.5f, seed);
    // With zero input the scores are the biases alone: others lie within -0.5 to 0.5, the blank
    // within 1.5 to 2.5. A joint_width of 1024 or less has no such entry, hence the guard.
    if (sz(p.joint_width) > kBlank) bias[kBlank] += 2.0f;
    const auto b = g.initializer("joint_b", {p.joint_width}, std::move(bias));
    g.node("Add", {g.node("MatMul", {r, w}), b}, {}, "6");
    g.output("6", {1, 1, 1, p.joint_width});
    return g;
}

}  // namespace

// One line per piece, "text id", with ids in order from 0. Every third piece carries a marker in
// front. Id 28 gives "ce", from letters 28 % 26 = 2 and 28 / 7 = 4. Texts can repeat, as ids 1 and
// 547 both read "ba", so only the id identifies a piece.
std::string tokens_text() {
    std::string out;
    const char* letters = "abcdefghijklmnopqrstuvwxyz";
    for (int i = 0; i < 1025; ++i) {
        std::string piece;
        if (i == 1024)
            piece = "<blk>";
        else if (i % 3 == 0)
            piece = std::string("\xE2\x96\x81") + letters[i % 26] + letters[(i / 26) % 26];
        else
            piece = std::string(1, letters[i % 26]) + letters[(i / 7) % 26];
        out += piece + " " + std::to_string(i) + "\n";
    }
    return out;
}

std::expected<void, std::string> write_parakeet_model(const std::filesystem::path& dir, const ParakeetSpec& p,
                                                      const std::vector<std::string>& leave_out) {
    std::error_code ec;
    // An existing directory is no error.
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected("create " + dir.string() + ": " + ec.message());
    auto skip = [&](const std::string& f) { return std::find(leave_out.begin(), leave_out.end(), f) != leave_out.end(); };
    // A copy, since the builders advance it.
    std::uint32_t seed = p.seed;
    // Braced initializers run from left to right, which fixes the order in which the seed is used.
    // All graphs are built even if some are left out, so leaving one out does not change the
    // weights of the others. A new graph placed before the end would.
    const std::pair<std::string, GraphBuilder> graphs[] = {
        {"encoder.int8.onnx", encoder(p, seed)},
        {"decoder.int8.onnx", decoder(p, seed)},
        // The audio's share outweighs the decoder's, so what is said decides the words.
        {"joint.pred.int8.onnx",
         projection("joint_pred", "onnx::MatMul_0", "5", kWidth, {1, 1, kWidth}, {1, 1, kWidth}, 1.0f / static_cast<float>(kWidth), seed)},
        {"joint.enc.int8.onnx", projection("joint_enc", "input", "output", p.encoder_dim, {1, -1, p.encoder_dim}, {1, -1, kWidth}, 1.0f, seed)},
        {"joint.joint_net.int8.onnx", joint_net(p, seed)},
        {"nemo128.onnx", preprocessor(p, seed)},
    };
    // The first failure ends the run, and files written before it stay.
    for (const auto& [file, g] : graphs)
        if (!skip(file))
            if (auto r = g.write(dir / file); !r) return r;
    if (!skip("tokens.txt"))
        if (auto r = syncsafe::write_atomic(dir / "tokens.txt", tokens_text()); !r) return std::unexpected(r.error().message());
    if (!skip("model_desc.json"))
        if (auto r = syncsafe::write_atomic(dir / "model_desc.json", std::string(R"({"model":"generated test model"})")); !r)
            return std::unexpected(r.error().message());
    return {};
}

}  // namespace testing_support::onnx::parakeet
