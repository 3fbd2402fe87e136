/*
 * Builds segmentation and speaker embedding graphs in which three fixed tones play the speakers,
 * and makes the audio to go with them. Cosine and sine convolutions measure each tone's energy;
 * segmentation turns the energies into class scores, while the embedding path averages them under
 * a mask and mixes fixed directions by the result. Kernels and audio share the tone frequencies
 * and amplitude, so a full tone measures about 1 in both paths. The helpers append to a
 * GraphBuilder and pass tensor names along.
 */
#include "testing/onnx/voxseg_models.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "testing/onnx/graph_builder.hpp"

namespace testing_support::onnx::voxseg {
namespace {

// Ten seconds at 16 kHz.
constexpr std::int64_t WINDOW = 160000;
// Frames follow from the others: (160000 - 991) / 270 + 1 = 589, rounded down. They have to change
// together.
constexpr std::int64_t SEG_KERNEL = 991, SEG_STRIDE = 270, SEG_FRAMES = 589, CLASSES = 7;
// Likewise (160000 - 400) / 160 + 1 = 998, rounded down.
constexpr std::int64_t FB_KERNEL = 400, FB_STRIDE = 160, FB_FRAMES = 998, FB_BINS = 80;
constexpr double SAMPLE_RATE = 16000.0;

using Ints = std::vector<std::int64_t>;

// Hann-windowed cosine and sine kernels for each tone, scaled so that a tone of TONE_AMPLITUDE gives
// a squared magnitude of 1: [6, 1, kernel].
std::vector<float> quadrature_kernels(std::int64_t kernel) {
    std::vector<double> w(static_cast<std::size_t>(kernel));
    double sum = 0;
    for (std::int64_t n = 0; n < kernel; ++n) {
        // The half-sample shift makes the window symmetric about the kernel's middle.
        w[static_cast<std::size_t>(n)] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (n + 0.5) / kernel);
        sum += w[static_cast<std::size_t>(n)];
    }
    // A matching tone correlates to about amplitude times window sum over 2, so dividing by that
    // gives magnitude 1.
    const double scale = 1.0 / (TONE_AMPLITUDE * sum / 2.0);
    std::vector<float> k(static_cast<std::size_t>(6 * kernel));
    for (int t = 0; t < 3; ++t)
        for (std::int64_t n = 0; n < kernel; ++n) {
            const double phase = 2 * std::numbers::pi * TONES_HZ[static_cast<std::size_t>(t)] * n / SAMPLE_RATE;
            const double wn = w[static_cast<std::size_t>(n)] * scale;
            // Rows alternate cosine and sine: tone t has rows 2t and 2t + 1. The sum of their
            // squares does not depend on the tone's phase, so a turn may start anywhere.
            k[static_cast<std::size_t>((2 * t) * kernel + n)] = static_cast<float>(wn * std::cos(phase));
            k[static_cast<std::size_t>((2 * t + 1) * kernel + n)] = static_cast<float>(wn * std::sin(phase));
        }
    return k;
}

// [B, 1, 160000] -> per-tone energy [B, 3, frames] (segmentation grid).
std::string tone_energy(GraphBuilder& g, const std::string& wave) {
    const auto k = g.initializer("seg_kernels", {6, 1, SEG_KERNEL}, quadrature_kernels(SEG_KERNEL));
    const auto conv = g.node("Conv", {wave, k}, {{"kernel_shape", Ints{SEG_KERNEL}}, {"strides", Ints{SEG_STRIDE}}});
    const auto sq = g.node("Mul", {conv, conv});
    std::vector<float> pairs(3 * 6, 0.0f);
    // Row t adds channels 2t and 2t + 1, the squared cosine and sine parts. For t = 1 these are
    // entries 8 and 9 of the flat array.
    for (int t = 0; t < 3; ++t) pairs[static_cast<std::size_t>(t * 6 + 2 * t)] = pairs[static_cast<std::size_t>(t * 6 + 2 * t + 1)] = 1.0f;
    const auto p = g.initializer("seg_pairs", {3, 6, 1}, pairs);
    return g.node("Conv", {sq, p}, {{"kernel_shape", Ints{1}}});
}

// Scores per class: silence 0.5, a single tone its energy, a pair the two energies minus 0.9, so
// silence scores class 0 strictly highest and a lone tone its own class.
std::string powerset_scores(GraphBuilder& g, const std::string& energy) {
    // MatMul works on the last axis, so the tones have to move there: [B, 3, 589] to [B, 589, 3].
    const auto t = g.node("Transpose", {energy}, {{"perm", Ints{0, 2, 1}}});
    std::vector<float> w(3 * CLASSES, 0.0f);
    // Classes 1 to 3 are the single tones, 4 to 6 the pairs 0+1, 0+2 and 1+2. Class 0 gets no
    // weight and lives on its bias.
    auto set = [&](int speaker, int cls) { w[static_cast<std::size_t>(speaker * CLASSES + cls)] = 1.0f; };
    set(0, 1), set(1, 2), set(2, 3), set(0, 4), set(1, 4), set(0, 5), set(2, 5), set(1, 6), set(2, 6);
    const auto m = g.node("MatMul", {t, g.initializer("class_weights", {3, CLASSES}, w)});
    // Tone 0 alone scores 0.5 for silence, 1 for class 1 and 0.1 for class 4. With tone 1 added,
    // class 4 reaches 1.1 and beats the two singles at 1.
    return g.node("Add", {m, g.initializer("class_bias", {CLASSES}, {0.5f, 0, 0, 0, -0.9f, -0.9f, -0.9f})});
}

// [B, 1, 160000] -> [B, 998, 80]: squared quadrature components of the tones in bins 0..5.
std::string fbank(GraphBuilder& g, const std::string& wave) {
    const auto k = g.initializer("fb_kernels", {6, 1, FB_KERNEL}, quadrature_kernels(FB_KERNEL));
    const auto conv = g.node("Conv", {wave, k}, {{"kernel_shape", Ints{FB_KERNEL}}, {"strides", Ints{FB_STRIDE}}});
    const auto sq = g.node("Mul", {conv, conv});
    // Pads lists the starts of the three axes, then their ends, so the fifth value appends 74 zero
    // bins to the 6 channels.
    const auto padded = g.node("Pad", {sq, g.initializer_i64("fb_pads", {6}, {0, 0, 0, 0, FB_BINS - 6, 0})});
    return g.node("Transpose", {padded}, {{"perm", Ints{0, 2, 1}}});
}

// Each mask frame reads the filter-bank frame nearest to its centre: [589, 998].
std::vector<float> frame_map() {
    std::vector<float> r(static_cast<std::size_t>(SEG_FRAMES * FB_FRAMES), 0.0f);
    for (std::int64_t j = 0; j < SEG_FRAMES; ++j) {
        const double centre = static_cast<double>(j * SEG_STRIDE) + (SEG_KERNEL - 1) / 2.0;
        // Distance between the two kernels' centres in filter-bank steps: mask frame 0 is centred
        // at 495, and (495 - 199.5) / 160 = 1.85 gives frame 2. The last one gives 994. The clamp
        // keeps the index within its row if the constants change.
        auto i = static_cast<std::int64_t>(std::lround((centre - (FB_KERNEL - 1) / 2.0) / FB_STRIDE));
        i = std::clamp<std::int64_t>(i, 0, FB_FRAMES - 1);
        r[static_cast<std::size_t>(j * FB_FRAMES + i)] = 1.0f;
    }
    return r;
}

// The three tone directions stacked row by row, so row k is weighted by the energy of tone k.
std::vector<float> directions() {
    std::vector<float> d;
    for (int k = 0; k < 3; ++k) {
        const auto row = tone_direction(k);
        d.insert(d.end(), row.begin(), row.end());
    }
    return d;
}

// fbank [B, 998, 80] and masks [M, 589] (M = rows_per_item x B) -> [M, 256]: the mask-weighted mean
// tone energies times the tone directions.
std::string tail(GraphBuilder& g, const std::string& features, const std::string& masks, std::int64_t rows_per_item) {
    std::vector<float> pairs(FB_BINS * 3, 0.0f);
    // Bins 2t and 2t + 1 feed column t, undoing the layout of fbank(). The other bins have zero
    // weight.
    for (int t = 0; t < 3; ++t) pairs[static_cast<std::size_t>((2 * t) * 3 + t)] = pairs[static_cast<std::size_t>((2 * t + 1) * 3 + t)] = 1.0f;
    const auto energy = g.node("MatMul", {features, g.initializer("tail_pairs", {FB_BINS, 3}, pairs)});
    // Groups the masks by batch item, [B, rows_per_item, 589], so that the batched products pair a
    // mask with the features of its own item. Masks of one item must therefore be adjacent.
    const auto grouped = g.node("Reshape", {masks, g.initializer_i64("mask_shape", {3}, {-1, rows_per_item, SEG_FRAMES})});
    const auto mapped = g.node("MatMul", {grouped, g.initializer("frame_map", {SEG_FRAMES, FB_FRAMES}, frame_map())});
    // Sums mask times energy over the frames: [B, rows, 998] by [B, 998, 3] gives [B, rows, 3].
    const auto weighted = g.node("MatMul", {mapped, energy});
    const auto flat = g.node("Reshape", {weighted, g.initializer_i64("flat_shape", {2}, {-1, 3})});
    // Each mask frame maps to exactly one filter-bank frame, so the mask's own sum equals the
    // total weight used above and the quotient is a true mean.
    const auto total = g.node("ReduceSum", {masks, g.initializer_i64("mask_axes", {1}, {1})}, {{"keepdims", std::int64_t{1}}});
    // An all-zero mask then gives a zero embedding instead of 0 / 0.
    const auto safe = g.node("Add", {total, g.initializer("eps", {1}, {1e-6f})});
    const auto mean = g.node("Div", {flat, safe});
    return g.node("MatMul", {mean, g.initializer("directions", {3, EMBEDDING_DIM}, directions())});
}

// Gives the result its public name through a last node, since inner tensors carry generated names.
// When doubled, the result is repeated along the batch axis and the declared first size doubles
// with it, [1, 589, 7] to [2, 589, 7].
void finish(GraphBuilder& g, const std::string& result, const std::string& name, const Shape& shape, bool doubled) {
    if (!doubled) {
        g.node("Identity", {result}, {}, name);
        g.output(name, shape);
        return;
    }
    g.node("Concat", {result, result}, {{"axis", std::int64_t{0}}}, name);
    Shape twice = shape;
    twice[0] *= 2;
    g.output(name, twice);
}

}  // namespace

// A fixed unit vector per tone, computed from sines without a random generator, so repeated calls
// agree and the graph's rows can be recomputed outside it.
std::vector<float> tone_direction(int k) {
    std::vector<float> d(EMBEDDING_DIM);
    double norm = 0;
    for (int i = 0; i < EMBEDDING_DIM; ++i) {
        const double v = std::sin(12.9898 * (i + 1) * (k + 1) + 78.233 * (k + 1));
        d[static_cast<std::size_t>(i)] = static_cast<float>(v);
        norm += v * v;
    }
    // norm is the squared length up to here, hence the root.
    for (auto& v : d) v = static_cast<float>(v / std::sqrt(norm));
    return d;
}

std::expected<void, std::string> write_model(const std::filesystem::path& file, const ModelSpec& spec) {
    // Written as a fixed size into the input and output shapes, not as a symbol.
    const std::int64_t b = spec.batch;
    GraphBuilder g(file.stem().string());
    switch (spec.net) {
        case Net::Segmentation:
            g.input("input", {b, 1, WINDOW});
            finish(g, powerset_scores(g, tone_energy(g, "input")), "scores", {b, SEG_FRAMES, CLASSES}, spec.doubled_output);
            break;
        case Net::Whole:
            g.input("waveform", {b, 1, WINDOW});
            g.input("weights", {b, SEG_FRAMES});
            finish(g, tail(g, fbank(g, "waveform"), "weights", 1), "output", {b, EMBEDDING_DIM}, spec.doubled_output);
            break;
        case Net::Fbank:
            g.input("waveform", {b, 1, WINDOW});
            finish(g, fbank(g, "waveform"), "fbank", {b, FB_FRAMES, FB_BINS}, spec.doubled_output);
            break;
        case Net::Tail:
            g.input("fbank", {b, FB_FRAMES, FB_BINS});
            g.input("weights", {b, SEG_FRAMES});
            finish(g, tail(g, "fbank", "weights", 1), "output", {b, EMBEDDING_DIM}, spec.doubled_output);
            break;
        case Net::MultiMask:
            g.input("fbank", {b, FB_FRAMES, FB_BINS});
            // Three masks per batch item, so masks and embeddings have 3 * b rows while the
            // features have b.
            g.input("masks", {3 * b, SEG_FRAMES});
            finish(g, tail(g, "fbank", "masks", 3), "output", {3 * b, EMBEDDING_DIM}, spec.doubled_output);
            break;
    }
    return g.write(file);
}

std::expected<std::vector<std::string>, std::string> write_models(const std::filesystem::path& dir,
                                                                  const std::vector<std::string>& extras) {
    std::vector<std::pair<std::string, ModelSpec>> files{
        {"segmentation-3.0.onnx", {Net::Segmentation, 1}},
        {"wespeaker-voxceleb-resnet34.onnx", {Net::Whole, 1}},
    };
    // Extras are resolved before anything is written, so an unknown one fails without leaving
    // files. A repeated extra is written and listed twice.
    for (const auto& e : extras) {
        if (e == "b32")
            files.push_back({"segmentation-3.0-b32.onnx", {Net::Segmentation, 32}});
        else if (e == "b64")
            files.push_back({"wespeaker-voxceleb-resnet34-b64.onnx", {Net::Whole, 64}});
        else if (e == "split") {
            files.push_back({"wespeaker-fbank.onnx", {Net::Fbank, 1}});
            files.push_back({"wespeaker-voxceleb-resnet34-tail.onnx", {Net::Tail, 1}});
        } else if (e == "tail-b3")
            files.push_back({"wespeaker-voxceleb-resnet34-tail-b3.onnx", {Net::Tail, 3}});
        else if (e == "tail-b64")
            files.push_back({"wespeaker-voxceleb-resnet34-tail-b64.onnx", {Net::Tail, 64}});
        else if (e == "multimask")
            files.push_back({"wespeaker-multimask-tail.onnx", {Net::MultiMask, 1}});
        else if (e == "multimask-b64")
            files.push_back({"wespeaker-multimask-tail-b64.onnx", {Net::MultiMask, 32}});
        else
            return std::unexpected("unknown test model: " + e);
    }
    std::vector<std::string> names;
    // Names come back in writing order, the two standard models first. The first failure ends the
    // run and keeps the files already written.
    for (const auto& [name, spec] : files) {
        if (auto r = write_model(dir / name, spec); !r) return std::unexpected(r.error());
        names.push_back(name);
    }
    return names;
}

// Adds to what is there, so overlapping calls mix speakers. The end is exclusive and cut at the
// buffer's length. The phase counts from sample 0 of the buffer, so adjacent ranges of one tone
// join without a jump.
void add_tone(std::vector<float>& samples, int k, std::size_t begin, std::size_t end) {
    const double f = TONES_HZ[static_cast<std::size_t>(k)];
    for (std::size_t n = begin; n < end && n < samples.size(); ++n)
        samples[n] += static_cast<float>(TONE_AMPLITUDE * std::sin(2 * std::numbers::pi * f * static_cast<double>(n) / SAMPLE_RATE));
}

std::vector<float> tone_turns(double seconds, double turn_seconds) {
    const auto total = static_cast<std::size_t>(seconds * SAMPLE_RATE);
    // Has to come to at least one sample, because the loop below advances by it.
    const auto turn = static_cast<std::size_t>(turn_seconds * SAMPLE_RATE);
    std::vector<float> samples(total, 0.0f);
    // The tones take turns in the order 0, 1, 2. Ten seconds with turns of four give tone 0 until
    // 4 s, tone 1 until 8 s and tone 2 for the rest, where add_tone() cuts the last turn short.
    for (std::size_t start = 0, i = 0; start < total; start += turn, ++i) add_tone(samples, static_cast<int>(i % 3), start, start + turn);
    return samples;
}

}  // namespace testing_support::onnx::voxseg
