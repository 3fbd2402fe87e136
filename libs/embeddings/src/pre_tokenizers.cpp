// The pre-tokenizers of tokenizer.json: where normalised text is cut into words.
#include <unicode/uchar.h>

#include "text/unicode.hpp"
#include "tokenizer_parts.hpp"

namespace embeddings::tokenizer {
namespace {

namespace uni = text;

// The ASCII ranges take in characters that Unicode files under symbols, such as $, +, < and ~, so
// these also stand alone as marks. Beyond ASCII the Unicode category decides.
bool is_punctuation(char32_t c) {
    if ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126)) return true;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONNECTOR_PUNCTUATION:
        case U_DASH_PUNCTUATION:
        case U_START_PUNCTUATION:
        case U_END_PUNCTUATION:
        case U_INITIAL_PUNCTUATION:
        case U_FINAL_PUNCTUATION:
        case U_OTHER_PUNCTUATION: return true;
        default: return false;
    }
}

// A word character of regular expressions' Unicode \w.
bool is_word_char(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    // The join controls, zero width joiner and non-joiner, count as word characters, so they don't
    // cut a word in two.
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || u_hasBinaryProperty(cp, UCHAR_JOIN_CONTROL)) return true;
    switch (u_charType(cp)) {
        case U_NON_SPACING_MARK:
        case U_ENCLOSING_MARK:
        case U_COMBINING_SPACING_MARK:
        case U_DECIMAL_DIGIT_NUMBER:
        case U_CONNECTOR_PUNCTUATION: return true;
        default: return false;
    }
}

// Runs of white space end words and are dropped; punctuation marks stand alone.
void split_bert(std::u32string_view text, std::vector<Text>& out) {
    for (auto word : uni::split_white_space(text)) {
        // Start is the first character not yet put out. For "don't!" the mark at 3 gives "don" and
        // "'", the mark at 5 gives "t" and "!", and start then equals the size, so nothing is left
        // over.
        std::size_t start = 0;
        for (std::size_t i = 0; i < word.size(); ++i) {
            if (!is_punctuation(word[i])) continue;
            // At the start of a word, or right after another mark, i equals start and no empty
            // piece is made.
            if (i > start) out.emplace_back(word.substr(start, i - start));
            out.emplace_back(1, word[i]);
            start = i + 1;
        }
        if (start < word.size()) out.emplace_back(word.substr(start));
    }
}

// Runs of word characters, and runs of what is neither a word character nor white space.
void split_word_runs(std::u32string_view text, std::vector<Text>& out) {
    // "a_b++ c" gives "a_b", "++" and "c": the underscore is a word character, and the plus signs
    // form one run, where split_bert would give two pieces.
    std::size_t i = 0;
    while (i < text.size()) {
        if (uni::is_white_space(text[i])) {
            ++i;
            continue;
        }
        // The first character sets the kind of the run, and the loop below goes on until the kind
        // changes or white space comes. That character matches its own kind, so each pass moves
        // forward by at least one.
        const bool word = is_word_char(text[i]);
        const std::size_t start = i;
        while (i < text.size() && !uni::is_white_space(text[i]) && is_word_char(text[i]) == word) ++i;
        out.emplace_back(text.substr(start, i - start));
    }
}

}  // namespace

// Each step cuts the words left by the step before it, so their order matters. With no steps the
// whole text is one word; text of nothing but white space gives no words once any step has run.
std::vector<Text> pre_tokenize(const std::vector<PreTokenizerStep>& steps, const Text& text) {
    std::vector<Text> words{text};
    for (auto step : steps) {
        std::vector<Text> next;
        for (const auto& w : words) {
            switch (step) {
                case PreTokenizerStep::Bert: split_bert(w, next); break;
                case PreTokenizerStep::Whitespace: split_word_runs(w, next); break;
                case PreTokenizerStep::WhitespaceSplit:
                    // Cuts at white space only, so punctuation stays attached: "hi, x" gives "hi,"
                    // and "x", where the Bert step gives "hi", "," and "x".
                    for (auto piece : uni::split_white_space(w)) next.emplace_back(piece);
                    break;
            }
        }
        words = std::move(next);
    }
    return words;
}

}  // namespace embeddings::tokenizer
