/*
 * Loads a six-graph ONNX speech model with its vocabulary and wraps each graph in a call that
 * takes and returns plain tensors. Loading either yields a complete model or an error; the run
 * methods are const and keep nothing between calls, so decoder state is passed in and handed back
 * by the caller. Graph inputs and outputs are bound by name, and a missing output is reported as a
 * mismatch. Some results have their last two axes swapped on the way out, and the joint scores
 * leave as log probabilities.
 */
#include "providers_local/parakeet/model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "logging/log.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace providers_local::parakeet::model {
namespace {

constexpr std::string_view kTarget = "providers_local::parakeet::model";
// These values index sessions_, which is filled in the order of PARAKEET_FILE_NAMES, so both
// orders must change together. session_options switches on the same numbers.
enum SessionIndex { Encoder, Decoder, JointPred, JointEnc, JointNet, Preprocessor };

// The first whitespace-separated field of a line.
std::string_view first_field(std::string_view line) {
    // After trimming, index 0 cannot be white space, so an empty result means the line was blank.
    // A line "the 5" gives "the".
    const std::string_view t = text::trim_white_space(line);
    for (std::size_t i = 0; i < t.size();) {
        const auto c = text::decode_at(t, i);
        if (c.valid && text::is_white_space(c.value)) return t.substr(0, i);
        i += c.length;
    }
    return t;
}

// Looks the output up by name, then runs the session for it alone.
Result<onnxrt::Output> run_named(const onnxrt::Session& s, std::span<const onnxrt::Input> inputs, const std::string& name) {
    const auto& names = s.output_names();
    // Checked before the run so that a wrong model file is reported as a mismatch naming the
    // output, not as a runtime error.
    if (std::find(names.begin(), names.end(), name) == names.end())
        return std::unexpected(LocalAsrError::mismatch(fmt::format("graph output {} not found", name)));
    const std::string wanted[] = {name};
    auto out = s.run(inputs, wanted);
    if (!out) return std::unexpected(LocalAsrError::ort(out.error()));
    return std::move(out->front());
}

// Swaps the last two axes of a rank-3 array.
Tensor swap_last(const onnxrt::Output& o) {
    Tensor t;
    // Arrays of another rank pass through with shape and values unchanged.
    if (o.shape.size() != 3) return {o.shape, o.values};
    const auto a = static_cast<std::size_t>(o.shape[0]), b = static_cast<std::size_t>(o.shape[1]),
               c = static_cast<std::size_t>(o.shape[2]);
    t.shape = {o.shape[0], o.shape[2], o.shape[1]};
    t.data.resize(a * b * c);
    // For shape {1, 2, 3} the result is {1, 3, 2}: the element at j = 0, k = 2 is read from index
    // 2 and written to (0 * 3 + 2) * 2 + 0 = 4.
    for (std::size_t i = 0; i < a; ++i)
        for (std::size_t j = 0; j < b; ++j)
            for (std::size_t k = 0; k < c; ++k) t.data[(i * c + k) * b + j] = o.values[(i * b + j) * c + k];
    return t;
}

}  // namespace

onnxrt::SessionOptions session_options(std::size_t index, const ParakeetTune& tune) {
    onnxrt::SessionOptions o;
    o.optimization = onnxrt::GraphOptimization::Layout;
    o.cpu_mem_arena = false;
    switch (index) {
        case Encoder:
            o.parallel = true;
            // Raised to at least 1 because ONNX Runtime takes 0 as a request to pick the thread
            // count itself.
            o.intra_op_threads = static_cast<int>(std::max<std::uint32_t>(tune.encoder_threads, 1));
            o.inter_op_threads = 4;
            o.config_entries.emplace_back("session.intra_op.allow_spinning", tune.spin ? "1" : "0");
            break;
        case JointEnc:
            o.parallel = true;
            o.intra_op_threads = 4;
            o.inter_op_threads = 2;
            break;
        case Preprocessor:
            o.parallel = true;
            o.intra_op_threads = 4;
            o.inter_op_threads = 4;
            break;
        // Decoder, JointPred and JointNet land here and run sequentially on a single thread.
        default:
            o.parallel = false;
            o.intra_op_threads = 1;
            o.inter_op_threads = 1;
    }
    return o;
}

Result<std::vector<std::string>> load_vocabulary(const std::filesystem::path& dir) {
    std::ifstream in(dir / "tokens.txt", std::ios::binary);
    // A failed open need not set errno; the fallback keeps the message from reporting success.
    if (!in) return std::unexpected(LocalAsrError::io(std::strerror(errno ? errno : ENOENT)));
    std::vector<std::string> vocab;
    std::string line;
    std::size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Lines are read in binary mode, so a CRLF file still carries its carriage return here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!text::valid_utf8(line)) return std::unexpected(LocalAsrError::io("stream did not contain valid UTF-8"));
        const auto field = first_field(line);
        // A token's index is its row position, so a blank row is refused; skipping it would shift
        // each later token down by one.
        if (field.empty()) return std::unexpected(LocalAsrError::mismatch(fmt::format("tokens.txt line {} is empty", number)));
        vocab.emplace_back(field);
    }
    // getline stops the loop at the end of the file and on a read error alike; only bad() tells
    // the second apart.
    if (in.bad()) return std::unexpected(LocalAsrError::io(std::strerror(errno)));
    if (vocab.size() != VOCAB_SIZE)
        return std::unexpected(
            LocalAsrError::mismatch(fmt::format("tokens.txt has {} rows, expected {}", vocab.size(), VOCAB_SIZE)));
    return vocab;
}

Result<std::vector<onnxrt::Session>> load_parakeet_sessions(const std::filesystem::path& dir, const ParakeetTune& tune) {
    std::vector<onnxrt::Session> sessions;
    // The first failure returns at once, and the sessions opened so far are released with the
    // vector.
    for (std::size_t i = 0; i < 6; ++i) {
        logging::info(kTarget, "parakeet: loading {}", PARAKEET_FILE_NAMES[i]);
        auto s = onnxrt::Session::open(dir / PARAKEET_FILE_NAMES[i], session_options(i, tune));
        if (!s) return std::unexpected(LocalAsrError::ort(s.error()));
        sessions.push_back(std::move(*s));
    }
    return sessions;
}

Result<ParakeetModel> ParakeetModel::load(const std::filesystem::path& dir, const ParakeetTune& tune) {
    // The small text file is checked first, so a bad vocabulary is found before six graphs are
    // opened.
    auto vocab = load_vocabulary(dir);
    if (!vocab) return std::unexpected(vocab.error());
    auto sessions = load_parakeet_sessions(dir, tune);
    if (!sessions) return std::unexpected(sessions.error());
    ParakeetModel m;
    m.vocab_ = std::move(*vocab);
    m.sessions_ = std::move(*sessions);
    return m;
}

Result<DecoderOutput> ParakeetModel::run_decoder(std::size_t label, const Tensor& state1, const Tensor& state2) const {
    const std::int32_t target[] = {static_cast<std::int32_t>(label)};
    const std::int32_t length[] = {1};
    const onnxrt::Input inputs[] = {
        {"targets", std::span<const std::int32_t>(target), {1, 1}},
        {"target_length", std::span<const std::int32_t>(length), {1}},
        {"states.1", std::span<const float>(state1.data), state1.shape},
        {"onnx::Slice_3", std::span<const float>(state2.data), state2.shape},
    };
    const auto& names = sessions_[Decoder].output_names();
    // Three outputs are needed from one run, so run_named, which fetches a single one, cannot
    // serve here.
    for (const char* want : {"outputs", "states", "162"})
        if (std::find(names.begin(), names.end(), want) == names.end())
            return std::unexpected(LocalAsrError::mismatch(fmt::format("graph output {} not found", want)));
    const std::string wanted[] = {"outputs", "states", "162"};
    auto out = sessions_[Decoder].run(inputs, wanted);
    if (!out) return std::unexpected(LocalAsrError::ort(out.error()));
    auto& o = *out;
    // The order follows wanted. Only the first output is swapped; the two state tensors keep the
    // layout the graph gave them.
    return DecoderOutput{swap_last(o[0]), {o[1].shape, std::move(o[1].values)}, {o[2].shape, std::move(o[2].values)}};
}

Result<Tensor> ParakeetModel::run_joint_pred(const Tensor& decoder_output) const {
    const onnxrt::Input inputs[] = {{"onnx::MatMul_0", std::span<const float>(decoder_output.data), decoder_output.shape}};
    auto out = run_named(sessions_[JointPred], inputs, "5");
    if (!out) return std::unexpected(out.error());
    return Tensor{out->shape, std::move(out->values)};
}

Result<Tensor> ParakeetModel::run_joint_net(std::span<const float> encoder_frame, const Tensor& prediction) const {
    // Both sides must hold exactly WIDTH values, since the loop below indexes them by the size of
    // sum.
    if (encoder_frame.size() != static_cast<std::size_t>(WIDTH) || prediction.data.size() != static_cast<std::size_t>(WIDTH))
        return std::unexpected(LocalAsrError::shape_error(ShapeErrorKind::IncompatibleShape));
    std::vector<float> sum(static_cast<std::size_t>(WIDTH));
    for (std::size_t i = 0; i < sum.size(); ++i) sum[i] = encoder_frame[i] + prediction.data[i];
    const onnxrt::Input inputs[] = {{"input.1", std::span<const float>(sum), {1, 1, 1, WIDTH}}};
    auto out = run_named(sessions_[JointNet], inputs, "6");
    if (!out) return std::unexpected(out.error());
    // The last axis must be wider than the vocabulary, so index VOCAB_SIZE exists as one more
    // class after the tokens. A result without a shape counts as width 0 and is refused too.
    const std::int64_t w = out->shape.empty() ? 0 : out->shape.back();
    if (w <= static_cast<std::int64_t>(VOCAB_SIZE))
        return std::unexpected(
            LocalAsrError::mismatch(fmt::format("joint logits width {}, expected > {}", w, VOCAB_SIZE)));
    return log_softmax({out->shape, std::move(out->values)});
}

Result<Tensor> ParakeetModel::run_preprocessor(std::span<const float> samples) const {
    const std::int64_t n[] = {static_cast<std::int64_t>(samples.size())};
    const onnxrt::Input inputs[] = {{"waveforms", samples, {1, n[0]}},
                                    {"waveforms_lens", std::span<const std::int64_t>(n), {1}}};
    auto out = run_named(sessions_[Preprocessor], inputs, "features");
    if (!out) return std::unexpected(out.error());
    return Tensor{out->shape, std::move(out->values)};
}

Result<Tensor> ParakeetModel::run_encoder(const Tensor& features) const {
    // The frame count is the third axis of the features as the preprocessor lays them out; any
    // other rank is passed on with length 0.
    const std::int64_t frames[] = {features.shape.size() == 3 ? features.shape[2] : 0};
    const onnxrt::Input inputs[] = {{"audio_signal", std::span<const float>(features.data), features.shape},
                                    {"length", std::span<const std::int64_t>(frames), {1}}};
    auto out = run_named(sessions_[Encoder], inputs, "outputs");
    if (!out) return std::unexpected(out.error());
    return swap_last(*out);
}

Result<Tensor> ParakeetModel::run_joint_enc(const Tensor& frames) const {
    const onnxrt::Input inputs[] = {{"input", std::span<const float>(frames.data), frames.shape}};
    auto out = run_named(sessions_[JointEnc], inputs, "output");
    if (!out) return std::unexpected(out.error());
    return Tensor{out->shape, std::move(out->values)};
}

// Normalises along the last axis. Subtracting the maximum of the whole tensor first keeps exp from
// overflowing: a row of 1000 and 1000 becomes 0 and 0, their exponentials sum to 2, and each value
// ends at -log 2, about -0.693.
Tensor log_softmax(Tensor x) {
    float m = -std::numeric_limits<float>::infinity();
    for (float v : x.data)
        if (v > m) m = v;  // a NaN never replaces the running maximum
    // Data without a shape is treated as one single row.
    const std::size_t w = x.shape.empty() ? x.data.size() : static_cast<std::size_t>(x.shape.back());
    // A zero width would leave the row loop below with a step of 0, so it could never advance.
    if (w == 0) return x;
    for (auto& v : x.data) v -= m;
    for (std::size_t row = 0; row + w <= x.data.size(); row += w) {
        float sum = 0.0f;
        for (std::size_t i = 0; i < w; ++i) sum += std::exp(x.data[row + i]);
        const float lse = std::log(sum);
        for (std::size_t i = 0; i < w; ++i) x.data[row + i] -= lse;
    }
    return x;
}

}  // namespace providers_local::parakeet::model
