#pragma once
// The powerset of three local speakers with at most two at once, and the decoding of a window's
// class scores into per-frame speaker activity.
#include "voxseg/array.hpp"

namespace voxseg::powerset {

// 7 x 3: rows {}, {0}, {1}, {2}, {0,1}, {0,2}, {1,2}.
Array2 powerset_mapping();

// F x C scores (C at most the mapping's rows) -> F x 3 activity of 0.0/1.0. Each frame takes its
// highest class under IEEE totalOrder; among equal scores the highest class wins.
Array2 powerset_to_multilabel(const Array2& scores, const Array2& mapping);

}  // namespace voxseg::powerset
