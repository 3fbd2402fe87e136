/*
 * Corrects the first letter of a line from what earlier lines showed. A vocabulary is seeded from
 * given strings and grows with capitals seen in mid-sentence, while two flags carry over whether a
 * previous line exists and whether it closed its sentence. Lines must therefore pass through in
 * spoken order with the same state, since each call reads the flags of the last and then replaces
 * them.
 */
#include "transcript/casing.hpp"

#include <algorithm>

#include "text/unicode.hpp"

namespace transcript::casing {
namespace {

bool keeps(char32_t c) { return text::is_alphanumeric(c) || c == U'\''; }

bool is_closing(char32_t c) {
    return c == U'"' || c == U'\'' || c == U')' || c == U']' || c == U'}' || c == U'\u00BB' || c == U'\u2019' ||
           c == U'\u201D';
}

// Closers are stripped first, so a full stop inside a quote and bracket still counts. Text made
// only of closers ends no sentence.
bool ends_sentence(std::u32string_view s) {
    while (!s.empty() && is_closing(s.back())) s.remove_suffix(1);
    if (s.empty()) return false;
    const char32_t last = s.back();
    return last == U'.' || last == U'!' || last == U'?' || last == U':' || last == U'\u2026';
}

bool is_pronoun_i(std::u32string_view w) {
    while (!w.empty() && !keeps(w.back())) w.remove_suffix(1);
    return w == U"I" || (w.size() > 1 && w[0] == U'I' && w[1] == U'\'');
}

// "(Paris)," gives "Paris"; a word with nothing to keep gives an empty key.
std::string casing_key(std::u32string_view w) {
    std::size_t begin = 0;
    std::size_t end = w.size();
    while (begin < end && !keeps(w[begin])) ++begin;
    while (end > begin && !keeps(w[end - 1])) --end;
    return text::encode(w.substr(begin, end - begin));
}

// Looks at the raw first character, so a word behind an opening quote or bracket does not count as
// capitalised.
bool starts_upper(std::u32string_view w) { return !w.empty() && text::is_upper(w.front()); }

// Digits and punctuation are ignored: NASA and McAllister are not plain capitalised words.
bool rest_is_lower(std::u32string_view w) {
    // The word must not be empty, or substr throws; the caller tests starts_upper first.
    for (char32_t c : w.substr(1)) {
        const bool letter = text::is_ascii_letter(c) || text::is_alphabetic(c) || text::is_upper(c) ||
                            text::is_lower(c);
        // Letters without case count as not lower too.
        if (letter && !text::is_lower(c)) return false;
    }
    return true;
}

}  // namespace

std::string casing_key(std::string_view word) { return casing_key(text::decode(word)); }
bool is_pronoun_i(std::string_view word) { return is_pronoun_i(text::decode(word)); }
bool ends_sentence(std::string_view text) { return ends_sentence(text::decode(text)); }

// Unlike in fix_casing, the first word of a string counts here as well.
CasingState build_vocabulary(const std::vector<std::string>& strings) {
    CasingState state;
    for (const auto& s : strings) {
        const std::u32string chars = text::decode(s);
        for (auto word : text::split_white_space(chars))
            if (starts_upper(word)) state.vocabulary.insert(casing_key(word));
    }
    return state;
}

std::string fix_casing(CasingState& state, std::string_view line) {
    const std::u32string chars = text::decode(line);
    const auto words = text::split_white_space(chars);
    // Starts at 1 because a capital on the line's first word proves nothing. In "we left. Then
    // Anna came" only "Anna" is learned, as "Then" follows a sentence end.
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (!ends_sentence(words[i - 1]) && starts_upper(words[i]) && !is_pronoun_i(words[i]))
            state.vocabulary.insert(casing_key(words[i]));
    }
    std::string out(line);
    // After "we went to", the line "The shop" becomes "the shop"; after "we left." it stays. The
    // first line of a stream is never lowered.
    if (state.has_previous && !words.empty() && !state.previous_ended_sentence) {
        const auto first = words.front();
        if (starts_upper(first) && rest_is_lower(first) && !is_pronoun_i(first) &&
            !state.vocabulary.contains(casing_key(first))) {
            // The line's first character is the first word's only when the line has no leading space.
            if (first.data() == chars.data()) {
                std::u32string lowered = text::lower_of(chars.front());
                lowered.append(std::u32string_view(chars).substr(1));
                out = text::encode(lowered);
            }
        }
    }
    const std::u32string result = text::decode(out);
    const auto trimmed = text::trim_white_space(result);
    // A blank line leaves the flags alone, so a sentence can continue across it.
    if (!trimmed.empty()) {
        state.has_previous = true;
        state.previous_ended_sentence = ends_sentence(trimmed);
    }
    return out;
}

}  // namespace transcript::casing
