/*
 * Assigns each local speaker of each chunk to a global cluster. The training embeddings get first
 * labels from AHC, which seed VBx on PLDA features; the VBx responsibilities then weight the raw
 * training rows into one centroid per kept speaker. Each chunk is matched to these centroids by
 * cosine similarity, one to one, through an exhaustive search. Speakers without activity, or left
 * over when there are more of them than centroids, get NONE. The labels are positions in the list
 * of kept speakers, not AHC or VBx indices.
 */
#include "voxseg/pipeline/clustering.hpp"

#include <cblas.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "logging/log.hpp"
#include "total_order.hpp"
#include "voxseg/clustering/ahc.hpp"
#include "voxseg/clustering/vbx.hpp"

namespace voxseg::pipeline::clustering {
namespace {

constexpr std::string_view TARGET = "voxseg::pipeline::clustering";
constexpr std::size_t PLDA_DIMS = 128;

// The length comes from a alone, so b must be at least as long.
float dot(std::span<const float> a, std::span<const float> b) {
    return cblas_sdot(static_cast<int>(a.size()), a.data(), 1, b.data(), 1);
}

bool all_finite(std::span<const float> v) {
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

float activity_sum(const Array3& seg, std::size_t c, std::size_t s) {
    float sum = 0;
    for (std::size_t f = 0; f < seg.d1; ++f) sum += seg.at(c, f, s);
    return sum;
}

using detail::total_order_key;

// Tries all one-to-one pairings of target rows with columns by recursion and keeps the one with
// the highest total. It only refers to scores and rows, which must outlive it.
struct Search {
    const Array2& scores;
    std::span<const std::size_t> rows;
    std::size_t columns, target;
    std::vector<bool> used;
    std::vector<std::pair<std::size_t, std::size_t>> current, best;
    float best_total = -std::numeric_limits<float>::infinity();

    void run(std::size_t depth, float total) {
        if (current.size() == target) {
            // The strict comparison keeps the first of equal totals. A total of minus infinity or
            // NaN never wins, so best stays empty if there is nothing better.
            if (total > best_total) best_total = total, best = current;
            return;
        }
        if (depth == rows.size()) return;
        // Leaves this row out only if enough rows remain to reach target. With 3 rows and target
        // 2, one may be skipped: 2 < 3 at depth 0, but after a skip 2 < 2 fails.
        if (target - current.size() < rows.size() - depth) run(depth + 1, total);
        for (std::size_t j = 0; j < columns; ++j) {
            if (used[j]) continue;
            used[j] = true;
            current.emplace_back(rows[depth], j);
            run(depth + 1, total + scores.at(rows[depth], j));
            current.pop_back();
            used[j] = false;
        }
    }
};

}  // namespace

std::vector<float> l2_normalize(std::span<const float> v) {
    const float s = dot(v, v);
    std::vector<float> out(v.size(), 0.0f);
    // A zero vector stays zero; dividing would fill it with NaN.
    if (s == 0.0f) return out;
    const float len = std::sqrt(s);
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i] / len;
    return out;
}

std::vector<std::pair<std::size_t, std::size_t>> best_assignment(const Array2& scores, std::span<const std::size_t> rows,
                                                                 std::size_t columns, std::size_t target) {
    Search s{scores, rows, columns, target, std::vector<bool>(columns, false), {}, {}};
    s.run(0, 0.0f);
    return s.best;
}

void mark_inactive(const Array3& seg, Array2I& hard) {
    for (std::size_t c = 0; c < seg.d0 && c < hard.rows; ++c)
        for (std::size_t s = 0; s < seg.d2 && s < hard.cols; ++s)
            if (!(activity_sum(seg, c, s) > 0)) hard.at(c, s) = NONE;
}

Array2I cluster(const Array2& train, const Array3& seg, const Array3& emb, const voxseg::clustering::plda::Plda& plda,
                const RunOptions& o) {
    namespace ahc = voxseg::clustering::ahc;
    namespace vbx = voxseg::clustering::vbx;
    const std::size_t n = train.rows;
    // Too few rows to cluster, so every active speaker goes to cluster 0.
    if (n < 2) {
        Array2I hard(seg.d0, seg.d2, 0);
        mark_inactive(seg, hard);
        return hard;
    }

    const auto labels = ahc::cluster(train, o.ahc_threshold);
    logging::debug(TARGET, "train_embeddings shape rows={} cols={}", n, train.cols);
    // Sorts a copy, because labels must stay in the row order of train for the VBx start below.
    auto sorted = labels;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::pair<std::uint64_t, std::size_t>> sizes;
    for (auto l : sorted) {
        if (sizes.empty() || sizes.back().first != l) sizes.emplace_back(l, 0);
        ++sizes.back().second;
    }
    logging::debug(TARGET, "AHC pre-clustering num_clusters={}", sizes.size());
    for (const auto& [label, count] : sizes) logging::debug(TARGET, "AHC cluster size cluster={} count={}", label, count);

    const Array2 features = plda.transform(train, PLDA_DIMS);
    std::vector<float> phi;
    for (std::size_t i = 0; i < std::min(PLDA_DIMS, plda.psi().size()); ++i) phi.push_back(static_cast<float>(plda.psi()[i]));
    // Labels serve as column indices from 0, so the highest one plus 1 is the number of columns.
    const std::size_t k = static_cast<std::size_t>(*std::max_element(labels.begin(), labels.end())) + 1;
    const auto init = vbx::initial_responsibilities(labels, k, o.init_smoothing);
    const auto result = vbx::run_vbx(features, phi, init, o.fa, o.fb, o.max_iters, o.epsilon);
    logging::debug(TARGET, "VBx speaker priors pi=[{}]", fmt::join(result.sp, ", "));

    std::vector<std::size_t> kept;
    const auto floor = static_cast<float>(o.prior_floor);
    for (std::size_t i = 0; i < k; ++i)
        if (result.sp[i] > floor) kept.push_back(i);
    // If no prior passes the floor, one speaker is still kept, so there is always a centroid. With
    // >= the later index wins a tie.
    if (kept.empty()) {
        std::size_t best = 0;
        for (std::size_t i = 1; i < k; ++i)
            if (total_order_key(result.sp[i]) >= total_order_key(result.sp[best])) best = i;
        kept.push_back(best);
    }
    logging::debug(TARGET, "VBx kept speakers kept_speakers=[{}]", fmt::join(kept, ", "));

    const std::size_t m = kept.size(), dim = train.cols;
    Array2 centroids(m, dim);
    for (std::size_t j = 0; j < m; ++j) {
        float den = 0;
        // Here j counts the kept speakers and kept[j] is the VBx column. If kept is {0, 3}, output
        // label 1 stands for VBx speaker 3.
        for (std::size_t i = 0; i < n; ++i) den += result.q.at(i, kept[j]);
        // Keeps the division below defined when a speaker has almost no weight or the sum is NaN.
        if (std::isnan(den) || den < 1e-8f) den = 1e-8f;
        auto cj = centroids.row(j);
        for (std::size_t i = 0; i < n; ++i) {
            const float w = result.q.at(i, kept[j]) / den;
            const auto row = train.row(i);
            for (std::size_t d = 0; d < dim; ++d) cj[d] += w * row[d];
        }
        logging::debug(TARGET, "centroid cluster={} norm={}", j, std::sqrt(dot(cj, cj)));
    }
    std::vector<std::vector<float>> unit_centroids;
    for (std::size_t j = 0; j < m; ++j) unit_centroids.push_back(l2_normalize(centroids.row(j)));

    const std::size_t chunks = emb.d0, speakers = emb.d1;
    Array2I hard(chunks, speakers, NONE);
    const bool tracing = logging::enabled(logging::Level::Trace);
    for (std::size_t c = 0; c < chunks; ++c) {
        std::vector<std::size_t> active;
        Array2 scores(speakers, m, -std::numeric_limits<float>::infinity());
        for (std::size_t s = 0; s < speakers; ++s) {
            if (c < seg.d0 && s < seg.d2 && activity_sum(seg, c, s) > 0) active.push_back(s);
            const auto row = emb.row(c, s);
            if (!all_finite(row)) continue;
            const auto unit = l2_normalize(row);
            // Cosine similarity moved by 1, so scores run from about 0 to 2; a zero embedding
            // scores 1 everywhere.
            for (std::size_t j = 0; j < m; ++j) scores.at(s, j) = dot(unit, unit_centroids[j]) + 1.0f;
        }
        float low = std::numeric_limits<float>::infinity();
        bool finite = false;
        for (float v : scores.data)
            if (std::isfinite(v)) low = std::min(low, v), finite = true;
        // Speakers with a non-finite embedding get a score below all real ones: a lowest score of
        // 0.4 gives -0.6. Left at minus infinity, one such speaker that had to be paired would
        // make every total minus infinity, and the whole chunk would stay unassigned.
        if (finite)
            for (auto& v : scores.data)
                if (!std::isfinite(v)) v = low - 1.0f;
        // The target is as many pairs as possible: 3 active speakers and 2 centroids give 2 pairs,
        // and the third speaker keeps NONE.
        const auto pairs = best_assignment(scores, active, m, std::min(m, active.size()));
        if (tracing) {
            std::vector<std::string> shown;
            for (const auto& [s, j] : pairs) shown.push_back(fmt::format("({}, {})", s, j));
            logging::trace(TARGET, "chunk assignment chunk={} active_local=[{}] assignments=[{}]", c, fmt::join(active, ", "),
                           fmt::join(shown, ", "));
            for (std::size_t s = 0; s < speakers; ++s)
                logging::trace(TARGET, "scores chunk={} speaker={} row=[{}]", c, s, fmt::join(scores.row(s), ", "));
        }
        for (const auto& [s, j] : pairs) hard.at(c, s) = static_cast<std::int32_t>(j);
    }
    mark_inactive(seg, hard);
    logging::debug(TARGET, "hard_clusters shape rows={} cols={}", chunks, speakers);
    return hard;
}

}  // namespace voxseg::pipeline::clustering
