/*
 * Groups voice embeddings by speaker, treating 1 minus the dot product as distance, which assumes
 * vectors of unit length. The estimate runs k-means for several cluster counts on a sample and
 * compares silhouette scores; a caller can then label the full set with the chosen count. Averages
 * of each cluster are compared with known voices, and clusters that match the same voice are
 * folded together and renumbered. Seeds are fixed, so equal input gives equal labels.
 */
#include "voiceprints/clustering.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <string_view>

#include "voiceprints/model.hpp"

namespace voiceprints {
namespace {

constexpr int RESTARTS = 6;
constexpr int MAX_ITERATIONS = 30;
// Bounds the silhouette, whose cost grows with the square of the sample: 400 points already need
// about 160000 dot products for each k.
constexpr std::size_t SAMPLE_CAP = 400;

// xorshift64 with a 31-bit draw in [0, 1).
struct Generator {
    // Must not start at zero, since the shifts and xors would then yield zero forever.
    std::uint64_t state;
    float draw() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<float>(state >> 33) * 4.656613e-10f;
    }
};

// A NaN running minimum takes the new value.
float nan_min(float current, float value) { return std::isnan(current) || value < current ? value : current; }

// Adds only the length both vectors share, so an embedding of another length cannot run past the
// end and an empty one adds nothing.
void add_prefix(std::vector<float>& acc, const Embedding& e) {
    const std::size_t n = std::min(acc.size(), e.size());
    for (std::size_t i = 0; i < n; ++i) acc[i] += e[i];
}

// Picks k spread-out starting centres, then alternates between assigning points and moving
// centres. It needs at least one point, which the caller ensures by coming here only with n above
// k.
std::vector<std::uint32_t> kmeans_restart(std::span<const Embedding> x, std::size_t k, std::uint64_t seed) {
    const std::size_t n = x.size();
    Generator gen{seed};
    std::vector<Embedding> centres;
    const float u0 = gen.draw();
    // The remainder keeps the index in range should the float product round up to n.
    centres.push_back(x[static_cast<std::size_t>(u0 * static_cast<float>(n)) % n]);
    std::vector<float> d(n);
    while (centres.size() < k) {
        float sum = 0.0f;
        for (std::size_t i = 0; i < n; ++i) {
            // An empty embedding scores 0 against any centre, so its distance is 1 without
            // computing it.
            if (x[i].empty()) {
                d[i] = 1.0f;
            } else {
                float best = std::numeric_limits<float>::infinity();
                for (const auto& c : centres) best = nan_min(best, 1.0f - dot_score(x[i], c));
                // Squaring favours points far from the centres chosen so far, so that separate
                // groups tend to get a centre each.
                d[i] = best * best;
            }
            sum += d[i];
        }
        // Draws a point with probability proportional to d. With d = {0, 1, 3} and a draw of 0.5,
        // w starts at 2, falls to 2, 1 and -2, and index 2 is picked.
        float w = gen.draw() * sum;
        // Stands when rounding leaves w above zero after the last subtraction.
        std::size_t pick = n - 1;
        for (std::size_t i = 0; i < n; ++i) {
            w -= d[i];
            if (w <= 0.0f) {
                pick = i;
                break;
            }
        }
        centres.push_back(x[pick]);
    }

    const std::size_t dim = x.front().size();
    std::vector<std::uint32_t> labels(n, 0);
    for (int iter = 0; iter < MAX_ITERATIONS; ++iter) {
        bool changed = false;
        for (std::size_t i = 0; i < n; ++i) {
            float best = -std::numeric_limits<float>::infinity();
            std::uint32_t label = 0;
            for (std::size_t c = 0; c < k; ++c) {
                const float s = dot_score(x[i], centres[c]);
                // The strict comparison gives ties to the lowest centre, so a zero vector, scoring
                // 0 everywhere, gets label 0.
                if (s > best) {
                    best = s;
                    label = static_cast<std::uint32_t>(c);
                }
            }
            changed |= labels[i] != label;
            labels[i] = label;
        }
        for (std::size_t c = 0; c < k; ++c) {
            std::vector<float> sum(dim, 0.0f);
            for (std::size_t i = 0; i < n; ++i)
                if (labels[i] == c) add_prefix(sum, x[i]);
            float sq = 0.0f;
            for (float v : sum) sq += v * v;
            const float norm = std::sqrt(sq);
            // A cluster without members, or whose members cancel out, keeps its previous centre
            // instead of being divided by a norm near zero.
            if (norm > 1e-9f) {
                for (auto& v : sum) v /= norm;
                centres[c] = std::move(sum);
            }
        }
        if (!changed) break;
    }
    return labels;
}

// Compares each point's mean distance to its own cluster (a) with that to the nearest other
// cluster (b), and averages (b - a) / max(a, b). With a = 0.1 and b = 0.5 a point scores 0.8.
// Labels must be below k.
double mean_silhouette(std::span<const Embedding> x, std::span<const std::uint32_t> labels, std::size_t k) {
    const std::size_t m = x.size();
    double total = 0.0;
    std::size_t counted = 0;
    std::vector<double> sums(k);
    std::vector<std::size_t> counts(k);
    for (std::size_t i = 0; i < m; ++i) {
        std::fill(sums.begin(), sums.end(), 0.0);
        std::fill(counts.begin(), counts.end(), 0);
        for (std::size_t j = 0; j < m; ++j) {
            if (j == i) continue;
            // Rounding can put two copies of one voice a hair below distance 0; left negative, such
            // noise divided by the 1e-9 floor below would swamp the score.
            sums[labels[j]] += static_cast<double>(std::max(0.0f, 1.0f - dot_score(x[i], x[j])));
            ++counts[labels[j]];
        }
        const std::uint32_t own = labels[i];
        // The point itself is not counted, so a lone member has no distances to average and takes
        // a = 0.
        const float a = counts[own] ? static_cast<float>(sums[own] / static_cast<double>(counts[own])) : 0.0f;
        float b = std::numeric_limits<float>::infinity();
        for (std::size_t c = 0; c < k; ++c)
            if (c != own && counts[c]) b = nan_min(b, static_cast<float>(sums[c] / static_cast<double>(counts[c])));
        // b stays infinite when no other cluster has members; such a point is left out of the
        // average.
        if (!std::isfinite(b)) continue;
        total += static_cast<double>((b - a) / std::max(std::max(a, b), 1e-9f));
        ++counted;
    }
    return counted ? total / static_cast<double>(counted) : 0.0;
}

}  // namespace

float dot_score(std::span<const float> a, std::span<const float> b) {
    if (a.size() != b.size()) return 0.0f;
    float s = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}

float match_threshold() {
    constexpr float DEFAULT = 0.62f;
    const char* env = std::getenv("TAMSU_VOICEPRINT_THRESHOLD");
    if (!env) return DEFAULT;
    const std::string_view text(env);
    if (text.empty()) return DEFAULT;
    // from_chars takes neither a leading '+' nor blanks; strip the sign and apply it after.
    std::string_view body = text;
    float sign = 1.0f;
    if (body.front() == '+' || body.front() == '-') {
        sign = body.front() == '-' ? -1.0f : 1.0f;
        body.remove_prefix(1);
    }
    // from_chars would accept a second '-' itself and read "--1" as a number, so it is refused
    // here along with a lone sign.
    if (body.empty() || body.front() == '+' || body.front() == '-') return DEFAULT;
    float value = 0.0f;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    // Text left over after the number, as in "0.7 ", falls back to the default. "inf" and "nan" do
    // parse and are returned as such.
    if (ec != std::errc() || end != body.data() + body.size()) return DEFAULT;
    return sign * value;
}

// Keeps the labels of the restart with the smallest summed distance to its centroids, because a
// single run can settle on a poor split.
std::vector<std::uint32_t> kmeans(std::span<const Embedding> embeddings, std::size_t k) {
    const std::size_t n = embeddings.size();
    if (k < 2 && n > k) return std::vector<std::uint32_t>(n, 0);
    // With no more points than clusters each point gets its own label, even if some are identical.
    if (n <= k) {
        std::vector<std::uint32_t> labels(n);
        for (std::size_t i = 0; i < n; ++i) labels[i] = static_cast<std::uint32_t>(i);
        return labels;
    }
    std::vector<std::uint32_t> kept(n, 0);
    double best = std::numeric_limits<double>::infinity();
    for (int r = 0; r < RESTARTS; ++r) {
        // The addend keeps the seed nonzero, and each restart gets a different one: 2654435769 for
        // r = 0, 2673524512 for r = 1.
        const std::uint64_t seed = static_cast<std::uint64_t>(r) * 19088743ULL + 2654435769ULL;
        auto labels = kmeans_restart(embeddings, k, seed);
        const auto c = centroids(embeddings, labels, k);
        float inertia = 0.0f;
        for (std::size_t i = 0; i < n; ++i) inertia += 1.0f - dot_score(embeddings[i], c[labels[i]]);
        // Ties keep the earlier restart. A NaN inertia never compares less, so if each one is NaN
        // the zero labels remain.
        if (static_cast<double>(inertia) < best) {
            best = inertia;
            kept = std::move(labels);
        }
    }
    return kept;
}

// From nine points on, the limit leaves at least three points per cluster on average: 11 points
// allow 3 clusters, 24 or more allow 8.
std::size_t estimate_k_max(std::size_t m) {
    const std::size_t third = m / 3;
    return std::min<std::size_t>(third < 3 ? 2 : third, 8);
}

std::size_t estimate_clusters(std::span<const Embedding> embeddings) {
    const std::size_t n = embeddings.size();
    if (n < 8) return 1;
    std::vector<Embedding> sample;
    if (n > SAMPLE_CAP) {
        // Spreads the sample evenly over the input: for 1000 embeddings the step is 2.5 and the
        // indices run 0, 2, 5, 7 up to 997.
        const double step = static_cast<double>(n) / static_cast<double>(SAMPLE_CAP);
        for (std::size_t i = 0; i < SAMPLE_CAP; ++i)
            sample.push_back(embeddings[static_cast<std::size_t>(static_cast<double>(i) * step)]);
    } else {
        sample.assign(embeddings.begin(), embeddings.end());
    }
    const std::size_t k_max = estimate_k_max(sample.size());
    std::vector<std::pair<std::size_t, double>> scores;
    double best = -std::numeric_limits<double>::infinity();
    for (std::size_t k = 2; k <= k_max; ++k) {
        const auto labels = kmeans(sample, k);
        const double s = mean_silhouette(sample, labels, k);
        scores.emplace_back(k, s);
        if (!std::isnan(s) && s > best) best = s;
    }
    // Prefers the smallest k within 0.05 of the best score: with 0.70 for k = 2 and 0.74 for k =
    // 3, the answer is 2.
    for (const auto& [k, s] : scores)
        if (s >= best - 0.05) return k;
    // Reached only when each score was NaN, which leaves nothing to choose by.
    return 1;
}

// Sums the members of each cluster and scales the sum to unit length, so no division by the count
// is needed. Each embedding needs a label below k; a cluster without members stays a zero vector.
std::vector<Embedding> centroids(std::span<const Embedding> embeddings, std::span<const std::uint32_t> labels,
                                 std::size_t k) {
    const std::size_t dim = embeddings.empty() ? 0 : embeddings.front().size();
    std::vector<Embedding> acc(k, Embedding(dim, 0.0f));
    for (std::size_t i = 0; i < embeddings.size(); ++i) add_prefix(acc[labels[i]], embeddings[i]);
    for (auto& c : acc) c = l2_normalize(std::move(c));
    return acc;
}

std::vector<std::uint32_t> relabel_dense(std::span<const std::uint32_t> labels) {
    std::map<std::uint32_t, std::uint32_t> numbers;
    std::vector<std::uint32_t> out;
    out.reserve(labels.size());
    for (auto l : labels) {
        // The size is read before the insertion, so a new label gets the next free number; for a
        // known label emplace changes nothing and returns its existing entry.
        auto [it, added] = numbers.emplace(l, static_cast<std::uint32_t>(numbers.size()));
        out.push_back(it->second);
    }
    return out;
}

std::vector<std::uint32_t> merge_by_reference(std::span<const std::uint32_t> labels,
                                              std::span<const Embedding> embeddings,
                                              std::span<const ReferenceVoice> references, float threshold) {
    if (labels.empty()) return {};
    if (references.empty()) return relabel_dense(labels);
    // Adding a size_t makes the sum wide, so the largest 32-bit label does not wrap to 0. Unused
    // labels below the maximum just get zero centroids.
    const std::size_t k = *std::max_element(labels.begin(), labels.end()) + std::size_t{1};
    const auto c = centroids(embeddings, labels, k);
    std::vector<std::uint32_t> mapping(k);
    std::map<std::uint32_t, std::uint32_t> representative;  // reference id -> first matching cluster
    for (std::size_t cl = 0; cl < k; ++cl) {
        float best = threshold;
        std::optional<std::uint32_t> match;
        for (const auto& r : references) {
            const float s = dot_score(c[cl], r.vector);
            if (s >= best) {
                match = r.id;
                best = s;
            }
        }
        mapping[cl] = static_cast<std::uint32_t>(cl);
        // The first cluster to match a reference represents it, and later ones are mapped to that
        // cluster. If clusters 0 and 2 match the same id, mapping becomes {0, 1, 0}.
        if (match) mapping[cl] = representative.emplace(*match, static_cast<std::uint32_t>(cl)).first->second;
    }
    std::vector<std::uint32_t> merged(labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) merged[i] = mapping[labels[i]];
    return relabel_dense(merged);
}

}  // namespace voiceprints
