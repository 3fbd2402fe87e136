#pragma once
// Per-speaker clean-up of a frames x speakers activation matrix: hysteresis, removal of short
// runs, filling of short inner gaps and padding of runs.
#include "voxseg/array.hpp"
#include "voxseg/config.hpp"

namespace voxseg::binarize {

// A new matrix of 1.0/0.0 under `onset`, `offset`, `min_on_frames`, `min_off_frames`,
// `pad_onset_frames` and `pad_offset_frames` of the options.
Array2 binarize(const Array2& activations, const RunOptions& options);

}  // namespace voxseg::binarize
