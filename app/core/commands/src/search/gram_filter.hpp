#pragma once
// A compact test of which texts cannot hold a term: a Bloom filter of the 1-, 2- and 3-byte pieces of
// every run without ASCII white space in the lower-cased texts. A term lies within such runs piece by
// piece, so when any of its pieces was never seen the term occurs in none of the texts; a yes may be
// wrong and is checked against the texts themselves.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace app_core::commands::search::detail {

class GramFilter {
public:
    GramFilter() = default;
    static GramFilter of(std::span<const std::string> lowered_texts);
    // The stored form: the bit count and the bits, which OWNER holds (a loaded cache file's bytes,
    // shared by all the filters read from it rather than copied out).
    static GramFilter from_bits(std::uint64_t bit_count, std::string_view bits, std::shared_ptr<const std::string> owner);
    std::uint64_t bit_count() const { return bit_count_; }
    std::string_view bits() const { return bits_; }

    // False only when the lower-cased term is a substring of none of the texts.
    bool may_contain(std::string_view term) const;

private:
    bool has(std::uint32_t gram) const;
    std::uint64_t bit_count_ = 0;
    std::shared_ptr<const std::string> owner_;
    std::string_view bits_;
};

}  // namespace app_core::commands::search::detail
