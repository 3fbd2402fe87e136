#include <gtest/gtest.h>

#include <cmath>

#include "voxseg/clustering/vbx.hpp"

namespace {

namespace vbx = voxseg::clustering::vbx;
using voxseg::Array2;

TEST(Vbx, OneIterationWorkedByHand) {
    // X = [[1], [-1]], Phi = [4], labels [0, 1] kept one-hot, Fa = Fb = 1, one iteration:
    //   G = -0.5 (1 + ln 2π) = -1.4189385332; V = 2; rho = [2, -2]
    //   N = [1, 1]; invL = 1 / (1·1·4 + 1) = 0.2; alpha = [0.2·2, 0.2·(-2)] = [0.4, -0.4]
    //   0.5 Σ (alpha² + invL) Phi = 0.5 (0.16 + 0.2) 4 = 0.72
    //   log_p[0] = [0.8 - 0.72 + G, -0.8 - 0.72 + G] = [-1.3389385, -2.9389385]; row 1 mirrored
    //   equal priors cancel: gamma[0, 0] = 1 / (1 + e^-1.6) = 0.8320184; pi = [0.5, 0.5]
    Array2 x(2, 1);
    x.at(0, 0) = 1, x.at(1, 0) = -1;
    const auto init = vbx::initial_responsibilities({0, 1}, 2, -1.0);
    const auto r = vbx::run_vbx(x, {4.0f}, init, 1.0, 1.0, 1, 1e-4);
    ASSERT_EQ(r.q.rows, 2u);
    ASSERT_EQ(r.q.cols, 2u);
    EXPECT_NEAR(r.q.at(0, 0), 0.8320184f, 1e-6);
    EXPECT_NEAR(r.q.at(0, 1), 0.1679816f, 1e-6);
    EXPECT_NEAR(r.q.at(1, 0), 0.1679816f, 1e-6);
    EXPECT_NEAR(r.q.at(1, 1), 0.8320184f, 1e-6);
    EXPECT_NEAR(r.sp[0], 0.5f, 1e-7);
    EXPECT_NEAR(r.sp[1], 0.5f, 1e-7);
}

Array2 features() {
    Array2 x(4, 3);
    const float v[] = {1, 2, 0.5f, -1, 0.3f, 2, 0.2f, -0.4f, 1, 3, 1, -2};
    std::copy(std::begin(v), std::end(v), x.data.begin());
    return x;
}

TEST(Vbx, SingleSpeakerKeepsEverything) {
    const auto init = vbx::initial_responsibilities({0, 0, 0, 0}, 1, 7.0);
    const auto r = vbx::run_vbx(features(), {2, 1, 0.5f}, init, 0.07, 0.8, 20, 1e-4);
    for (float q : r.q.data) EXPECT_FLOAT_EQ(q, 1.0f);
    EXPECT_EQ(r.sp, std::vector<float>{1.0f});
}

TEST(Vbx, NoIterationsReturnsTheStart) {
    const auto init = vbx::initial_responsibilities({0, 1, 2, 1}, 3, 7.0);
    const auto r = vbx::run_vbx(features(), {2, 1, 0.5f}, init, 0.07, 0.8, 0, 1e-4);
    EXPECT_EQ(r.q.data, init.data);
    for (float p : r.sp) EXPECT_FLOAT_EQ(p, 1.0f / 3.0f);
}

TEST(Vbx, InitialSmoothing) {
    const auto e7 = std::exp(7.0);
    const auto smooth = vbx::initial_responsibilities({1, 0}, 3, 7.0);
    EXPECT_NEAR(smooth.at(0, 1), e7 / (e7 + 2), 1e-6);
    EXPECT_NEAR(smooth.at(0, 0), 1 / (e7 + 2), 1e-6);
    const auto uniform = vbx::initial_responsibilities({1, 0}, 3, 0.0);
    for (float q : uniform.data) EXPECT_FLOAT_EQ(q, 1.0f / 3.0f);
    const auto onehot = vbx::initial_responsibilities({1, 0}, 3, -0.5);
    EXPECT_EQ(onehot.data, (std::vector<float>{0, 1, 0, 1, 0, 0}));
}

TEST(Vbx, EmptySpeakerHasUnitVarianceAndZeroMean) {
    // A speaker whose column sum is 0 gets invL = 1 and alpha = 0: its log-likelihood is
    // Fa (G - 0.5 Σ Phi); after one iteration its responsibility follows from that alone.
    Array2 x(1, 1);
    x.at(0, 0) = 1;
    const auto init = vbx::initial_responsibilities({0}, 2, -1.0);
    const auto r = vbx::run_vbx(x, {4.0f}, init, 1.0, 1.0, 1, 1e-4);
    // Speaker 0: N = 1, invL = 0.2, alpha = 0.4: 2·0.4 - 0.5 (0.16 + 0.2) 4 + G = 0.08 + G.
    // Speaker 1: N = 0, invL = 1, alpha = 0: -0.5 (0 + 1) 4 + G = -2 + G.
    const double q0 = 1.0 / (1.0 + std::exp(-2.08));
    EXPECT_NEAR(r.q.at(0, 0), q0, 1e-6);
    EXPECT_NEAR(r.q.at(0, 1), 1 - q0, 1e-6);
}

}  // namespace
