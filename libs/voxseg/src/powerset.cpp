#include "voxseg/powerset.hpp"

#include <cblas.h>

#include <algorithm>
#include <cstdint>

#include "total_order.hpp"

namespace voxseg::powerset {
namespace {

constexpr std::size_t SPEAKERS = 3;

using detail::total_order_key;

}  // namespace

Array2 powerset_mapping() {
    Array2 m(7, SPEAKERS);
    // Row 0 is the empty set; then the singles, then the pairs, each in lexicographic order.
    for (std::size_t a = 0; a < SPEAKERS; ++a) m.at(a + 1, a) = 1.0f;
    std::size_t row = 1 + SPEAKERS;
    for (std::size_t a = 0; a < SPEAKERS; ++a)
        for (std::size_t b = a + 1; b < SPEAKERS; ++b, ++row) m.at(row, a) = m.at(row, b) = 1.0f;
    return m;
}

Array2 powerset_to_multilabel(const Array2& scores, const Array2& mapping) {
    const std::size_t frames = scores.rows, classes = mapping.rows;
    Array2 onehot(frames, classes);
    if (scores.cols > 0)
        for (std::size_t f = 0; f < frames; ++f) {
            const auto row = scores.row(f);
            std::size_t best = 0;
            // Scores beyond the mapping's classes are refused by the callers; never index past it.
            for (std::size_t c = 1; c < std::min(row.size(), classes); ++c)
                if (total_order_key(row[c]) >= total_order_key(row[best])) best = c;
            onehot.at(f, best) = 1.0f;
        }
    Array2 out(frames, mapping.cols);
    if (frames > 0 && mapping.cols > 0 && classes > 0)
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(frames), static_cast<int>(mapping.cols),
                    static_cast<int>(classes), 1.0f, onehot.data.data(), static_cast<int>(classes), mapping.data.data(),
                    static_cast<int>(mapping.cols), 0.0f, out.data.data(), static_cast<int>(mapping.cols));
    return out;
}

}  // namespace voxseg::powerset
