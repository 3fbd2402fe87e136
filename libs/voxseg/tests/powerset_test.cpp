/*
 * Checks decoding of per-frame class scores into speaker activity: the class with the highest
 * score is looked up as a row of the mapping, whose three columns are the speakers.
 */
#include <gtest/gtest.h>

#include <limits>

#include "voxseg/powerset.hpp"

namespace {

using voxseg::Array2;
using voxseg::powerset::powerset_mapping;
using voxseg::powerset::powerset_to_multilabel;

Array2 one_frame(std::vector<float> scores) {
    Array2 a(1, scores.size());
    a.data = std::move(scores);
    return a;
}

std::vector<float> decode(std::vector<float> scores) {
    return powerset_to_multilabel(one_frame(std::move(scores)), powerset_mapping()).data;
}

TEST(Powerset, MappingIsSubsetsBySizeThenLexicographic) {
    const auto m = powerset_mapping();
    ASSERT_EQ(m.rows, 7u);
    ASSERT_EQ(m.cols, 3u);
    // Row 4 is speakers 0 and 1, row 5 speakers 0 and 2, row 6 speakers 1 and 2.
    EXPECT_EQ(m.data, (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1}));
}

TEST(Powerset, DecodesTheHighestClassWithTiesToTheHigherClass) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Row {
        const char* what;
        std::vector<float> scores;
        std::vector<float> activity;
    };
    // Scores compare in a total order that tells signs apart: negative NaN lies below -infinity,
    // positive NaN above +infinity. If -0.0 equalled +0.0, that row would be a tie and give class
    // 6, {0, 1, 1}.
    const Row rows[] = {
        {"class 0 highest", {5, 1, 1, 1, 1, 1, 1}, {0, 0, 0}},
        {"tie of classes 2 and 4", {0, 1, 3, 0, 3, 0, 0}, {1, 1, 0}},
        {"all equal: the last class", {1, 1, 1, 1, 1, 1, 1}, {0, 1, 1}},
        {"single speaker 2", {0, 0, 0, 2, 1, 1, 1}, {0, 0, 1}},
        {"positive NaN above infinity", {inf, nan, 0, 0, 0, 0, 0}, {1, 0, 0}},
        {"negative NaN below -infinity", {-inf, -nan, -nan, -nan, -nan, -nan, -nan}, {0, 0, 0}},
        {"+0.0 above -0.0", {0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f}, {0, 0, 0}},
        {"one column: class 0", {7}, {0, 0, 0}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(decode(r.scores), r.activity);
    }
}

TEST(Powerset, NoColumnsLeaveFramesInactiveAndRowsFollowTheScores) {
    Array2 empty_cols(4, 0);
    const auto a = powerset_to_multilabel(empty_cols, powerset_mapping());
    EXPECT_EQ(a.rows, 4u);
    // Four frames of three speakers, so 12 zeros: the width comes from the mapping, not the
    // scores.
    EXPECT_EQ(a.data, std::vector<float>(12, 0.0f));
    const auto none = powerset_to_multilabel(Array2(0, 7), powerset_mapping());
    EXPECT_EQ(none.rows, 0u);
}

}  // namespace
