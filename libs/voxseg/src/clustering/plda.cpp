/*
 * Loads the PLDA parameters and projects embeddings with them. Loading reads six arrays, checks
 * that their shapes agree, and solves a generalized eigenproblem whose solution replaces the
 * file's transform and psi, ordered by falling eigenvalue. The projection reads that stored state
 * without changing it and relies on the ordering when it keeps only the leading dimensions. Matrix
 * work is row-major and in 64-bit throughout, narrowed to 32-bit at the very end.
 */
#include "voxseg/clustering/plda.hpp"

#include <cblas.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>

#include "blas_threads.hpp"
#include "voxseg/npy.hpp"

namespace voxseg::clustering::plda {
namespace {

// c = a . b (row-major), or with b transposed.
MatrixD gemm(const MatrixD& a, bool a_t, const MatrixD& b, bool b_t) {
    const std::size_t m = a_t ? a.cols : a.rows, k = a_t ? a.rows : a.cols, n = b_t ? b.rows : b.cols;
    MatrixD c(m, n);
    // BLAS rejects a leading dimension of 0, so empty operands never reach it.
    if (m == 0 || n == 0 || k == 0) return c;
    cblas_dgemm(CblasRowMajor, a_t ? CblasTrans : CblasNoTrans, b_t ? CblasTrans : CblasNoTrans, static_cast<int>(m),
                static_cast<int>(n), static_cast<int>(k), 1.0, a.data.data(), static_cast<int>(a.cols), b.data.data(),
                static_cast<int>(b.cols), 0.0, c.data.data(), static_cast<int>(n));
    return c;
}

// Inverts a square matrix in its own by-value copy: dgetrf leaves the LU factors and pivots, which
// dgetri then turns into the inverse.
std::expected<MatrixD, std::string> inverse(MatrixD m) {
    const auto n = static_cast<lapack_int>(m.rows);
    std::vector<lapack_int> pivots(m.rows);
    lapack_int info = LAPACKE_dgetrf(LAPACK_ROW_MAJOR, n, n, m.data.data(), n, pivots.data());
    if (info > 0) return std::unexpected(fmt::format("dgetrf: the matrix is singular (U({0},{0}) is exactly zero)", info));
    if (info < 0) return std::unexpected(fmt::format("dgetrf: illegal argument {}", -info));
    info = LAPACKE_dgetri(LAPACK_ROW_MAJOR, n, m.data.data(), n, pivots.data());
    if (info > 0) return std::unexpected(fmt::format("dgetri: the matrix is singular (U({0},{0}) is exactly zero)", info));
    if (info < 0) return std::unexpected(fmt::format("dgetri: illegal argument {}", -info));
    return m;
}

// Needs a two-dimensional array; the file's C order already matches the row-major layout, so
// values copy straight over.
MatrixD from(const npy::Array& a) {
    MatrixD m(a.shape[0], a.shape[1]);
    m.data = a.values;
    return m;
}

std::string shape_of(const npy::Array& a) { return fmt::format("({})", fmt::join(a.shape, ", ")); }

}  // namespace

MatrixD l2_normalize_rows(const MatrixD& m) {
    MatrixD out = m;
    for (std::size_t r = 0; r < out.rows; ++r) {
        double* row = out.data.data() + r * out.cols;
        double s = 0;
        for (std::size_t c = 0; c < out.cols; ++c) s += row[c] * row[c];
        // An all-zero row, or one whose sum is NaN, is left as it is instead of being divided.
        if (s > 0) {
            const double len = std::sqrt(s);
            for (std::size_t c = 0; c < out.cols; ++c) row[c] /= len;
        }
    }
    return out;
}

std::expected<Plda, std::string> Plda::load(const std::filesystem::path& dir) {
    detail::single_threaded_blas();
    // The order here must match the dimension list and the structured binding that names the
    // arrays below.
    const char* names[] = {"plda_mean1.npy", "plda_mean2.npy", "plda_lda.npy", "plda_mu.npy", "plda_tr.npy", "plda_psi.npy"};
    const std::size_t ndim[] = {1, 1, 2, 1, 2, 1};
    npy::Array arrays[6];
    for (std::size_t i = 0; i < 6; ++i) {
        auto a = npy::read(dir / names[i], ndim[i]);
        if (!a) return std::unexpected(a.error());
        arrays[i] = std::move(*a);
    }
    const auto& [mean1, mean2, lda, mu, tr_file, psi_file] = arrays;
    // The projections need lda D x d with mean1 of D, mean2 and mu of d, and a d x d eigenproblem.
    const std::size_t big_d = lda.shape[0], d = lda.shape[1];
    if (mean1.shape[0] != big_d || mean2.shape[0] != d || mu.shape[0] != d || tr_file.shape[0] != d ||
        tr_file.shape[1] != d || psi_file.shape[0] != d || d == 0)
        return std::unexpected(fmt::format(
            "plda parameter shapes disagree: plda_mean1.npy {}, plda_mean2.npy {}, plda_lda.npy {}, plda_mu.npy {}, "
            "plda_tr.npy {}, plda_psi.npy {}",
            shape_of(mean1), shape_of(mean2), shape_of(lda), shape_of(mu), shape_of(tr_file), shape_of(psi_file)));

    const MatrixD tr = from(tr_file);
    // W = inverse(trᵀ tr) and B = inverse(trᵀ diag(1/psi) tr). With d = 1, tr = 2 and psi = 3, W
    // is 1/4, B is 3/4, and the eigenvalue B/W gives back 3.
    auto w = inverse(gemm(tr, true, tr, false));
    if (!w) return std::unexpected(w.error());
    MatrixD t(tr.cols, tr.rows);  // trᵀ with column j divided by psi[j]
    for (std::size_t j = 0; j < t.cols; ++j) {
        const double p = psi_file.values[j];
        if (p == 0.0) return std::unexpected("plda psi contained zeros");
        for (std::size_t i = 0; i < t.rows; ++i) t.at(i, j) = tr.at(j, i) / p;
    }
    auto b = inverse(gemm(t, false, tr, false));
    if (!b) return std::unexpected(b.error());

    const auto n = static_cast<lapack_int>(d);
    std::vector<double> eig(d);
    MatrixD a = std::move(*b), bw = std::move(*w);
    // Type 1 solves B v = λ W v from the upper triangles. It overwrites a with the eigenvectors,
    // scaled so that vᵀ W v = 1, and bw with a Cholesky factor.
    const lapack_int info = LAPACKE_dsygv(LAPACK_ROW_MAJOR, 1, 'V', 'U', n, a.data.data(), n, bw.data.data(), n, eig.data());
    // Must be tested before the plain positive case: with d = 128, info 130 means the leading
    // minor of order 2 failed, while 1 to 128 means no convergence.
    if (info > static_cast<lapack_int>(d))
        return std::unexpected(fmt::format("dsygv: the matrix W is not positive definite (leading minor {})", info - n));
    if (info > 0) return std::unexpected(fmt::format("dsygv: the eigen solution did not converge ({} off-diagonal elements)", info));
    if (info < 0) return std::unexpected(fmt::format("dsygv: illegal argument {}", -info));

    Plda p;
    p.mean1_ = mean1.values;
    p.mean2_ = mean2.values;
    p.lda_ = from(lda);
    p.mu_ = mu.values;
    p.tr_ = MatrixD(d, d);
    p.psi_.resize(d);
    for (std::size_t i = 0; i < d; ++i) {
        // Reversing puts the largest eigenvalue in row 0, with its eigenvector as that row; for d
        // = 3 the sources are columns 2, 1, 0.
        const std::size_t src = d - 1 - i;  // eigenvalues come out ascending
        p.psi_[i] = eig[src];
        for (std::size_t k = 0; k < d; ++k) p.tr_.at(i, k) = a.at(k, src);  // eigenvectors are columns
    }
    return p;
}

// Centres each row on mean1, scales it to length sqrt(D), maps it through lda, then centres on
// mean2, scales to sqrt(d) and subtracts mu before the final rotation. Rows of x need D columns;
// the result is n x min(d, k_max).
Array2 Plda::transform(const Array2& x, std::size_t k_max) const {
    detail::single_threaded_blas();
    const std::size_t n = x.rows, big_d = lda_.rows, d = lda_.cols;
    MatrixD y(n, big_d);
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = 0; c < big_d; ++c) y.at(r, c) = static_cast<double>(x.at(r, c)) - mean1_[c];
    y = l2_normalize_rows(y);
    // Unit length times sqrt(D) makes the mean squared component 1; for D = 256 the factor is 16.
    const double s1 = std::sqrt(static_cast<double>(big_d));
    for (auto& v : y.data) v *= s1;
    MatrixD z = gemm(y, false, lda_, false);
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = 0; c < d; ++c) z.at(r, c) -= mean2_[c];
    z = l2_normalize_rows(z);
    const double s2 = std::sqrt(static_cast<double>(d));
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = 0; c < d; ++c) z.at(r, c) = z.at(r, c) * s2 - mu_[c];
    const std::size_t k = std::min(tr_.rows, k_max);
    MatrixD head(k, tr_.cols);
    // Rows are contiguous, so the first k * cols values are exactly the k directions with the
    // largest eigenvalues.
    std::copy_n(tr_.data.begin(), k * tr_.cols, head.data.begin());
    const MatrixD out = gemm(z, false, head, true);
    Array2 result(n, k);
    for (std::size_t i = 0; i < out.data.size(); ++i) result.data[i] = static_cast<float>(out.data[i]);
    return result;
}

}  // namespace voxseg::clustering::plda
