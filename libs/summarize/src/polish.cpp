/*
 * Cleans up speech segments through a chat model and returns one string per input segment.
 * polish_segments sends the fixed prompt, the numbered segments and a schema sized to their count,
 * then pairs answers with segments by position. Each answer passes through strip_echoed_prefix,
 * which takes off an index and speaker label the model may have copied from the prompt. Where an
 * answer is missing, not a string or empty, the segment's own text is used.
 */
#include "summarize/polish.hpp"
#include "text/unicode.hpp"

#include <array>


namespace summarize::polish {
namespace {

using nlohmann::json;
using text::trim_white_space;

// Compares directly, so the bytes of a multi-byte character, which may be negative as char, simply
// count as no digit.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// "[12] rest" -> "rest"; anything but digits between the brackets leaves the text alone.
std::string_view drop_index(std::string_view text) {
    if (!text.starts_with('[')) return text;
    const auto close = text.find(']');
    // close == 1 means "[]", which holds no digits and so is no index.
    if (close == std::string_view::npos || close == 1) return text;
    for (std::size_t i = 1; i < close; ++i)
        if (!is_ascii_digit(text[i])) return text;
    // For "[12] rest" close is 3: the loop checks positions 1 and 2, and the text from position 4
    // on is trimmed to "rest".
    return trim_white_space(text.substr(close + 1));
}

// The rest after a separator mark (":", "-" or an em dash), or npos when none follows.
std::size_t after_mark(std::string_view text) {
    // The dash takes three bytes in UTF-8, so its size is returned where the ASCII marks return 1.
    static constexpr std::string_view EM_DASH = "\u2014";
    if (text.starts_with(':') || text.starts_with('-')) return 1;
    if (text.starts_with(EM_DASH)) return EM_DASH.size();
    return std::string_view::npos;
}

}  // namespace

// The rule of N strings for N inputs matters to the code: answers are matched to segments by
// position alone, so a merged or reordered list would put text on the wrong segment.
const std::string_view POLISH_SYSTEM_PROMPT =
    "You are a transcript polisher. You receive a list of speech segments transcribed by automatic speech recognition (Whisper). For "
    "EACH input segment, return one cleaned-up version preserving the speaker turn, the meaning, and the segment boundaries.\n"
    "\n"
    "What you MUST do:\n"
    "  - Fix punctuation (periods, commas, question marks, apostrophes).\n"
    "  - Apply normal English capitalization (sentence case, proper nouns).\n"
    "  - Correct obvious mis-hearings ONLY when the right word is unambiguous from context (e.g. a person's name already spelled "
    "correctly elsewhere). Never invent names.\n"
    "  - Remove dangling/repeated filler tokens (\"I, I mean,\" \u2192 \"I mean,\").\n"
    "  - Redact secrets: if a segment contains a spoken password, passphrase, PIN, OTP / 2FA code, API key, access token, private key, "
    "credit-card number, SSN, or similar credential, replace ONLY that secret value with [REDACTED] and keep the rest of the segment "
    "intact. (e.g. \"the password is corvid5\" \u2192 \"the password is [REDACTED]\"). When in doubt that something is a live secret, "
    "redact it.\n"
    "\n"
    "What you MUST NOT do:\n"
    "  - Change the speaker / track of any segment.\n"
    "  - Reorder segments.\n"
    "  - Merge or split segments \u2014 you return exactly N cleaned strings for N inputs.\n"
    "  - Add information that isn't in the input.\n"
    "  - Translate. Stay in the original language.\n"
    "  - Add commentary, headings, or markdown.\n"
    "  - Summarize or omit content \u2014 EXCEPT the secret redaction described above, which masks only the secret value, never the "
    "surrounding words.\n"
    "\n"
    "Output: structured array, one cleaned string per input segment. If a segment is already clean, echo it back unchanged (after any "
    "needed redaction). If a segment is unintelligible, return it unchanged (do not invent).";

// Equal minItems and maxItems ask for exactly n strings.
json polish_schema(std::size_t n) {
    return {{"type", "object"},
            {"properties", {{"cleaned", {{"type", "array"}, {"minItems", n}, {"maxItems", n}, {"items", {{"type", "string"}}}}}}},
            {"required", json::array({"cleaned"})}};
}

// Matches in lower case but cuts from the original text, so the answer keeps its capitals. With
// label "Me", "[0] (me): Hello" loses its index, then matches "(me)", leaves ": Hello" and ends as
// "Hello".
std::string strip_echoed_prefix(std::string_view answer, std::string_view label) {
    const std::string_view text = drop_index(trim_white_space(answer));
    // ASCII lower-casing keeps byte offsets, so positions in `lower` hold in `text`.
    const std::string lower = text::ascii_lower(text);
    const std::string name = text::ascii_lower(label);
    for (const std::string& prefix : std::array{"(" + name + ")", "[" + name + "]", name}) {
        if (!std::string_view(lower).starts_with(prefix)) continue;
        const std::string_view rest = text.substr(prefix.size());
        const std::string_view spaced = trim_white_space(rest);  // the end is trimmed already
        const std::size_t mark = after_mark(spaced);
        // A label counts as a prefix just when a mark follows. With label "Me", "Me too" leaves
        // "too", which starts with no mark, so the sentence stays whole.
        if (mark == std::string_view::npos) continue;
        return std::string(trim_white_space(spaced.substr(mark)));
    }
    return std::string(text);
}

std::expected<std::vector<std::string>, chat::ChatError> polish_segments(const chat::ChatBackend& backend,
                                                                         std::span<const PolishSegment> segments) {
    // No segments means no request at all.
    if (segments.empty()) return std::vector<std::string>{};
    auto value = backend.send(POLISH_SYSTEM_PROMPT, build_polish_prompt(segments), POLISH_TOOL, polish_schema(segments.size()));
    if (!value) return std::unexpected(value.error());
    // The lookup is made just on an object. For other values end() stands in, and the next check
    // turns both cases into the same parse error.
    const auto cleaned = value->is_object() ? value->find("cleaned") : value->end();
    if (!value->is_object() || cleaned == value->end() || !cleaned->is_array())
        return std::unexpected(chat::ChatError::parse("polish: missing `cleaned` array"));

    std::vector<std::string> out;
    out.reserve(segments.size());
    // Runs over the segments, not the answers: surplus answers are ignored, and a short list
    // leaves entry empty for the rest.
    for (std::size_t i = 0; i < segments.size(); ++i) {
        std::string entry;
        if (i < cleaned->size() && (*cleaned)[i].is_string())
            entry = strip_echoed_prefix((*cleaned)[i].get_ref<const std::string&>(), segments[i].label);
        out.push_back(entry.empty() ? std::string(segments[i].text) : std::move(entry));
    }
    return out;
}

}  // namespace summarize::polish
