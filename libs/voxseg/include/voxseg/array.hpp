#pragma once
// Row-major float arrays of two and three dimensions, and the shape check of model outputs.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace voxseg {

struct Array2 {
    std::size_t rows = 0, cols = 0;
    std::vector<float> data;

    Array2() = default;
    Array2(std::size_t r, std::size_t c, float fill = 0.0f) : rows(r), cols(c), data(r * c, fill) {}
    std::span<float> row(std::size_t r) { return {data.data() + r * cols, cols}; }
    std::span<const float> row(std::size_t r) const { return {data.data() + r * cols, cols}; }
    float& at(std::size_t r, std::size_t c) { return data[r * cols + c]; }
    float at(std::size_t r, std::size_t c) const { return data[r * cols + c]; }
};

struct Array3 {
    std::size_t d0 = 0, d1 = 0, d2 = 0;
    std::vector<float> data;

    Array3() = default;
    Array3(std::size_t a, std::size_t b, std::size_t c, float fill = 0.0f) : d0(a), d1(b), d2(c), data(a * b * c, fill) {}
    std::span<float> row(std::size_t i, std::size_t j) { return {data.data() + (i * d1 + j) * d2, d2}; }
    std::span<const float> row(std::size_t i, std::size_t j) const { return {data.data() + (i * d1 + j) * d2, d2}; }
    float at(std::size_t i, std::size_t j, std::size_t k) const { return data[(i * d1 + j) * d2 + k]; }
};

// Row-major signed 32-bit matrix (global speaker numbers, -2 for none).
struct Array2I {
    std::size_t rows = 0, cols = 0;
    std::vector<std::int32_t> data;

    Array2I() = default;
    Array2I(std::size_t r, std::size_t c, std::int32_t fill = 0) : rows(r), cols(c), data(r * c, fill) {}
    std::int32_t& at(std::size_t r, std::size_t c) { return data[r * cols + c]; }
    std::int32_t at(std::size_t r, std::size_t c) const { return data[r * cols + c]; }
};

// Makes a rows x cols array of exactly rows x cols values. The error text says why not: "out of
// bounds: ..." (too few values), "incompatible shape: ..." (too many) or "overflow: ..." (the product
// does not fit).
std::expected<Array2, std::string> array_from(std::vector<float> values, std::size_t rows, std::size_t cols);
// The same check for a value count that must hold at least `needed` values (a step reading a prefix).
std::expected<void, std::string> check_at_least(std::size_t have, std::size_t rows, std::size_t cols);

}  // namespace voxseg
