#pragma once
// Reader of NumPy ".npy" files holding little-endian 32- or 64-bit floats in C order (format versions
// 1 to 3). The header, the shape and the data size are checked against the file before the values are
// allocated; values are returned widened to 64-bit.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace voxseg::npy {

struct Header {
    std::vector<std::size_t> shape;
    bool f32 = false;          // "<f4"; otherwise "<f8"
    std::size_t data_offset = 0;
    std::size_t count = 0;     // product of the shape
};

struct Array {
    std::vector<std::size_t> shape;
    std::vector<double> values;
    bool f32 = false;
};

// Parses the preamble and header of a file of `file_size` bytes whose first bytes are `prefix` (at
// least the whole header, or all of the file when shorter) and checks that the data fills the rest
// exactly.
std::expected<Header, std::string> parse_header(std::span<const std::uint8_t> prefix, std::uint64_t file_size);
// A whole file in memory.
std::expected<Array, std::string> parse(std::span<const std::uint8_t> bytes);
// Reads the file and requires `ndim` dimensions. Error texts start with the path.
std::expected<Array, std::string> read(const std::filesystem::path& path, std::size_t ndim);

}  // namespace voxseg::npy
