/*
 * Turns chunk-wise activity and embeddings into labelled speaker segments. Overlapping chunks are
 * first averaged into a number of speakers per frame. Selected embeddings then drive the
 * clustering, whose labels tie each chunk's local speakers to global ones. The activity is rebuilt
 * per cluster on the common frame grid, cut down to the counted speakers, optionally smoothed, and
 * converted to segments.
 */
#include "voxseg/pipeline/post_inference.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "logging/log.hpp"
#include "voxseg/binarize.hpp"
#include "voxseg/pipeline/clustering.hpp"
#include "voxseg/reconstruct.hpp"

namespace voxseg::pipeline::post_inference {

// Rounds to nearest with ties to even: 1.5 and 2.5 both give 2, while 3.5 gives 4. Fractions
// within about a millionth of one half count as ties, so float error in an average does not decide
// the outcome. NaN and negative values give 0.
std::uint64_t round_count(float x) {
    if (std::isnan(x)) return 0;
    const float fl = std::floor(x);
    const float frac = x - fl;
    float r;
    if (frac < 0.499999f)
        r = fl;
    else if (frac > 0.500001f)
        r = std::ceil(x);
    else
        r = std::fmod(fl, 2.0f) == 0.0f ? fl : fl + 1.0f;
    if (!(r > 0.0f)) return 0;
    if (r >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(r);
}

// Averages, over the chunks covering a frame, how many speakers each one sees. Chunk sums of 1, 1
// and 2 give 1.33, so 1 speaker. Checking starts[c] before adding f also keeps the sum from
// wrapping.
std::vector<std::uint64_t> speaker_count(const Array3& seg, const std::vector<std::uint64_t>& starts, std::uint64_t num_frames) {
    std::vector<float> sum(static_cast<std::size_t>(num_frames), 0.0f), n(static_cast<std::size_t>(num_frames), 0.0f);
    const std::size_t chunks = std::min(seg.d0, starts.size());
    for (std::size_t c = 0; c < chunks; ++c)
        for (std::size_t f = 0; f < seg.d1 && starts[c] < num_frames; ++f) {
            const std::uint64_t g = starts[c] + f;
            if (g >= num_frames) break;
            float s = 0;
            for (std::size_t k = 0; k < seg.d2; ++k) s += seg.at(c, f, k);
            sum[static_cast<std::size_t>(g)] += s;
            n[static_cast<std::size_t>(g)] += 1.0f;
        }
    std::vector<std::uint64_t> count(static_cast<std::size_t>(num_frames), 0);
    // A frame that no chunk covers has n = 0 and keeps a count of 0, avoiding a division by zero.
    for (std::size_t g = 0; g < count.size(); ++g)
        if (n[g] != 0.0f) count[g] = round_count(sum[g] / n[g]);
    return count;
}

// Keeps an embedding only if its speaker talks alone for at least a fifth of the chunk: with 589
// frames the bound is 117.8, so 118 frames of full activity. Rows are appended in chunk, then
// speaker order.
Array2 training_set(const Array3& seg, const Array3& emb) {
    const std::size_t chunks = std::min(seg.d0, emb.d0), speakers = std::min(seg.d2, emb.d1), dim = emb.d2;
    const float bound = static_cast<float>(seg.d1) * 0.2f;
    Array2 train;
    train.cols = dim;
    std::vector<bool> clean(seg.d1);
    for (std::size_t c = 0; c < chunks; ++c) {
        for (std::size_t f = 0; f < seg.d1; ++f) {
            float s = 0;
            for (std::size_t k = 0; k < seg.d2; ++k) s += seg.at(c, f, k);
            clean[f] = std::fabs(s - 1.0f) < 1e-6f;
        }
        for (std::size_t s = 0; s < speakers; ++s) {
            float active = 0;
            for (std::size_t f = 0; f < seg.d1; ++f)
                if (clean[f]) active += seg.at(c, f, s);
            if (!(active >= bound)) continue;
            const auto row = emb.row(c, s);
            bool finite = true;
            for (float v : row) finite = finite && std::isfinite(v);
            if (!finite) continue;
            // The data grows by one row of dim values and rows by one, keeping the matrix shape
            // consistent.
            train.data.insert(train.data.end(), row.begin(), row.end());
            ++train.rows;
        }
    }
    return train;
}

DiarizationResult post_inference(InferenceOutput out, const RunOptions& o, const voxseg::clustering::plda::Plda& plda) {
    const auto start = std::chrono::steady_clock::now();
    DiarizationResult r;
    r.speaker_count = speaker_count(out.segmentations, out.chunk_start_frames, out.num_frames);
    // Also true when there are no frames at all. The early return then skips clustering and leaves
    // labels, activations and segments at their defaults.
    const bool nobody = std::all_of(r.speaker_count.begin(), r.speaker_count.end(), [](std::uint64_t c) { return c == 0; });
    if (nobody) {
        r.segmentations = std::move(out.segmentations);
        r.embeddings = std::move(out.embeddings);
        return r;
    }
    {
        // Scoped so that the copied training rows are released before reconstruction allocates its
        // matrices.
        const Array2 train = training_set(out.segmentations, out.embeddings);
        r.hard_clusters = clustering::cluster(train, out.segmentations, out.embeddings, plda, o);
    }
    const Array2 aggregated = reconstruct::reconstruct(out.segmentations, r.hard_clusters, out.chunk_start_frames,
                                                       out.num_frames, r.speaker_count);
    Array2 selected = reconstruct::select_speakers(aggregated, r.speaker_count, o.selection_tolerance);
    if (o.min_on_frames != 0 || o.min_off_frames != 0) selected = binarize::binarize(selected, o);
    r.segments = segment::merge_segments(segment::to_segments(selected, segment::FRAME_STEP, segment::FRAME_DURATION), o.merge_gap);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    logging::debug("voxseg::pipeline::post_inference", "Post-inference complete post_inference_ms={}", ms);
    // Moved only now because clustering and reconstruction still read both arrays.
    r.segmentations = std::move(out.segmentations);
    r.embeddings = std::move(out.embeddings);
    r.activations = std::move(selected);
    return r;
}

}  // namespace voxseg::pipeline::post_inference
