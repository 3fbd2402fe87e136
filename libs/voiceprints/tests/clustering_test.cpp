/*
 * Checks the clustering functions on small hand-made embeddings whose grouping is known
 * beforehand. Most inputs are axis vectors, which score 1 against themselves and 0 against each
 * other, with slight tilts where groups need some spread. The threshold tests change a
 * process-wide environment variable through a guard that restores it, so they must not run
 * alongside other threads that read the environment.
 */
#include "voiceprints/clustering.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "voiceprints/model.hpp"

namespace {

using namespace voiceprints;
using Labels = std::vector<std::uint32_t>;

// Points along one axis and leans towards jitter_axis by the given amount before scaling. With the
// default jitter of 0 it is exactly the axis vector.
Embedding unit(std::size_t dim, std::size_t axis, float jitter = 0.0f, std::size_t jitter_axis = 0) {
    Embedding e(dim, 0.0f);
    e[axis] = 1.0f;
    e[jitter_axis] += jitter;
    return l2_normalize(std::move(e));
}

// Sets the threshold variable for one scope, or unsets it for a null value, and puts the earlier
// state back at the end.
class ThresholdEnv {
public:
    explicit ThresholdEnv(const char* value) {
        // Copied into a string, because the pointer from getenv may no longer be valid once the
        // variable is changed.
        if (const char* old = std::getenv("TAMSU_VOICEPRINT_THRESHOLD")) saved_ = old;
        if (value) ::setenv("TAMSU_VOICEPRINT_THRESHOLD", value, 1);
        else ::unsetenv("TAMSU_VOICEPRINT_THRESHOLD");
    }
    ~ThresholdEnv() {
        if (saved_) ::setenv("TAMSU_VOICEPRINT_THRESHOLD", saved_->c_str(), 1);
        else ::unsetenv("TAMSU_VOICEPRINT_THRESHOLD");
    }

private:
    std::optional<std::string> saved_;
};

TEST(Threshold, ReadsTheVariableOnEveryCall) {
    const std::vector<std::pair<const char*, float>> cases{
        {nullptr, 0.62f}, {"abc", 0.62f}, {" 0.7", 0.62f}, {"0.7 ", 0.62f}, {"", 0.62f}, {"0.7", 0.7f},
        {"-1", -1.0f}, {"+0.5", 0.5f}, {"1e-1", 0.1f}, {"INF", INFINITY}, {"--1", 0.62f}};
    for (const auto& [value, want] : cases) {
        // Lives for one round of the loop, so each case starts from the original environment.
        ThresholdEnv env(value);
        EXPECT_EQ(match_threshold(), want) << (value ? value : "(unset)");
    }
    // Kept out of the table because NaN does not compare equal to itself.
    ThresholdEnv env("nan");
    EXPECT_TRUE(std::isnan(match_threshold()));
}

TEST(KMeans, TrivialCounts) {
    std::vector<Embedding> five;
    for (std::size_t i = 0; i < 5; ++i) five.push_back(unit(4, i % 4));
    EXPECT_EQ(kmeans(five, 1), Labels(5, 0));
    // Vectors 0 and 4 are identical, yet with as many clusters as points each keeps its own label.
    EXPECT_EQ(kmeans(five, 5), (Labels{0, 1, 2, 3, 4}));
    EXPECT_TRUE(kmeans({}, 3).empty());
}

TEST(KMeans, SplitsTwoGroupsTheSameWayEveryTime) {
    std::vector<Embedding> x;
    // Even entries lie on axis 0 and odd ones on axis 5, tilted towards axis 2 by 0, 0.05 or 0.1.
    for (int i = 0; i < 6; ++i) x.push_back(unit(8, i % 2 == 0 ? 0 : 5, 0.05f * static_cast<float>(i % 3), 2));
    const auto labels = kmeans(x, 2);
    // Compares with the first member of the same group instead of a fixed number, since either
    // group may end up as cluster 0.
    for (std::size_t i = 2; i < x.size(); ++i) EXPECT_EQ(labels[i], labels[i % 2]) << i;
    EXPECT_NE(labels[0], labels[1]);
    for (int run = 0; run < 3; ++run) EXPECT_EQ(kmeans(x, 2), labels);
}

// The zero vector scores 0 against both centres, and only a strictly higher score replaces the
// first candidate.
TEST(KMeans, ZeroVectorTakesTheFirstCentre) {
    std::vector<Embedding> x{unit(4, 1), unit(4, 1), unit(4, 3), unit(4, 3), Embedding(4, 0.0f)};
    EXPECT_EQ(kmeans(x, 2).back(), 0u);
}

// Even vectors on four different axes count as one speaker, because below eight embeddings no
// clustering is tried.
TEST(Estimate, FewEmbeddingsAreOneSpeaker) {
    for (std::size_t n = 0; n < 8; ++n) {
        std::vector<Embedding> x;
        for (std::size_t i = 0; i < n; ++i) x.push_back(unit(4, i % 4));
        EXPECT_EQ(estimate_clusters(x), 1u) << n;
    }
}

TEST(Estimate, KMaxTable) {
    // Covers both ends of the rule: 8 / 3 = 2 gives the minimum of 2, and 400 / 3 = 133 is cut to
    // 8.
    const std::vector<std::pair<std::size_t, std::size_t>> cases{
        {8, 2}, {9, 3}, {11, 3}, {12, 4}, {14, 4}, {15, 5}, {23, 7}, {24, 8}, {400, 8}};
    for (const auto& [m, k] : cases) EXPECT_EQ(estimate_k_max(m), k) << m;
}

TEST(Estimate, CountsSeparatedGroups) {
    for (std::size_t speakers : {2u, 3u, 4u}) {
        std::vector<Embedding> x;
        // Speakers sit on axes 0, 3, 6 and 9 and lean towards axis 15 by up to 0.3. With four
        // speakers the jitter follows the axis, so each group is six identical vectors.
        for (std::size_t i = 0; i < 24; ++i) x.push_back(unit(16, 3 * (i % speakers), 0.1f * static_cast<float>(i % 4), 15));
        EXPECT_EQ(estimate_clusters(x), speakers) << speakers;
    }
}

// Repeats of one sound embed to vectors that differ only by rounding, so 1 - dot between two of them can
// come out a hair below zero; a copy split off into a cluster of its own must not win the estimate.
TEST(Estimate, RoundingBetweenNearCopiesDoesNotSplitASpeaker) {
    for (const double spread : {3e-5, 1e-4, 3e-4})
        for (const double wave : {0.7, 4.1, 9.3}) {
            std::vector<Embedding> x;
            for (std::size_t i = 0; i < 16; ++i) {
                // Alternates between two base vectors, so the right answer is two groups of eight
                // near copies.
                const auto group = static_cast<double>(i % 2 + 1);
                Embedding e(256);
                for (std::size_t d = 0; d < e.size(); ++d) {
                    const auto t = static_cast<double>(d + 1);
                    // The first sine depends only on the group; the second, scaled by spread,
                    // differs for each i and supplies the tiny deviations.
                    e[d] = static_cast<float>(std::sin(12.9898 * t * group + 78.233 * group) +
                                              spread * std::sin(wave * t * static_cast<double>(i + 1)));
                }
                x.push_back(l2_normalize(std::move(e)));
            }
            EXPECT_EQ(estimate_clusters(x), 2u) << spread << " " << wave;
        }
}

TEST(Centroids, NormalisedMeansAndEmptyClustersZero) {
    const std::vector<Embedding> x{{1, 0}, {0, 1}, {1, 0}};
    const auto c = centroids(x, Labels{0, 0, 2}, 3);
    ASSERT_EQ(c.size(), 3u);
    // Cluster 0 holds {1, 0} and {0, 1}, whose sum {1, 1} scales to 0.7071 in each place.
    EXPECT_NEAR(c[0][0], std::sqrt(0.5f), 1e-6);
    EXPECT_NEAR(c[0][1], std::sqrt(0.5f), 1e-6);
    EXPECT_EQ(c[1], (Embedding{0, 0}));
    EXPECT_EQ(c[2], (Embedding{1, 0}));
}

TEST(MergeByReference, NoReferencesRenumbers) {
    // Without references nothing merges, but labels are still renumbered by first appearance: 3
    // becomes 0 and 1 stays 1.
    EXPECT_EQ(merge_by_reference(Labels{3, 3, 1, 3}, std::vector<Embedding>(4, unit(2, 0)), {}, 0.62f),
              (Labels{0, 0, 1, 0}));
    EXPECT_TRUE(merge_by_reference({}, {}, {}, 0.62f).empty());
}

TEST(MergeByReference, ClustersMatchingOneVoiceBecomeOne) {
    // Clusters 0 and 2 both lie on axis 0; cluster 1 on axis 1.
    const std::vector<Embedding> x{unit(3, 0), unit(3, 1), unit(3, 0), unit(3, 2)};
    const Labels labels{0, 1, 2, 3};
    const std::vector<ReferenceVoice> ref{{7, unit(3, 0)}};
    // Cluster 2 joins cluster 0, and the former cluster 3 moves up to 2 so that no number is
    // skipped.
    EXPECT_EQ(merge_by_reference(labels, x, ref, 0.62f), (Labels{0, 1, 0, 2}));
}

TEST(MergeByReference, ThresholdTiesAndForeignLengths) {
    const std::vector<Embedding> x{{0.6f, 0.8f}, {0.0f, 1.0f}, {0.6f, 0.8f}};
    const Labels labels{0, 1, 2};
    // The reference scores exactly 0.6 against clusters 0 and 2: at the threshold still matches.
    const Embedding r{1.0f, 0.0f};
    // Computed with the same function the code uses, as the literal 0.6 could differ in the last
    // bit and miss the tie.
    const float score = dot_score(x[0], r);
    EXPECT_EQ(merge_by_reference(labels, x, std::vector<ReferenceVoice>{{1, r}}, score), (Labels{0, 1, 0}));
    // One float step above the score is enough to lose the match.
    EXPECT_EQ(merge_by_reference(labels, x, std::vector<ReferenceVoice>{{1, r}}, std::nextafter(score, 1.0f)),
              (Labels{0, 1, 2}));
    // A reference of another length scores 0: it matches only at a threshold of 0 or below.
    const std::vector<ReferenceVoice> foreign{{1, {1.0f, 0.0f, 0.0f}}};
    EXPECT_EQ(merge_by_reference(labels, x, foreign, 0.01f), (Labels{0, 1, 2}));
    EXPECT_EQ(merge_by_reference(labels, x, foreign, 0.0f), (Labels{0, 0, 0}));
}

TEST(MergeByReference, LaterOfEqualReferencesWins) {
    // Cluster 1 scores 0.5 against both references: the later (id 9) takes it, so it stays apart from
    // cluster 0, which reference 4 takes outright. Were the earlier to win, the two would merge.
    const std::vector<Embedding> x{{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}};
    const std::vector<ReferenceVoice> refs{{4, {1.0f, 0.5f, 0.0f}}, {9, {0.0f, 0.5f, 0.0f}}};
    EXPECT_EQ(merge_by_reference(Labels{0, 1}, x, refs, 0.4f), (Labels{0, 1}));
    // Now id 4 comes last and wins the tie at 0.5. It also takes cluster 0 with a score of 1, so
    // the two clusters become one.
    const std::vector<ReferenceVoice> swapped{refs[1], refs[0]};
    EXPECT_EQ(merge_by_reference(Labels{0, 1}, x, swapped, 0.4f), (Labels{0, 0}));
}

TEST(Relabel, FirstAppearanceOrder) {
    EXPECT_EQ(relabel_dense(Labels{5, 2, 5, 9, 2}), (Labels{0, 1, 0, 2, 1}));
}

}  // namespace
