#pragma once
// Text primitives over short pieces of recognised speech: normalisers, word similarity, the
// hallucination phrase test, profanity masking and filler handling. Pure functions of their
// arguments; the live pipeline and the recognisers call them per line.
#include <array>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace transcript {

inline constexpr std::array<std::string_view, 7> NON_SPEECH_MARKERS{
    "[blank_audio]", "[silence]", "[music]", "(applause)", "(laughter)", "\u266A", "\u266B"};

using WordPair = std::pair<std::string, std::string>;
struct WordPairHash {
    std::size_t operator()(const WordPair& p) const noexcept;
};
using WordPairSet = std::unordered_set<WordPair, WordPairHash>;

// Lower-cased, non-speech markers removed, everything but ASCII letters and digits a separator,
// words joined by single spaces.
std::string normalize_text(std::string_view text);
// The set of adjacent word pairs; empty for fewer than two words.
WordPairSet word_bigrams(const std::vector<std::string>& words);
// Symmetric similarity in [0, 1]: Jaccard of the word-pair sets, or of the word sets when either
// side has a single word; 0 when either side normalises to nothing.
float word_similarity(std::string_view a, std::string_view b);
// The form compared with the hallucination phrases: trimmed, leading '>' removed, lower-cased,
// non-alphanumeric ends cut.
std::string normalize_phrase(std::string_view text);
// One word for word-by-word comparison: trimmed, non-alphanumeric ends cut, lower-cased.
std::string normalize_word(std::string_view word);

// Stock phrases recognisers produce from silence and music; compared after normalize_phrase.
inline constexpr std::array<std::string_view, 17> HALLUCINATION_PHRASES{
    "subscribe",
    "please subscribe",
    "see you next time",
    "like and subscribe",
    "thanks for watching",
    "thank you for watching",
    "see you in the next video",
    "don't forget to subscribe",
    "transcription by castingwords",
    "thanks for watching this video",
    "please subscribe to my channel",
    "share this video with your friends",
    "subtitles by the amara.org community",
    "thanks for watching and see you next time",
    "thanks for watching, and don't forget to subscribe",
    "if you liked this video, please subscribe to my channel",
    "please subscribe and share this video with your friends",
};
// True when the whole line, normalised, is one of HALLUCINATION_PHRASES.
bool is_hallucination_phrase(std::string_view text);

namespace profanity {

inline constexpr std::array<std::string_view, 15> PROFANITY_STEMS{
    "fuck", "shit", "damn", "crap", "piss", "cunt", "dick", "cock", "twat", "arse", "turd", "bitch", "prick", "shite", "whore"};

// Every word that is a stem with an allowed ending keeps its first character and the ending, the
// rest of the stem becomes '*'. The length in characters never changes.
std::string mask_text(std::string_view text);
// Appends `word` to `output`, masked when it is profanity, and empties `word`.
void mask_word(std::string& word, std::string& output);

}  // namespace profanity

namespace backchannel {

inline constexpr std::array<std::string_view, 51> BACKCHANNEL_WORDS{
    "yeah", "yea",    "yep",     "yup",    "yes", "no",  "nope", "nah",    "oh",     "ah",     "ha",
    "huh",  "hey",    "um",      "umm",    "ummm", "uhm", "uhmm", "uhh",   "uhhh",   "ahh",    "er",
    "erm",  "well",   "so",      "like",   "anyway", "anyways", "mm", "mmm", "mmmm", "mmmmm", "mhm",
    "mhmm", "mm-hmm", "mmhmm",   "uh-huh", "uhhuh", "uh", "hm",  "hmm",  "hmmm",   "ok",     "okay",
    "right", "sure",  "gotcha",  "alright", "cool", "exactly", "totally"};
inline constexpr std::array<std::string_view, 35> LEADING_FILLERS{
    "um",  "umm", "ummm", "uhm", "uhmm", "uh",   "uhh", "uhhh", "er",  "erm",   "ah",   "ahh",
    "oh",  "ohh", "mm",   "mmm", "mmmm", "mhm",  "mhmm", "hm",  "hmm", "hmmm",  "well", "so",
    "like", "yeah", "yea", "yep", "yup", "yes", "okay", "ok", "right", "anyway", "anyways"};
inline constexpr std::array<std::string_view, 12> INLINE_FILLERS{"um",  "uh",  "er",   "ah",   "umm",  "uhm",
                                                                 "uhh", "erm", "ahh", "ummm", "uhmm", "uhhh"};

// True when the text says nothing but acknowledgements (1 to 6 table words), or has no letters
// or digits at all.
bool is_backchannel_only(std::string_view text);
// Up to four filler words removed from the start; the new first letter raised.
std::string strip_leading_fillers(std::string_view text);
// Hesitation words removed anywhere, spaces and punctuation tidied, the first letter raised.
std::string strip_inline_fillers(std::string_view text);

}  // namespace backchannel

}  // namespace transcript
