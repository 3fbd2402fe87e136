/*
 * Brings text into comparable forms and measures how alike two texts are. Two levels of
 * normalising exist: one reduces text to lower-case ASCII words with single spaces and feeds the
 * similarity score, the other only trims the edges and lowers the case, keeping inner punctuation
 * and other scripts. The phrase lookup builds on the second.
 */
#include <algorithm>

#include "text/unicode.hpp"
#include "transcript/text.hpp"
#include "words.hpp"

namespace transcript {
namespace {

std::u32string_view trim_non_alphanumeric(std::u32string_view s) {
    std::size_t begin = 0;
    std::size_t end = s.size();
    while (begin < end && !text::is_alphanumeric(s[begin])) ++begin;
    while (end > begin && !text::is_alphanumeric(s[end - 1])) --end;
    return s.substr(begin, end - begin);
}

// Replaces matches from left to right without overlap. The marker must not be empty, or the search
// position would never advance.
std::string replace_with_space(const std::string& text, std::string_view marker) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, from)) {
        out.append(text, from, at - from);
        out.push_back(' ');
        from = at + marker.size();
    }
    out.append(text, from, std::string::npos);
    return out;
}

// Shared items divided by all distinct items. Sets of 4 and 3 items with 2 in common give 2 / (4 +
// 3 - 2) = 0.4, and two empty sets give 0 instead of a division by zero.
template <typename Set>
float jaccard(const Set& a, const Set& b) {
    const Set& larger = a.size() >= b.size() ? a : b;
    const Set& smaller = a.size() >= b.size() ? b : a;
    std::size_t shared = 0;
    for (const auto& item : smaller) shared += larger.count(item);
    const std::size_t uni = larger.size() + (smaller.size() - shared);
    if (uni == 0) return 0.0f;
    return static_cast<float>(shared) / static_cast<float>(uni);
}

}  // namespace

// The first hash is shifted into the second, so the order of the two words matters to the result.
std::size_t WordPairHash::operator()(const WordPair& p) const noexcept {
    const std::size_t h = std::hash<std::string>{}(p.first);
    return h ^ (std::hash<std::string>{}(p.second) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
}

std::string normalize_text(std::string_view text) {
    std::string lowered = text::to_lower(text);
    // Markers are searched in the lowered text, so they must be listed in lower case to match.
    for (std::string_view marker : NON_SPEECH_MARKERS) lowered = replace_with_space(lowered, marker);
    std::string out;
    bool pending_space = false;
    for (char32_t c : text::decode(lowered)) {
        if (text::is_ascii_alphanumeric(c)) {
            // The space is written only when another word follows, so the result has none at
            // either end. "Don't stop!" becomes "don t stop".
            if (pending_space && !out.empty()) out.push_back(' ');
            pending_space = false;
            out.push_back(static_cast<char>(c));
        } else {
            pending_space = true;  // white space and every other character separate words
        }
    }
    return out;
}

WordPairSet word_bigrams(const std::vector<std::string>& words) {
    WordPairSet pairs;
    // Writing i + 1 < size keeps an empty list from wrapping around; fewer than two words give no
    // pairs.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) pairs.emplace(words[i], words[i + 1]);
    return pairs;
}

float word_similarity(std::string_view a, std::string_view b) {
    const std::string na = normalize_text(a);
    const std::string nb = normalize_text(b);
    if (na.empty() || nb.empty()) return 0.0f;
    const auto wa = split_normalized(na);
    const auto wb = split_normalized(nb);
    // Pairs take word order into account: "a b c" and "a b d" share one of three pairs and score
    // 1/3. A single word has no pair, so then plain word sets are compared.
    if (wa.size() >= 2 && wb.size() >= 2) return jaccard(word_bigrams(wa), word_bigrams(wb));
    const std::unordered_set<std::string> sa(wa.begin(), wa.end());
    const std::unordered_set<std::string> sb(wb.begin(), wb.end());
    return jaccard(sa, sb);
}

// For example, ">> Thank you." becomes "thank you".
std::string normalize_phrase(std::string_view text) {
    const std::u32string chars = text::decode(text);
    std::u32string_view s = text::trim_white_space(chars);
    while (!s.empty() && s.front() == U'>') s.remove_prefix(1);
    s = text::trim_white_space(s);
    const std::u32string lowered = text::decode(text::to_lower(text::encode(s)));
    return text::encode(trim_non_alphanumeric(lowered));
}

std::string normalize_word(std::string_view word) {
    const std::u32string chars = text::decode(word);
    const std::u32string_view s = trim_non_alphanumeric(text::trim_white_space(chars));
    return text::to_lower(text::encode(s));
}

bool is_hallucination_phrase(std::string_view text) {
    const std::string phrase = normalize_phrase(text);
    // The whole normalised phrase must equal a list entry; a phrase that merely contains one does
    // not count.
    return std::find(HALLUCINATION_PHRASES.begin(), HALLUCINATION_PHRASES.end(), phrase) != HALLUCINATION_PHRASES.end();
}

}  // namespace transcript
