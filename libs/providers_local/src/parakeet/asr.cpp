/*
 * Turns audio samples into timed words with the Parakeet networks. The samples pass through the
 * preprocessor, the encoder and the joint encoder projection; tdt_greedy_decode then walks the
 * projected frames and picks the best token and its duration at each step. tokens_to_words glues
 * the tokens into words, and words_to_timed trims them and converts seconds to milliseconds. An
 * error from a network ends the chain and is returned as it is.
 */
#include "providers_local/parakeet/asr.hpp"

#include <cmath>
#include <limits>

#include "logging/log.hpp"
#include "text/unicode.hpp"

namespace providers_local::parakeet::asr {
namespace {

constexpr std::string_view kTarget = "providers_local::parakeet::asr";
constexpr std::string_view kMarker = "\xE2\x96\x81";  // U+2581, the word-start marker

struct Best {
    std::size_t index = 0;
    float score = -std::numeric_limits<float>::infinity();
};
// The first of equal maxima; a NaN is never chosen.
Best argmax(std::span<const float> v) {
    // Index 0 is also the answer for an empty span; the decoder then reads a missing duration part
    // as duration 0.
    Best b;
    for (std::size_t i = 0; i < v.size(); ++i)
        if (v[i] > b.score) b = {i, v[i]};
    return b;
}

// Casting a double outside the range of int64 is undefined, so such values are clamped first and
// NaN becomes 0. The rest is cut toward zero: 1.2345 s gives 1234.
std::int64_t to_ms(float seconds) {
    const double ms = static_cast<double>(seconds) * 1000.0;
    if (std::isnan(ms)) return 0;
    if (ms >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (ms <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ms);
}

}  // namespace

// The names in vocab are indexed by label, so it needs at least VOCAB_SIZE of them, with the blank
// last. Each outer pass runs the decoder network once and yields at most one token.
Result<std::vector<TimedToken>> tdt_greedy_decode(const model::StepRunner& steps, const std::vector<std::string>& vocab,
                                                  const Tensor& encoded, std::size_t frames) {
    std::vector<TimedToken> out;
    // Also protects the unsigned frames - 1 below, which would wrap around for 0.
    if (frames == 0) return out;
    const std::size_t blank = vocab.size() - 1;
    const std::size_t tokens = model::VOCAB_SIZE;
    const auto width = static_cast<std::size_t>(model::WIDTH);
    auto frame_at = [&](std::size_t t) -> Result<std::span<const float>> {
        // Each frame must be exactly one projection wide.
        if (encoded.shape.size() != 3 || encoded.shape[2] != model::WIDTH || (t + 1) * width > encoded.data.size())
            return std::unexpected(LocalAsrError::shape_error(ShapeErrorKind::IncompatibleShape));
        return std::span<const float>(encoded.data).subspan(t * width, width);
    };
    // time_index may run past the end; safe_time_index is the same position held at the last
    // frame. Decoding starts as if a blank had just been seen, with zeroed states.
    std::size_t time_index = 0, safe_time_index = 0, last_label = blank;
    Tensor state1{{2, 1, model::WIDTH}, std::vector<float>(2 * width, 0.0f)};
    Tensor state2 = state1;
    bool active = true;
    while (active) {
        auto dec = steps.run_decoder(last_label, state1, state2);
        if (!dec) return std::unexpected(dec.error());
        auto pred = steps.run_joint_pred(dec->output);
        if (!pred) return std::unexpected(pred.error());
        auto frame = frame_at(safe_time_index);
        if (!frame) return std::unexpected(frame.error());
        auto p = steps.run_joint_net(*frame, *pred);
        if (!p) return std::unexpected(p.error());
        const std::span<const float> logp(p->data);
        // The first VOCAB_SIZE scores rate the tokens, the rest rate the durations.
        auto best = argmax(logp.first(std::min(tokens, logp.size())));
        std::size_t label = best.index;
        if (logging::enabled(logging::Level::Trace))
            logging::trace(kTarget, "score: {}, label: {}, token: {}, safe_time_index: {}", best.score, label,
                           vocab[label], safe_time_index);
        // The index within the duration part is itself the number of frames to move on.
        std::size_t d = argmax(logp.subspan(std::min(tokens, logp.size()))).index;
        // At least one frame is consumed here whatever the label, so the outer loop is bound to
        // end.
        std::size_t skip = d == 0 ? 1 : d;
        std::size_t label_time = time_index;
        time_index += skip;
        safe_time_index = std::min(time_index, frames - 1);
        active = time_index < frames - 1;
        // A blank leaves the decoder network's result valid, so the search goes on over later
        // frames with the same pred and runs just the joint network again.
        while (label == blank && active) {
            auto f = frame_at(safe_time_index);
            if (!f) return std::unexpected(f.error());
            auto q = steps.run_joint_net(*f, *pred);
            if (!q) return std::unexpected(q.error());
            const std::span<const float> lq(q->data);
            best = argmax(lq.first(std::min(tokens, lq.size())));
            label = best.index;
            if (logging::enabled(logging::Level::Trace))
                logging::trace(kTarget, "advance score: {}, label: {}, token: {}", best.score, label, vocab[label]);
            d = argmax(lq.subspan(std::min(tokens, lq.size()))).index;
            // A blank has to move, but a token may have duration 0. If one is found at frame 2
            // that way, time_index stays 2 and the next outer pass reads frame 2 again, then moves
            // on by at least 1.
            skip = d != 0 ? d : (label == blank ? 1 : 0);
            // Taken before the advance, so the token is dated by the frame it was found in.
            label_time = time_index;
            time_index += skip;
            safe_time_index = std::min(time_index, frames - 1);
            active = time_index < frames - 1;
        }
        // The inner loop leaves with a blank when the frames have run out, and then the outer loop
        // ends too. States carried into another pass therefore belong to an emitted token.
        state1 = std::move(dec->state1);
        state2 = std::move(dec->state2);
        if (label != blank)
            out.push_back({vocab[label], static_cast<std::int32_t>(skip), static_cast<std::int32_t>(label_time)});
        last_label = label;
    }
    return out;
}

Result<std::vector<TimedToken>> tdt_greedy_decode(const ParakeetModel& model, const Tensor& encoded, std::size_t frames) {
    return tdt_greedy_decode(model, model.vocab(), encoded, frames);
}

Result<std::vector<TimedToken>> parakeet_transcribe(const ParakeetModel& model, std::span<const float> samples) {
    auto features = model.run_preprocessor(samples);
    if (!features) return std::unexpected(features.error());
    auto frames = model.run_encoder(*features);
    if (!frames) return std::unexpected(frames.error());
    // An encoder output without three dimensions counts as 0 frames, which decodes to an empty
    // result.
    const std::size_t t = frames->shape.size() == 3 ? static_cast<std::size_t>(frames->shape[1]) : 0;
    auto projected = model.run_joint_enc(*frames);
    if (!projected) return std::unexpected(projected.error());
    return tdt_greedy_decode(model, *projected, t);
}

// A token that starts with the marker opens a new word; others extend the current one. A marked
// "he" at frame 10 with duration 2 and "llo" at frame 12 with duration 1 give " hello", from frame
// 10 to 10 + 3 = 13. The end is the start plus the summed durations, so frames skipped between
// tokens are not counted.
std::vector<ParakeetWord> tokens_to_words(const std::vector<TimedToken>& tokens) {
    std::vector<ParakeetWord> words;
    std::string buffer;
    float start = 0.0f, sum = 0.0f;
    for (const auto& tok : tokens) {
        if (tok.text.starts_with(kMarker)) {
            // The finished word must be stored before start is overwritten below.
            if (!buffer.empty()) {
                words.push_back({buffer, start, sum + start});
                buffer.clear();
                sum = 0.0f;
            }
            for (std::size_t i = 0; i < tok.text.size();) {
                if (tok.text.compare(i, kMarker.size(), kMarker) == 0) {
                    buffer += ' ';
                    i += kMarker.size();
                } else {
                    buffer += tok.text[i++];
                }
            }
            start = static_cast<float>(tok.frame) * FRAME_SECONDS;
        } else {
            // Applies when the first token of all has no marker, so that its word still gets its
            // own start.
            if (buffer.empty()) start = static_cast<float>(tok.frame) * FRAME_SECONDS;
            buffer += tok.text;
        }
        sum += static_cast<float>(tok.duration) * FRAME_SECONDS;
    }
    if (!buffer.empty()) words.push_back({buffer, start, sum + start});
    return words;
}

// The trim removes the space that the marker turned into.
std::vector<streaming::TimedWord> words_to_timed(const std::vector<ParakeetWord>& words) {
    std::vector<streaming::TimedWord> out;
    out.reserve(words.size());
    for (const auto& w : words) out.push_back({std::string(text::trim_white_space(w.text)), to_ms(w.start), to_ms(w.end)});
    return out;
}

Result<std::vector<streaming::TimedWord>> transcribe_words(const ParakeetModel& model, std::span<const float> samples) {
    auto tokens = parakeet_transcribe(model, samples);
    if (!tokens) return std::unexpected(tokens.error());
    return words_to_timed(tokens_to_words(*tokens));
}

}  // namespace providers_local::parakeet::asr
