// NPY files and the generated PLDA parameters of the diarization tests.
#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <random>

#include "syncsafe/syncsafe.hpp"
#include "testing/onnx/voxseg_models.hpp"

namespace testing_support::onnx::voxseg {
namespace {

// Rows x cols with orthonormal columns (Gram-Schmidt of seeded Gaussian values), row-major.
std::vector<double> orthonormal_columns(std::size_t rows, std::size_t cols, unsigned seed) {
    // The engine's sequence is fixed by the standard but the distribution's algorithm is not, so
    // values may differ between standard libraries; the columns come out orthonormal either way.
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<double> m(rows * cols);
    for (auto& v : m) v = g(rng);
    // Needs cols <= rows, since no more than rows columns can be mutually orthogonal.
    for (std::size_t c = 0; c < cols; ++c) {
        // The dot product uses column c as already reduced by the earlier columns, not its first
        // values; this keeps rounding errors from building up.
        for (std::size_t p = 0; p < c; ++p) {
            double dot = 0;
            for (std::size_t r = 0; r < rows; ++r) dot += m[r * cols + c] * m[r * cols + p];
            for (std::size_t r = 0; r < rows; ++r) m[r * cols + c] -= dot * m[r * cols + p];
        }
        double norm = 0;
        for (std::size_t r = 0; r < rows; ++r) norm += m[r * cols + c] * m[r * cols + c];
        for (std::size_t r = 0; r < rows; ++r) m[r * cols + c] /= std::sqrt(norm);
    }
    return m;
}

// Gaussian values around zero with scale as standard deviation.
std::vector<double> small_values(std::size_t n, unsigned seed, double scale) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, scale);
    std::vector<double> v(n);
    for (auto& x : v) x = g(rng);
    return v;
}

}  // namespace

std::expected<void, std::string> write_npy(const std::filesystem::path& file, const std::vector<std::size_t>& shape,
                                           const std::vector<double>& values, bool f32, int version) {
    std::string dims;
    for (auto d : shape) dims += fmt::format("{}, ", d);
    // Cuts the trailing separator: {192, 128} gives "192, 128". A single size keeps its comma,
    // "128,", because Python reads (128) as a number and not as a tuple. An empty shape stays
    // "()".
    if (shape.size() > 1) dims.resize(dims.size() - 2);
    else if (shape.size() == 1) dims.resize(dims.size() - 1);
    std::string header = fmt::format("{{'descr': '{}', 'fortran_order': False, 'shape': ({}), }}", f32 ? "<f4" : "<f8", dims);
    // Six magic bytes, two version bytes and a length of 2 bytes in version 1, otherwise 4. The
    // spaces and the newline bring preamble plus header to a multiple of 64: shape {128} as f8 has
    // a 59-character header, gets 58 spaces and a newline, and 10 + 118 = 128.
    const std::size_t preamble = version == 1 ? 10 : 12;
    while ((preamble + header.size() + 1) % 64 != 0) header += ' ';
    header += '\n';
    std::string out = "\x93NUMPY";
    out += static_cast<char>(version);
    out += '\0';
    const auto len = static_cast<std::uint32_t>(header.size());
    // Header length, low byte first, padding and newline included.
    for (std::size_t i = 0; i < preamble - 8; ++i) out += static_cast<char>((len >> (8 * i)) & 0xFF);
    out += header;
    for (double v : values) {
        char bytes[8];
        // The header declares little-endian values and the bytes are copied as they lie in memory,
        // so the host has to be little-endian.
        if (f32) {
            const float f = static_cast<float>(v);
            std::memcpy(bytes, &f, 4);
            out.append(bytes, 4);
        } else {
            std::memcpy(bytes, &v, 8);
            out.append(bytes, 8);
        }
    }
    if (auto r = syncsafe::write(file, out); !r) return std::unexpected(r.error().message());
    return {};
}

std::expected<std::vector<std::string>, std::string> write_plda_files(const std::filesystem::path& dir, bool f32) {
    constexpr std::size_t D = EMBEDDING_DIM, d = 128;
    std::vector<double> psi(d);
    // Decreasing variances, with neighbouring pairs swapped so that the load has to sort them.
    for (std::size_t i = 0; i < d; ++i) psi[i] = 20.0 * std::exp(-static_cast<double>(i) / 24.0) + 0.05;
    for (std::size_t i = 0; i + 1 < d; i += 2) std::swap(psi[i], psi[i + 1]);
    // Each generated array has its own seed, so none repeats another's values.
    const std::vector<std::pair<std::string, std::pair<std::vector<std::size_t>, std::vector<double>>>> files{
        {"plda_mean1.npy", {{D}, small_values(D, 11, 0.002)}},
        {"plda_mean2.npy", {{d}, small_values(d, 12, 0.01)}},
        {"plda_lda.npy", {{D, d}, orthonormal_columns(D, d, 13)}},
        {"plda_mu.npy", {{d}, small_values(d, 14, 0.01)}},
        {"plda_tr.npy", {{d, d}, orthonormal_columns(d, d, 15)}},
        {"plda_psi.npy", {{d}, psi}},
    };
    std::vector<std::string> names;
    for (const auto& [name, array] : files) {
        // Stops at the first failure; arrays already written remain.
        if (auto r = write_npy(dir / name, array.first, array.second, f32); !r) return std::unexpected(r.error());
        names.push_back(name);
    }
    return names;
}

}  // namespace testing_support::onnx::voxseg
