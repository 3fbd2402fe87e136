#pragma once
// PLDA parameters: read from six .npy files, with the PLDA basis re-derived at load as the generalized
// eigenvectors ordered from the largest eigenvalue down; and the projection of raw embeddings into
// that space. Immutable after the load.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "voxseg/array.hpp"

namespace voxseg::clustering::plda {

// Row-major 64-bit matrix.
struct MatrixD {
    std::size_t rows = 0, cols = 0;
    std::vector<double> data;
    MatrixD() = default;
    MatrixD(std::size_t r, std::size_t c) : rows(r), cols(c), data(r * c, 0.0) {}
    double& at(std::size_t r, std::size_t c) { return data[r * cols + c]; }
    double at(std::size_t r, std::size_t c) const { return data[r * cols + c]; }
};

class Plda {
public:
    // "plda_mean1.npy", "plda_mean2.npy", "plda_lda.npy", "plda_mu.npy", "plda_tr.npy", "plda_psi.npy".
    static std::expected<Plda, std::string> load(const std::filesystem::path& dir);

    // n x D raw embeddings -> n x min(rows of tr, k_max) PLDA features. `embeddings.cols` must equal
    // the length of mean1.
    Array2 transform(const Array2& embeddings, std::size_t k_max) const;

    const std::vector<double>& mean1() const { return mean1_; }
    const std::vector<double>& mean2() const { return mean2_; }
    const MatrixD& lda() const { return lda_; }
    const std::vector<double>& mu() const { return mu_; }
    const MatrixD& tr() const { return tr_; }
    const std::vector<double>& psi() const { return psi_; }

private:
    std::vector<double> mean1_, mean2_;
    MatrixD lda_;
    std::vector<double> mu_;
    MatrixD tr_;
    std::vector<double> psi_;
};

// Every row divided by its Euclidean length; rows of length zero (or NaN) stay as they are.
MatrixD l2_normalize_rows(const MatrixD& m);

}  // namespace voxseg::clustering::plda
