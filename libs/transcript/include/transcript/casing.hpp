#pragma once
// Casing of live lines: the recogniser capitalises every line, even one that continues a sentence.
// fix_casing lowers such a false capital unless the word is known to be capitalised.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace transcript::casing {

// Grows only: learned words are never forgotten. One per live stream; not shared between threads.
struct CasingState {
    std::unordered_set<std::string> vocabulary;  // casing_key forms, case-sensitive
    bool has_previous = false;
    bool previous_ended_sentence = false;
};

// Every vocabulary word that starts with a capital is protected from the first line on.
CasingState build_vocabulary(const std::vector<std::string>& strings);
// The line with its first letter lowered when it continues a sentence and the word is not known
// to be capitalised; learns mid-sentence capitals first.
std::string fix_casing(CasingState& state, std::string_view line);

// The word without leading and trailing characters that are neither alphanumeric nor an apostrophe.
std::string casing_key(std::string_view word);
// I, I'm, I'll, I've, I'd (trailing punctuation ignored).
bool is_pronoun_i(std::string_view word);
// Ends in . ! ? : or an ellipsis, closing quotes and brackets ignored.
bool ends_sentence(std::string_view text);

}  // namespace transcript::casing
