/*
 * Checks the PLDA loader and its transform against answers reached another way: small matrix
 * helpers rebuild the equations, one diagonal case is solved by hand and one input row has a
 * closed form. Files holds a parameter set in memory, random_files fills it from a seed, and write
 * puts it into a directory for Plda::load. The loaded result has to solve B v = psi W v, where W
 * and B follow from the tr and psi files, with the solutions as rows of tr() in falling order of
 * psi.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "testing/onnx/voxseg_models.hpp"
#include "testing/temp_dir.hpp"
#include "voxseg/clustering/plda.hpp"
#include "voxseg/npy.hpp"

namespace {

namespace gen = testing_support::onnx::voxseg;
using voxseg::clustering::plda::MatrixD;
using voxseg::clustering::plda::Plda;

// Plain Gauss-Jordan inverse with partial pivoting: an independent check of the library's result.
MatrixD invert(MatrixD m) {
    // Row operations that reduce m to the identity are applied to inv as well, which turns the
    // identity it starts as into the inverse. m has to be square and non-singular; a zero pivot
    // would fill the result with infinities or NaN.
    const std::size_t n = m.rows;
    MatrixD inv(n, n);
    for (std::size_t i = 0; i < n; ++i) inv.at(i, i) = 1;
    for (std::size_t c = 0; c < n; ++c) {
        // Takes the largest entry at or below the diagonal as pivot, so a zero on the diagonal, as
        // in the rows (0, 1), (1, 0), is not divided by.
        std::size_t p = c;
        for (std::size_t r = c + 1; r < n; ++r)
            if (std::fabs(m.at(r, c)) > std::fabs(m.at(p, c))) p = r;
        for (std::size_t k = 0; k < n; ++k) std::swap(m.at(c, k), m.at(p, k)), std::swap(inv.at(c, k), inv.at(p, k));
        // Copied first, because the loop overwrites m.at(c, c) with 1 and the remaining columns
        // would then be divided by that. The factor f below is copied for a similar reason.
        const double d = m.at(c, c);
        for (std::size_t k = 0; k < n; ++k) m.at(c, k) /= d, inv.at(c, k) /= d;
        for (std::size_t r = 0; r < n; ++r) {
            if (r == c) continue;
            const double f = m.at(r, c);
            for (std::size_t k = 0; k < n; ++k) m.at(r, k) -= f * m.at(c, k), inv.at(r, k) -= f * inv.at(c, k);
        }
    }
    return inv;
}

MatrixD mul(const MatrixD& a, const MatrixD& b) {
    MatrixD c(a.rows, b.cols);
    for (std::size_t i = 0; i < a.rows; ++i)
        for (std::size_t j = 0; j < b.cols; ++j)
            for (std::size_t k = 0; k < a.cols; ++k) c.at(i, j) += a.at(i, k) * b.at(k, j);
    return c;
}

MatrixD transpose(const MatrixD& a) {
    MatrixD t(a.cols, a.rows);
    for (std::size_t i = 0; i < a.rows; ++i)
        for (std::size_t j = 0; j < a.cols; ++j) t.at(j, i) = a.at(i, j);
    return t;
}

// Matrices are row-major. The vector lengths have to match big_d and d, since write takes the
// shapes from those two and not from the vectors.
struct Files {
    std::vector<double> mean1, mean2, lda, mu, tr, psi;
    std::size_t big_d, d;
    // A failed ASSERT returns from write only, so the calling test is marked as failed but goes
    // on.
    void write(const std::filesystem::path& dir, bool f32 = false) const {
        ASSERT_TRUE(gen::write_npy(dir / "plda_mean1.npy", {big_d}, mean1, f32).has_value());
        ASSERT_TRUE(gen::write_npy(dir / "plda_mean2.npy", {d}, mean2, f32).has_value());
        ASSERT_TRUE(gen::write_npy(dir / "plda_lda.npy", {big_d, d}, lda, f32).has_value());
        ASSERT_TRUE(gen::write_npy(dir / "plda_mu.npy", {d}, mu, f32).has_value());
        ASSERT_TRUE(gen::write_npy(dir / "plda_tr.npy", {d, d}, tr, f32).has_value());
        ASSERT_TRUE(gen::write_npy(dir / "plda_psi.npy", {d}, psi, f32).has_value());
    }
};

// Makes a square case with big_d = d = n. psi is drawn from 0.5 to 10, which keeps it away from
// the zeros that the loader refuses.
Files random_files(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    std::uniform_real_distribution<double> u(0.5, 10.0);
    auto values = [&](std::size_t k) {
        std::vector<double> v(k);
        for (auto& x : v) x = g(rng);
        return v;
    };
    Files f{values(n), values(n), values(n * n), values(n), values(n * n), {}, n, n};
    for (std::size_t i = 0; i < n; ++i) f.psi.push_back(u(rng));
    return f;
}

TEST(Plda, RandomCaseSolvesTheDefiningEquations) {
    testing_support::TempDir dir;
    const auto f = random_files(8, 42);
    f.write(dir.path());
    auto p = Plda::load(dir.path());
    ASSERT_TRUE(p.has_value()) << p.error();

    MatrixD tr(8, 8);
    tr.data = f.tr;
    const MatrixD w = invert(mul(transpose(tr), tr));
    MatrixD t = transpose(tr);
    // Dividing column j of the transpose by psi[j] gives tr^T diag(1 / psi), so B becomes the
    // inverse of tr^T diag(1 / psi) tr.
    for (std::size_t i = 0; i < 8; ++i)
        for (std::size_t j = 0; j < 8; ++j) t.at(i, j) /= f.psi[j];
    const MatrixD b = invert(mul(t, tr));

    ASSERT_EQ(p->psi().size(), 8u);
    ASSERT_EQ(p->tr().rows, 8u);
    for (std::size_t i = 0; i + 1 < 8; ++i) EXPECT_GE(p->psi()[i], p->psi()[i + 1]);
    // Row i of tr() is taken as the column v. B v = psi_i W v makes it a solution, and v^T W v = 1
    // fixes its length, which the first equation leaves open.
    for (std::size_t i = 0; i < 8; ++i) {
        MatrixD v(8, 1);
        for (std::size_t k = 0; k < 8; ++k) v.at(k, 0) = p->tr().at(i, k);
        const MatrixD bv = mul(b, v), wv = mul(w, v);
        double scale = 0;
        for (std::size_t k = 0; k < 8; ++k) scale = std::max(scale, std::fabs(bv.at(k, 0)));
        for (std::size_t k = 0; k < 8; ++k) EXPECT_NEAR(bv.at(k, 0), p->psi()[i] * wv.at(k, 0), 1e-9 * scale) << i;
        EXPECT_NEAR(mul(transpose(v), wv).at(0, 0), 1.0, 1e-9) << i;
    }
    // The eigenvalues of this problem are the file's psi values, sorted from the largest down.
    auto sorted = f.psi;
    std::sort(sorted.rbegin(), sorted.rend());
    for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR(p->psi()[i], sorted[i], 1e-9 * sorted[0]);
}

TEST(Plda, DiagonalCaseWorkedByHand) {
    // tr = diag(2, 1, 0.5), psi = (1, 3, 2): W = diag(1/4, 1, 4), T tr = diag(4, 1/3, 1/8), so
    // B = diag(1/4, 3, 8) and B v = λ W v has λ = 1, 3, 2 on e0, e1, e2. Sorted: psi (3, 2, 1), rows
    // e1 / sqrt(1), e2 / sqrt(4), e0 / sqrt(1/4) (each up to its sign).
    testing_support::TempDir dir;
    Files f{{0, 0, 0}, {0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}, {2, 0, 0, 0, 1, 0, 0, 0, 0.5}, {1, 3, 2}, 3, 3};
    f.write(dir.path());
    auto p = Plda::load(dir.path());
    ASSERT_TRUE(p.has_value()) << p.error();
    const std::vector<double> psi{3, 2, 1};
    const double rows[3][3] = {{0, 1, 0}, {0, 0, 0.5}, {2, 0, 0}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(p->psi()[i], psi[i], 1e-12);
        // A solution may be multiplied by -1 and stay one, so absolute values are compared.
        for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(std::fabs(p->tr().at(i, k)), rows[i][k], 1e-12) << i << "," << k;
    }
}

TEST(Plda, RowEqualToMean1DividesByNothing) {
    testing_support::TempDir dir;
    auto f = random_files(8, 7);
    for (auto& v : f.mean1) v = static_cast<double>(static_cast<float>(v));  // a row can hold it exactly
    f.write(dir.path());
    auto p = Plda::load(dir.path());
    ASSERT_TRUE(p.has_value()) << p.error();
    voxseg::Array2 x(1, 8);
    // Without the rounding of mean1, this row could differ from it by a tiny amount, and scaling
    // to a fixed length would blow that up instead of leaving zero.
    for (std::size_t c = 0; c < 8; ++c) x.at(0, c) = static_cast<float>(f.mean1[c]);
    const auto z = p->transform(x, 8);
    // The centred row is zero and stays zero; after the LDA step it is -mean2.
    double len = 0;
    for (double v : f.mean2) len += v * v;
    len = std::sqrt(len);
    for (std::size_t i = 0; i < 8; ++i) {
        // After the LDA step the row is scaled to length sqrt(8), mu is subtracted and the result
        // is projected on row i of tr().
        double expect = 0;
        for (std::size_t k = 0; k < 8; ++k) expect += (std::sqrt(8.0) * (-f.mean2[k] / len) - f.mu[k]) * p->tr().at(i, k);
        EXPECT_TRUE(std::isfinite(z.at(0, i)));
        EXPECT_NEAR(z.at(0, i), expect, 1e-5 * std::max(1.0, std::fabs(expect))) << i;
    }
}

TEST(Plda, ColumnCountFollowsKMax) {
    testing_support::TempDir dir;
    random_files(8, 3).write(dir.path());
    auto p = Plda::load(dir.path());
    ASSERT_TRUE(p.has_value());
    // Three rows of 8 columns: a limit of 100 is cut to 8, a limit of 0 leaves three rows without
    // columns, and an input without rows still gets the 5 columns asked for.
    voxseg::Array2 x(3, 8, 0.5f);
    EXPECT_EQ(p->transform(x, 100).cols, 8u);
    EXPECT_EQ(p->transform(x, 0).cols, 0u);
    EXPECT_EQ(p->transform(x, 0).rows, 3u);
    EXPECT_EQ(p->transform(voxseg::Array2(0, 8), 5).rows, 0u);
    EXPECT_EQ(p->transform(voxseg::Array2(0, 8), 5).cols, 5u);
}

TEST(Plda, ThirtyTwoBitFilesLoadLikeTheSameValuesAtSixtyFour) {
    testing_support::TempDir a, b;
    ASSERT_TRUE(gen::write_plda_files(a.path(), true).has_value());
    auto p32 = Plda::load(a.path());
    ASSERT_TRUE(p32.has_value()) << p32.error();
    // The same values, rounded to 32-bit, stored as 64-bit.
    const std::pair<const char*, std::size_t> files[] = {{"plda_mean1.npy", 1}, {"plda_mean2.npy", 1}, {"plda_lda.npy", 2},
                                                         {"plda_mu.npy", 1},    {"plda_tr.npy", 2},    {"plda_psi.npy", 1}};
    for (const auto& [name, ndim] : files) {
        auto arr = voxseg::npy::read(a / name, ndim);
        ASSERT_TRUE(arr.has_value()) << arr.error();
        // read has already widened the values to double, so writing them with f32 off repeats the
        // numbers exactly and the loaded results can be compared without a tolerance.
        ASSERT_TRUE(gen::write_npy(b / name, arr->shape, arr->values, false).has_value());
    }
    auto p64 = Plda::load(b.path());
    ASSERT_TRUE(p64.has_value());
    EXPECT_EQ(p32->psi(), p64->psi());
    EXPECT_EQ(p32->tr().data, p64->tr().data);
    EXPECT_EQ(p32->lda().data, p64->lda().data);
}

TEST(Plda, LoadFailures) {
    struct Case {
        const char* name;
        std::function<void(Files&)> change;
        std::string error;
    };
    // -0.0 == 0.0, so the sign does not get it past the zero test. The all-zero tr comes with
    // valid psi values and shapes, so it gets as far as the factorisation.
    const std::vector<Case> cases{
        {"zero psi", [](Files& f) { f.psi[3] = 0.0; }, "plda psi contained zeros"},
        {"negative zero psi", [](Files& f) { f.psi[0] = -0.0; }, "plda psi contained zeros"},
        {"singular tr", [](Files& f) { std::fill(f.tr.begin(), f.tr.end(), 0.0); }, "dgetrf: the matrix is singular"},
    };
    for (const auto& c : cases) {
        testing_support::TempDir dir;
        auto f = random_files(8, 5);
        c.change(f);
        f.write(dir.path());
        auto p = Plda::load(dir.path());
        ASSERT_FALSE(p.has_value()) << c.name;
        EXPECT_EQ(p.error().substr(0, c.error.size()), c.error) << c.name << ": " << p.error();
    }
    // The shape error names every file with its shape.
    testing_support::TempDir dir;
    auto f = random_files(8, 5);
    f.write(dir.path());
    ASSERT_TRUE(gen::write_npy(dir / "plda_mu.npy", {5}, {1, 2, 3, 4, 5}).has_value());
    auto p = Plda::load(dir.path());
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error(),
              "plda parameter shapes disagree: plda_mean1.npy (8), plda_mean2.npy (8), plda_lda.npy (8, 8), plda_mu.npy (5), "
              "plda_tr.npy (8, 8), plda_psi.npy (8)");
    // A NaN passes the zero test (the load may still fail later, but not with that text).
    f.psi[2] = std::nan("");
    // f still has 8 values in mu, so this write also restores the plda_mu.npy replaced above;
    // otherwise the shapes would still disagree.
    f.write(dir.path());
    p = Plda::load(dir.path());
    if (!p) {
        EXPECT_NE(p.error(), "plda psi contained zeros");
    }
    // A missing file is the reader's error with the path.
    std::filesystem::remove(dir / "plda_lda.npy");
    p = Plda::load(dir.path());
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error(), (dir / "plda_lda.npy").string() + ": No such file or directory");
}

}  // namespace
