/*
 * Refines a soft assignment of vectors to clusters by variational Bayes, in the manner of VBx. A
 * hard labelling is first turned into responsibilities, one row per vector and one column per
 * cluster. The iteration then alternates between fitting each cluster's posterior to the current
 * responsibilities and deriving new responsibilities and cluster weights from those posteriors. It
 * ends when the evidence bound grows too little or the iteration limit is reached.
 */
#include "voxseg/clustering/vbx.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace voxseg::clustering::vbx {

Array2 initial_responsibilities(const std::vector<std::uint64_t>& labels, std::size_t k, double init_smoothing) {
    Array2 q(labels.size(), k);
    for (std::size_t i = 0; i < labels.size(); ++i)
        if (labels[i] < k) q.at(i, labels[i]) = 1.0f;
    // A negative smoothing keeps the hard 0/1 rows. Otherwise each row goes through a softmax:
    // with k = 2 and smoothing 7, (1, 0) becomes about (0.9991, 0.0009). A label of k or more left
    // its row at zero, which the softmax turns into equal shares.
    if (init_smoothing < 0) return q;
    const auto scale = static_cast<float>(init_smoothing);
    for (std::size_t i = 0; i < q.rows; ++i) {
        auto row = q.row(i);
        float m = -std::numeric_limits<float>::infinity();
        for (auto& v : row) v *= scale, m = std::max(m, v);
        float sum = 0;
        // With the row maximum subtracted, exp never exceeds 1, so a large smoothing cannot
        // overflow.
        for (auto& v : row) v = std::exp(v - m), sum += v;
        for (auto& v : row) v /= sum;
    }
    return q;
}

// Needs one row of initial per row of x32 and a phi32 entry per column, since both are indexed
// unchecked.
Result run_vbx(const Array2& x32, const std::vector<float>& phi32, const Array2& initial, double fa, double fb,
               std::uint64_t max_iters, double epsilon) {
    const std::size_t n = x32.rows, dim = x32.cols, k = initial.cols;
    constexpr double LOG_2PI = 1.8378770664093453;
    std::vector<double> x(x32.data.begin(), x32.data.end());
    std::vector<double> phi(phi32.begin(), phi32.end());
    std::vector<double> gamma(initial.data.begin(), initial.data.end());
    std::vector<double> pi(k, 1.0 / static_cast<double>(k));
    const int di = static_cast<int>(dim);

    std::vector<double> g(n), v(dim), rho(n * dim);
    // The standard normal log density of each vector depends on no cluster, so it is computed
    // once, outside the loop.
    for (std::size_t i = 0; i < n; ++i)
        g[i] = -0.5 * (cblas_ddot(di, &x[i * dim], 1, &x[i * dim], 1) + static_cast<double>(dim) * LOG_2PI);
    for (std::size_t d = 0; d < dim; ++d) v[d] = std::sqrt(phi[d]);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t d = 0; d < dim; ++d) rho[i * dim + d] = x[i * dim + d] * v[d];

    const double ratio = fa / fb;
    double previous = -std::numeric_limits<double>::infinity();
    std::vector<double> log_p(n * k), log_p_x(n), lpi(k), nk(k);
    for (std::uint64_t t = 0; t < max_iters; ++t) {
        std::fill(nk.begin(), nk.end(), 0.0);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t c = 0; c < k; ++c) nk[c] += gamma[i * k + c];
        std::vector<double> inv_l(k * dim), alpha(k * dim, 0.0);
        // An empty cluster has nk = 0 and falls back to the prior variance 1; with nk = 10, ratio
        // = 0.5 and phi = 2 it shrinks to 1 / 11.
        for (std::size_t c = 0; c < k; ++c)
            for (std::size_t d = 0; d < dim; ++d) inv_l[c * dim + d] = 1.0 / (nk[c] * ratio * phi[d] + 1.0);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t c = 0; c < k; ++c) {
                const double w = gamma[i * k + c];
                for (std::size_t d = 0; d < dim; ++d) alpha[c * dim + d] += w * rho[i * dim + d];
            }
        for (std::size_t c = 0; c < k; ++c)
            for (std::size_t d = 0; d < dim; ++d) alpha[c * dim + d] *= ratio * inv_l[c * dim + d];
        std::vector<double> penalty(k, 0.0);  // 0.5 x sum over d of (alpha² + invL) x Phi
        for (std::size_t c = 0; c < k; ++c) {
            for (std::size_t d = 0; d < dim; ++d) {
                const double a = alpha[c * dim + d];
                penalty[c] += (a * a + inv_l[c * dim + d]) * phi[d];
            }
            penalty[c] *= 0.5;
        }
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t c = 0; c < k; ++c)
                log_p[i * k + c] = fa * (cblas_ddot(di, &rho[i * dim], 1, &alpha[c * dim], 1) - penalty[c] + g[i]);
        // The small offset keeps the logarithm finite when a cluster's weight has dropped to 0.
        for (std::size_t c = 0; c < k; ++c) lpi[c] = std::log(pi[c] + 1e-8);
        for (std::size_t i = 0; i < n; ++i) {
            double m = -std::numeric_limits<double>::infinity();
            bool any = false;
            for (std::size_t c = 0; c < k; ++c) {
                const double val = log_p[i * k + c] + lpi[c];
                if (std::isnan(val)) continue;
                if (!any || val > m) m = val, any = true;
            }
            if (!any) {
                log_p_x[i] = std::numeric_limits<double>::quiet_NaN();
            } else if (std::isinf(m)) {
                log_p_x[i] = m;
            } else {
                // Log-sum-exp: for -1000 and -1001 plain exp would underflow to 0, but after
                // subtracting m the sum is 1.368 and the result about -999.69.
                double s = 0;
                for (std::size_t c = 0; c < k; ++c) s += std::exp(log_p[i * k + c] + lpi[c] - m);
                log_p_x[i] = m + std::log(s);
            }
            for (std::size_t c = 0; c < k; ++c) gamma[i * k + c] = std::exp(log_p[i * k + c] + lpi[c] - log_p_x[i]);
        }
        double total = 0;
        for (std::size_t c = 0; c < k; ++c) {
            pi[c] = 0;
            for (std::size_t i = 0; i < n; ++i) pi[c] += gamma[i * k + c];
            total += pi[c];
        }
        for (auto& p : pi) p /= total;
        double elbo = 0;
        for (double l : log_p_x) elbo += l;
        double reg = 0;
        // An empty cluster (invL = 1, alpha = 0) adds exactly 0 here.
        for (std::size_t j = 0; j < k * dim; ++j) reg += std::log(inv_l[j]) - inv_l[j] - alpha[j] * alpha[j] + 1.0;
        elbo += fb / 2.0 * reg;
        // A falling bound also stops a run with a positive epsilon. gamma and pi are already
        // updated, so the result includes this last pass.
        if (t > 0 && epsilon > elbo - previous) break;
        previous = elbo;
    }
    Result r{Array2(n, k), std::vector<float>(k)};
    for (std::size_t j = 0; j < gamma.size(); ++j) r.q.data[j] = static_cast<float>(gamma[j]);
    for (std::size_t c = 0; c < k; ++c) r.sp[c] = static_cast<float>(pi[c]);
    return r;
}

}  // namespace voxseg::clustering::vbx
