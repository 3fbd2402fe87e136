/*
 * Masks profanity by replacing the letters of a known stem, except the first, with asterisks. Text
 * is split into runs of letters, and each run is tested and written out when a character that is
 * no letter, or the end of the text, closes it.
 */
#include "text/unicode.hpp"
#include "transcript/text.hpp"

namespace transcript::profanity {
namespace {

// The empty ending lets the bare stem match. A stem followed by anything else is left alone, so
// longer harmless words that merely begin like one are not masked.
constexpr std::array<std::string_view, 10> kAllowedEndings{"", "s", "y", "es", "ed", "in", "er", "ty", "ing", "ers"};

// Letters outside ASCII count too; otherwise a word would be cut at an accent and its ASCII part
// tested alone.
bool is_word_char(char32_t c) { return text::is_ascii_letter(c) || text::is_alphabetic(c); }

// The length of the stem the word is profanity under, or 0.
std::size_t masked_stem_length(std::u32string_view word) {
    std::string lowered;  // ASCII-lowered; anything outside ASCII can match neither a stem nor an ending
    for (char32_t c : word) {
        if (c >= 0x80) return 0;
        lowered.push_back(static_cast<char>(text::ascii_lower(c)));
    }
    for (std::string_view stem : PROFANITY_STEMS) {
        if (!lowered.starts_with(stem)) continue;
        const std::string_view ending = std::string_view(lowered).substr(stem.size());
        for (std::string_view allowed : kAllowedEndings)
            if (ending == allowed) return stem.size();
    }
    return 0;
}

void flush(std::u32string& word, std::string& output) {
    if (word.empty()) return;
    const std::size_t stem = masked_stem_length(word);
    // With a stem of 4 and the ending "ing", the output is the first letter, three asterisks and
    // "ing". A stem length of 0 copies the word unchanged.
    for (std::size_t i = 0; i < word.size(); ++i) text::append(output, i > 0 && i < stem ? U'*' : word[i]);
    word.clear();
}

}  // namespace

// Treats the buffer as one word without splitting it, and leaves it empty for the next one.
void mask_word(std::string& word, std::string& output) {
    std::u32string chars = text::decode(word);
    flush(chars, output);
    word.clear();
}

std::string mask_text(std::string_view text) {
    std::string output;
    output.reserve(text.size());
    std::u32string word;
    for (char32_t c : text::decode(text)) {
        if (is_word_char(c)) {
            word.push_back(c);
            continue;
        }
        flush(word, output);
        text::append(output, c);
    }
    flush(word, output);
    return output;
}

}  // namespace transcript::profanity
