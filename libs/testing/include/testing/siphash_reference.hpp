/*
 * Absorbs the message as 8-byte little-endian words, then one closing word, and folds the four
 * state words into the result after the finishing rounds.
 */
#pragma once
// A plain SipHash-c-d written from the published algorithm, to check the library's hash independently.
#include <cstdint>
#include <string_view>

namespace testing_support {

inline std::uint64_t reference_siphash(std::string_view m, int c_rounds, int d_rounds, std::uint64_t k0 = 0,
                                       std::uint64_t k1 = 0) {
    // b must stay within 1 to 63: a shift by 64 is undefined.
    auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
    std::uint64_t v0 = k0 ^ 0x736f6d6570736575ULL, v1 = k1 ^ 0x646f72616e646f6dULL, v2 = k0 ^ 0x6c7967656e657261ULL,
                  v3 = k1 ^ 0x7465646279746573ULL;
    auto round = [&] {
        v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
        v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
        v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
        v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
    };
    auto absorb = [&](std::uint64_t w) {
        v3 ^= w;
        for (int i = 0; i < c_rounds; ++i) round();
        v0 ^= w;
    };
    std::size_t i = 0;
    for (; i + 8 <= m.size(); i += 8) {
        std::uint64_t w = 0;
        for (int b = 7; b >= 0; --b) w = (w << 8) | static_cast<unsigned char>(m[i + static_cast<std::size_t>(b)]);
        absorb(w);
    }
    // The closing word has the length modulo 256 in its top byte and the 0 to 7 leftover bytes
    // below: 9 bytes give one full word, then 9 << 56 | m[8]. Empty input absorbs a single zero
    // word.
    std::uint64_t last = static_cast<std::uint64_t>(m.size() & 0xff) << 56;
    for (std::size_t b = 0; i + b < m.size(); ++b)
        last |= static_cast<std::uint64_t>(static_cast<unsigned char>(m[i + b])) << (8 * b);
    absorb(last);
    v2 ^= 0xff;
    for (int r = 0; r < d_rounds; ++r) round();
    return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace testing_support
