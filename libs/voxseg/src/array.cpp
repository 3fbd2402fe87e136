/*
 * Checks that a flat list of floats fits a rows x cols shape before it is used as a matrix. Both
 * public functions compute the element count with an overflow guard first, so a wrapped product
 * can't match a short list. Failures come back as text.
 */
#include "voxseg/array.hpp"

#include <fmt/format.h>

#include <limits>

namespace voxseg {
namespace {

std::expected<std::size_t, std::string> element_count(std::size_t rows, std::size_t cols) {
    // Dividing instead of multiplying keeps the test itself from wrapping; zero columns skip the
    // division and give a count of 0.
    if (cols != 0 && rows > std::numeric_limits<std::size_t>::max() / cols)
        return std::unexpected(fmt::format("overflow: shape [{}, {}] has more elements than fit in memory", rows, cols));
    return rows * cols;
}

std::string mismatch(std::size_t have, std::size_t rows, std::size_t cols, std::size_t need) {
    // For shape [2, 3], 5 values are out of bounds and 7 are incompatible.
    if (have < need) return fmt::format("out of bounds: {} values for shape [{}, {}]", have, rows, cols);
    return fmt::format("incompatible shape: {} values for shape [{}, {}]", have, rows, cols);
}

}  // namespace

std::expected<Array2, std::string> array_from(std::vector<float> values, std::size_t rows, std::size_t cols) {
    auto need = element_count(rows, cols);
    if (!need) return std::unexpected(need.error());
    if (values.size() != *need) return std::unexpected(mismatch(values.size(), rows, cols, *need));
    Array2 a;
    a.rows = rows;
    a.cols = cols;
    a.data = std::move(values);
    return a;
}

std::expected<void, std::string> check_at_least(std::size_t have, std::size_t rows, std::size_t cols) {
    auto need = element_count(rows, cols);
    if (!need) return std::unexpected(need.error());
    if (have < *need) return std::unexpected(mismatch(have, rows, cols, *need));
    return {};
}

}  // namespace voxseg
