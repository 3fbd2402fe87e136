#pragma once
// Variational Bayes refinement of the AHC labelling in PLDA space: soft responsibilities of K
// candidate speakers and a prior weight per speaker. 64-bit inside, 32-bit in and out.
#include <cstdint>
#include <vector>

#include "voxseg/array.hpp"

namespace voxseg::clustering::vbx {

// n x K: one-hot rows from the labels, scaled by `init_smoothing` and softmaxed per row (a negative
// smoothing keeps the one-hot rows).
Array2 initial_responsibilities(const std::vector<std::uint64_t>& labels, std::size_t k, double init_smoothing);

struct Result {
    Array2 q;               // n x K responsibilities
    std::vector<float> sp;  // K priors
};

// X: n x D features; phi: D between-speaker variances. Never fails; non-finite values propagate.
Result run_vbx(const Array2& x, const std::vector<float>& phi, const Array2& initial, double fa, double fb,
               std::uint64_t max_iters, double epsilon);

}  // namespace voxseg::clustering::vbx
