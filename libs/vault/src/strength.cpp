#include "vault/strength.hpp"

#include <zxcvbn.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "text/unicode.hpp"
#include "vault/secret.hpp"

namespace vault {
namespace {

// The estimator gives bits of entropy; the score follows the guess counts of the usual 0..4 scale
// (fewer than 10^3, 10^6, 10^8, 10^10 guesses).
int score_for_bits(double bits) {
    const double log10_guesses = bits * std::log10(2.0);
    if (log10_guesses < 3) return 0;
    if (log10_guesses < 6) return 1;
    if (log10_guesses < 8) return 2;
    if (log10_guesses < 10) return 3;
    return 4;
}

bool is_straight_row(std::string_view s) {
    static constexpr std::array<std::string_view, 4> rows{"`1234567890-=", "qwertyuiop[]\\", "asdfghjkl;'", "zxcvbnm,./"};
    const std::string lower = text::ascii_lower(s);
    for (auto row : rows) {
        std::string reversed(row.rbegin(), row.rend());
        if (row.find(lower) != std::string_view::npos || reversed.find(lower) != std::string::npos) return true;
    }
    return false;
}

bool is_recent_year(std::string_view s) {
    return s.size() == 4 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           (s.starts_with("19") || s.starts_with("20"));
}

std::string warning_for(const ZxcMatch_t& m, std::string_view part, bool sole) {
    // A match flagged as repeated is one token said several times over.
    if ((static_cast<int>(m.Type) & MULTIPLE_MATCH) != 0)
        return std::all_of(part.begin(), part.end(), [&](char c) { return c == part.front(); })
                   ? "Repeats like \"aaa\" are easy to guess."
                   : "Repeats like \"abcabcabc\" are only slightly harder to guess than \"abc\".";
    switch (static_cast<int>(m.Type)) {
        case DICTIONARY_MATCH:
            if (!sole) return "A word by itself is easy to guess.";
            // The entropy of a dictionary word is about log2 of its rank in the lists.
            if (m.Entrpy <= std::log2(10.0)) return "This is a top-10 common password.";
            if (m.Entrpy <= std::log2(100.0)) return "This is a top-100 common password.";
            if (m.Entrpy <= std::log2(10000.0)) return "This is a very common password.";
            return "A word by itself is easy to guess.";
        case DICT_LEET_MATCH: return "This is similar to a commonly used password.";
        case SPATIAL_MATCH:
            return is_straight_row(part) ? "Straight rows of keys are easy to guess." : "Short keyboard patterns are easy to guess.";
        case REPEATS_MATCH: return "Repeats like \"aaa\" are easy to guess.";
        case SEQUENCE_MATCH: return "Sequences like abc or 6543 are easy to guess.";
        case YEAR_MATCH: return "Recent years are easy to guess.";
        case DATE_MATCH: return is_recent_year(part) ? "Recent years are easy to guess." : "Dates are often easy to guess.";
        default: return {};
    }
}

}  // namespace

Strength estimate_strength(std::string_view passphrase) {
    // The estimator wants a terminated string; the copy is a secret like the original.
    Secret text(passphrase);
    text.append(std::string_view("\0", 1));
    ZxcMatch_t* info = nullptr;
    const double bits = passphrase.empty() ? 0.0 : ZxcvbnMatch(text.data(), nullptr, &info);
    Strength out{score_for_bits(bits), {}};
    if (out.score <= 2 && info != nullptr) {
        // The longest match is what an attacker would guess first; it names the weakness.
        const ZxcMatch_t* longest = info;
        for (const ZxcMatch_t* m = info; m != nullptr; m = m->Next)
            if (m->Length > longest->Length) longest = m;
        const auto begin = std::min<std::size_t>(static_cast<std::size_t>(std::max(longest->Begin, 0)), passphrase.size());
        const auto length = std::min<std::size_t>(static_cast<std::size_t>(std::max(longest->Length, 0)), passphrase.size() - begin);
        const bool sole = begin == 0 && length == passphrase.size();
        out.warning = warning_for(*longest, passphrase.substr(begin, length), sole);
    }
    if (info != nullptr) ZxcvbnFreeInfo(info);
    return out;
}

}  // namespace vault
