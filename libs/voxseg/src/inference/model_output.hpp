#pragma once
// Internal: checks on the shapes of model outputs and the error texts the inference steps compose.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "onnxrt/onnxrt.hpp"

namespace voxseg::inference {

inline onnxrt::Error step_error(std::string message) { return onnxrt::Error::fail(std::move(message)); }

// "<label>: invalid output shape: <detail>"
inline onnxrt::Error invalid_shape(std::string_view label, std::string_view detail) {
    return step_error(fmt::format("{}: invalid output shape: {}", label, detail));
}

// Dimension i of the shape as a size, when it exists and is not negative.
inline std::optional<std::size_t> dim(const std::vector<std::int64_t>& shape, std::size_t i) {
    if (i >= shape.size() || shape[i] < 0) return std::nullopt;
    return static_cast<std::size_t>(shape[i]);
}

inline std::string dims_text(const std::vector<std::int64_t>& shape) {
    return fmt::format("expected at least 3 dimensions, got [{}]", fmt::join(shape, ", "));
}

}  // namespace voxseg::inference
