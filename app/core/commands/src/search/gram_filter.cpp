/*
 * Builds and queries a Bloom filter that tells which texts cannot hold a search term. Building
 * cuts the lower-cased texts into short byte pieces, drops repeats through a per-thread bit table
 * and sets kHashes bits for each distinct piece. Asking cuts the term at the same white space,
 * packs and hashes its pieces in the same way and stops at the first one with an unset bit. Both
 * sides must stay in step, also with filters already stored, which carry only their size and bits.
 */
#include "gram_filter.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace app_core::commands::search::detail {
namespace {

constexpr int kHashes = 5;
constexpr std::uint64_t kBitsPerGram = 8;  // about 2 % of absent pieces pass

// Bytes from 0x80 up do not count, so a multi-byte UTF-8 character is never split between runs.
bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Packs the length into the top byte and the text below it, first byte highest: "ab" gives
// 0x02616200. The length keeps "a" apart from "a" followed by a zero byte; it must be 1 to 3.
std::uint32_t gram(std::string_view text, std::size_t at, std::size_t len) {
    std::uint32_t g = static_cast<std::uint32_t>(len) << 24;
    for (std::size_t i = 0; i < len; ++i) g |= static_cast<std::uint32_t>(static_cast<unsigned char>(text[at + i])) << (8 * (2 - i));
    return g;
}

std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// Calls `each` with every piece of every run, repeats included.
template <class Each>
void for_each_gram(std::string_view text, Each&& each) {
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_ascii_space(static_cast<unsigned char>(text[i]))) ++i;
        std::size_t end = i;
        while (end < text.size() && !is_ascii_space(static_cast<unsigned char>(text[end]))) ++end;
        // The run "abc" yields a, ab, abc, b, bc and c; the short pieces let terms of one or two
        // bytes be asked for.
        for (std::size_t at = i; at < end; ++at)
            for (std::size_t len = 1; len <= 3 && at + len <= end; ++len) each(gram(text, at, len));
        i = end;
    }
}

// Lengths 1 to 3 become 0 to 2, which keeps the index below the 3 << 24 bits of SeenTable: "ab"
// lands at 0x01616200.
std::uint32_t seen_index(std::uint32_t g) { return ((g >> 24) - 1) << 24 | (g & 0xFFFFFF); }

// One bit per possible piece, from zero pages the system hands out untouched: only the parts that
// texts reach are ever backed by memory.
struct SeenTable {
    static constexpr std::size_t kWords = (std::size_t{3} << 24) / 64;
    std::uint64_t* words = static_cast<std::uint64_t*>(std::calloc(kWords, sizeof(std::uint64_t)));
    ~SeenTable() { std::free(words); }
};

// The distinct pieces, counted through the table so that a long transcript costs one pass and no
// sort. The table is the thread's, cleared after each use.
std::vector<std::uint32_t> distinct_grams(std::span<const std::string> texts) {
    thread_local SeenTable seen;
    std::vector<std::uint32_t> out;
    if (!seen.words) {  // no table: repeats are kept, which only makes the filter larger
        for (const auto& text : texts) for_each_gram(text, [&](std::uint32_t g) { out.push_back(g); });
        return out;
    }
    for (const auto& text : texts)
        for_each_gram(text, [&](std::uint32_t g) {
            const std::uint32_t index = seen_index(g);
            std::uint64_t& word = seen.words[index / 64];
            const std::uint64_t bit = 1ull << (index % 64);
            if (word & bit) return;
            word |= bit;
            out.push_back(g);
        });
    // Each bit set above belongs to a piece in `out`, so zeroing those words empties the table
    // without a pass over all its 6 MiB.
    for (std::uint32_t g : out) seen.words[seen_index(g) / 64] = 0;
    return out;
}

}  // namespace

GramFilter GramFilter::of(std::span<const std::string> lowered_texts) {
    const auto grams = distinct_grams(lowered_texts);
    GramFilter f;
    if (grams.empty()) return f;
    // Rounded up to whole 64-bit words, as from_bits demands: 9 pieces need 72 bits and get 128.
    f.bit_count_ = (grams.size() * kBitsPerGram + 63) / 64 * 64;
    auto bits = std::make_shared<std::string>(f.bit_count_ / 8, '\0');
    for (std::uint32_t g : grams) {
        const std::uint64_t h = mix(g);
        // Two halves of one hash give all the positions. The odd step, with a bit count divisible
        // by 64, keeps the five positions distinct.
        const std::uint64_t h1 = h & 0xFFFFFFFF, h2 = (h >> 32) | 1;
        for (int k = 0; k < kHashes; ++k) {
            const std::uint64_t bit = (h1 + k * h2) % f.bit_count_;
            (*bits)[bit / 8] = static_cast<char>(static_cast<unsigned char>((*bits)[bit / 8]) | (1u << (bit % 8)));
        }
    }
    f.bits_ = *bits;
    // The view taken above stays valid: the move hands over the pointer and leaves the string
    // where it is.
    f.owner_ = std::move(bits);
    return f;
}

GramFilter GramFilter::from_bits(std::uint64_t bit_count, std::string_view bits, std::shared_ptr<const std::string> owner) {
    GramFilter f;
    if (bit_count % 64 != 0 || bits.size() != bit_count / 8) return f;  // an empty filter holds nothing
    f.bit_count_ = bit_count;
    f.bits_ = bits;
    f.owner_ = std::move(owner);
    return f;
}

bool GramFilter::has(std::uint32_t g) const {
    // Also keeps the modulo below from dividing by zero.
    if (bit_count_ == 0) return false;
    const std::uint64_t h = mix(g);
    const std::uint64_t h1 = h & 0xFFFFFFFF, h2 = (h >> 32) | 1;
    for (int k = 0; k < kHashes; ++k) {
        const std::uint64_t bit = (h1 + k * h2) % bit_count_;
        if (!(static_cast<unsigned char>(bits_[bit / 8]) & (1u << (bit % 8)))) return false;
    }
    return true;
}

bool GramFilter::may_contain(std::string_view term) const {
    bool any = false;
    std::size_t i = 0;
    while (i < term.size()) {
        while (i < term.size() && is_ascii_space(static_cast<unsigned char>(term[i]))) ++i;
        std::size_t end = i;
        while (end < term.size() && !is_ascii_space(static_cast<unsigned char>(term[end]))) ++end;
        if (end > i) {
            any = true;
            // Longer pieces imply the shorter ones, so "word" asks for wor and ord, and "ab" for
            // ab alone.
            const std::size_t len = std::min<std::size_t>(end - i, 3);
            for (std::size_t at = i; at + len <= end; ++at)
                if (!has(gram(term, at, len))) return false;
        }
        i = end;
    }
    return any;
}

}  // namespace app_core::commands::search::detail
