#pragma once
// A compact test of which texts cannot hold a term: a Bloom filter of the 1-, 2- and 3-byte pieces of
// every run without ASCII white space in the lower-cased texts. A term lies within such runs piece by
// piece, so when any of its pieces was never seen the term occurs in none of the texts; a yes may be
// wrong and is checked against the texts themselves.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace app_core::commands::search::detail {

class GramFilter {
public:
    GramFilter() = default;
    static GramFilter of(std::span<const std::string> lowered_texts);
    // The stored form: the bit count and the bits.
    static GramFilter from_bits(std::uint64_t bit_count, std::string bits);
    std::uint64_t bit_count() const { return bit_count_; }
    const std::string& bits() const { return bits_; }

    // False only when the lower-cased term is a substring of none of the texts.
    bool may_contain(std::string_view term) const;

private:
    bool has(std::uint32_t gram) const;
    std::uint64_t bit_count_ = 0;
    std::string bits_;
};

}  // namespace app_core::commands::search::detail
