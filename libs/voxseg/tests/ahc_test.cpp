/*
 * Tests centroid-linkage clustering of normalised rows. Random data is checked step by step
 * against a slow reference that recomputes all cluster means, and the resulting labels are
 * compared at several thresholds. Small cases with known labels cover empty input, ties at the
 * threshold and zero rows. The rest pins down the order of the condensed distance list and runs a
 * very deep merge tree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "voxseg/clustering/ahc.hpp"

namespace {

namespace ahc = voxseg::clustering::ahc;
using voxseg::Array2;

// The width comes from the first row, so every other row must have at least as many values.
Array2 rows_of(const std::vector<std::vector<float>>& rows) {
    Array2 a(rows.size(), rows.empty() ? 0 : rows[0].size());
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < a.cols; ++c) a.at(r, c) = rows[r][c];
    return a;
}

// Reference: every step recomputes the distance of every pair of current clusters from their
// means (of the normalised rows), and merges the closest.
std::vector<ahc::Step> brute_force(const Array2& train) {
    const std::size_t n = train.rows, dim = train.cols;
    std::vector<std::vector<double>> unit(n, std::vector<double>(dim));
    for (std::size_t r = 0; r < n; ++r) {
        double s = 0;
        for (std::size_t c = 0; c < dim; ++c) s += static_cast<double>(train.at(r, c)) * train.at(r, c);
        // A zero row is left as it is, because dividing by its norm would give NaN distances.
        for (std::size_t c = 0; c < dim; ++c) unit[r][c] = s > 0 ? train.at(r, c) / std::sqrt(s) : train.at(r, c);
    }
    struct Cluster {
        std::size_t id;
        std::vector<std::size_t> members;
    };
    std::vector<Cluster> live;
    // Rows start as clusters 0 to n - 1, and each merge creates id n + step. For 3 rows the first
    // merge is cluster 3 and the last, the root, is 4.
    for (std::size_t i = 0; i < n; ++i) live.push_back({i, {i}});
    const auto mean = [&](const Cluster& c) {
        std::vector<double> m(dim, 0.0);
        for (auto r : c.members)
            for (std::size_t k = 0; k < dim; ++k) m[k] += unit[r][k] / static_cast<double>(c.members.size());
        return m;
    };
    std::vector<ahc::Step> steps;
    // Joining n rows takes n - 1 merges. Writing the bound as step + 1 < n avoids the wrap that n
    // - 1 would cause for n = 0.
    for (std::size_t step = 0; step + 1 < n; ++step) {
        double best = INFINITY;
        std::size_t bi = 0, bj = 0;
        for (std::size_t i = 0; i < live.size(); ++i)
            for (std::size_t j = i + 1; j < live.size(); ++j) {
                const auto a = mean(live[i]), b = mean(live[j]);
                double d = 0;
                for (std::size_t k = 0; k < dim; ++k) d += (a[k] - b[k]) * (a[k] - b[k]);
                // The strict comparison keeps the first pair found when distances tie.
                if (d < best) best = d, bi = i, bj = j;
            }
        Cluster merged{n + step, live[bi].members};
        merged.members.insert(merged.members.end(), live[bj].members.begin(), live[bj].members.end());
        steps.push_back({std::min(live[bi].id, live[bj].id), std::max(live[bi].id, live[bj].id),
                         static_cast<float>(std::sqrt(best)), merged.members.size()});
        // bj is larger than bi, so erasing it leaves the position bi valid for the merged cluster.
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(bj));
        live[bi] = merged;
    }
    return steps;
}

// Labels the rows from a given list of merges, so the reference tree can be cut at the same
// threshold as the tested one. Heights are indexed by cluster id: for n = 3 there are 5 entries,
// where 0 to 2 are rows and 3 and 4 take the dissimilarities of the two merges. The cut begins at
// the root, 2 * n - 2, so n must be at least 1.
std::vector<std::uint64_t> cut_of(const std::vector<ahc::Step>& steps, std::size_t n, float threshold) {
    std::vector<float> heights(2 * n - 1, INFINITY);
    for (std::size_t i = 0; i < steps.size(); ++i) heights[n + i] = steps[i].dissimilarity;
    std::vector<std::uint64_t> labels(n, ahc::NO_LABEL);
    std::uint64_t next = 0;
    ahc::cut(2 * n - 2, n, threshold, steps, heights, labels, next);
    return labels;
}

TEST(Ahc, MatchesBruteForceCentroidLinkageOnRandomRows) {
    // The fixed seed makes every run draw the same rows, so a failure can be repeated.
    std::mt19937 rng(2024);
    std::normal_distribution<float> g(0.0f, 1.0f);
    for (std::size_t n : {2u, 3u, 5u, 17u, 40u, 60u}) {
        for (int trial = 0; trial < 3; ++trial) {
            // A few centres with spread, so that the tree has both tight and loose merges.
            const std::size_t dim = 12;
            std::vector<std::vector<float>> centres(4, std::vector<float>(dim));
            for (auto& c : centres)
                for (auto& v : c) v = g(rng);
            Array2 train(n, dim);
            // Rows take the four centres in turn, so members of one group are never adjacent and
            // ids cannot match just by input order.
            for (std::size_t r = 0; r < n; ++r)
                for (std::size_t c = 0; c < dim; ++c) train.at(r, c) = centres[r % 4][c] + 0.4f * g(rng);
            auto d = ahc::squared_distances(train);
            const auto steps = ahc::linkage_centroid(d, n);
            const auto expected = brute_force(train);
            ASSERT_EQ(steps.size(), expected.size());
            for (std::size_t i = 0; i < steps.size(); ++i) {
                // Ids and sizes must agree exactly, which fixes the merge order; heights get a
                // tolerance because the reference works in double precision on recomputed means.
                EXPECT_EQ(steps[i].first, expected[i].first) << "n=" << n << " step " << i;
                EXPECT_EQ(steps[i].second, expected[i].second) << "n=" << n << " step " << i;
                EXPECT_EQ(steps[i].size, expected[i].size);
                EXPECT_NEAR(steps[i].dissimilarity, expected[i].dissimilarity, 1e-5);
            }
            for (float threshold : {0.3f, 0.6f, 1.0f})
                EXPECT_EQ(ahc::cluster(train, threshold), cut_of(expected, n, threshold)) << "n=" << n;
        }
    }
}

TEST(Ahc, SmallCases) {
    // Orthogonal unit rows lie sqrt(2), about 1.41, apart, well above the 0.6 threshold, so they
    // keep separate labels.
    const std::vector<float> e0{1, 0, 0}, e1{0, 1, 0};
    struct Case {
        const char* name;
        std::vector<std::vector<float>> rows;
        float threshold;
        std::vector<std::uint64_t> labels;
    };
    const std::vector<Case> cases{
        {"none", {}, 0.6f, {}},
        {"one", {{0.3f, 0.4f}}, 0.6f, {0}},
        {"identical", {{1, 2, 3}, {1, 2, 3}}, 0.6f, {0, 0}},
        {"orthogonal", {e0, e1}, 0.6f, {0, 1}},
        // Rows 0 and 2 merge first (cluster 3), then row 1 with 3; the cut meets row 1 first.
        {"three rows", {{1, 0, 0}, {0, 1, 0}, {0.99f, 0.01f, 0}}, 0.6f, {1, 0, 1}},
        // A negative threshold: every row its own cluster, numbered depth-first.
        {"negative threshold", {{1, 0, 0}, {0, 1, 0}, {0.99f, 0.01f, 0}}, -1.0f, {1, 0, 2}},
        // A zero row stays zero; its distance to a unit row is 1.0, so 1.0 merges and 0.99 does not.
        {"zero row, merges at equality", {{0, 0, 0}, {1, 0, 0}}, 1.0f, {0, 0}},
        {"zero row, below", {{0, 0, 0}, {1, 0, 0}}, 0.99f, {0, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(ahc::cluster(rows_of(c.rows), c.threshold), c.labels) << c.name;
}

TEST(Ahc, CondensedListHoldsRowMajorPairs) {
    // Row 3 has length 2 but is normalised to row 1's direction, so their distance is 0.
    // Orthogonal unit rows give a squared distance of 2.
    const auto d = ahc::squared_distances(rows_of({{1, 0}, {0, 1}, {1, 0}, {0, 2}}));
    // (0,1) (0,2) (0,3) (1,2) (1,3) (2,3)
    const std::vector<double> expect{2, 0, 2, 2, 0, 2};
    ASSERT_EQ(d.size(), expect.size());
    for (std::size_t i = 0; i < d.size(); ++i) EXPECT_NEAR(d[i], expect[i], 1e-6) << i;
}

TEST(Ahc, ThousandsOfRowsInOneChainDoNotRecurse) {
    // Rows along an arc: one long chain of merges, whose cut walks a deep tree.
    const std::size_t n = 3000;
    Array2 train(n, 2);
    for (std::size_t r = 0; r < n; ++r) {
        // Neighbouring rows are 1.5 / 3000 = 0.0005 radians apart, and the arc stays short of a
        // quarter turn, so no two rows share a direction.
        const double a = 1.5 * static_cast<double>(r) / n;
        train.at(r, 0) = static_cast<float>(std::cos(a)), train.at(r, 1) = static_cast<float>(std::sin(a));
    }
    // No merge can pass a negative threshold, so the cut has to go down to every single row.
    const auto labels = ahc::cluster(train, -1.0f);
    std::vector<bool> seen(n, false);
    for (auto l : labels) {
        // Must stop the test on failure, because l indexes seen on the next line. Together the
        // checks demand distinct labels from 0 to n - 1.
        ASSERT_LT(l, n);
        EXPECT_FALSE(seen[l]);
        seen[l] = true;
    }
}

}  // namespace
