/*
 * Tests and cleans recognised speech for filler words. Text is decoded to code points, words are
 * found by hand-made scans and looked up in lower case in the tables of the header, and the result
 * is encoded again. One function judges a whole line, one cuts fillers from its start, and one
 * removes hesitations anywhere and then repairs the spacing. They share no state, so they can be
 * called in any order.
 */
#include <algorithm>

#include "text/unicode.hpp"
#include "transcript/text.hpp"

namespace transcript::backchannel {
namespace {

// Exact, case-sensitive match, so callers lower the word first.
template <std::size_t N>
bool in_table(const std::array<std::string_view, N>& table, std::string_view word) {
    return std::find(table.begin(), table.end(), word) != table.end();
}

// Stops at the first character that is not an ASCII letter, so a hyphen splits a word here:
// "mm-hmm" gives a run of 2.
std::size_t letter_run(std::u32string_view s, std::size_t from) {
    std::size_t end = from;
    while (end < s.size() && text::is_ascii_letter(s[end])) ++end;
    return end - from;
}

// The first character replaced by its upper-case mapping.
std::string raise_first(std::u32string_view s) {
    if (s.empty()) return {};
    // The mapping is a string because one character can become several in upper case.
    std::u32string out = text::upper_of(s.front());
    out.append(s.substr(1));
    return text::encode(out);
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a replacement is never scanned again.
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

}  // namespace

bool is_backchannel_only(std::string_view text) {
    std::u32string mapped;
    for (char32_t c : text::decode(text)) {
        const char32_t lower = text::ascii_lower(c);
        // Hyphens stay because table entries such as "uh-huh" contain them. "Uh-huh, yeah."
        // becomes two table words and passes.
        mapped.push_back((text::is_ascii_alphanumeric(lower) || lower == U'-') ? lower : U' ');
    }
    const auto words = text::split_white_space(mapped);
    if (words.empty()) return true;
    if (words.size() > 6) return false;
    return std::all_of(words.begin(), words.end(),
                       [](std::u32string_view w) { return in_table(BACKCHANNEL_WORDS, text::encode(w)); });
}

// "Um, so, we left" loses "um" and "so" in two rounds and comes back as "We left".
std::string strip_leading_fillers(std::string_view text) {
    const std::u32string chars = text::decode(text);
    std::u32string_view rest = text::trim_start_white_space(chars);
    int stripped = 0;
    while (stripped < 4) {
        const std::size_t run = letter_run(rest, 0);
        if (run == 0 || !in_table(LEADING_FILLERS, text::ascii_lower(text::encode(rest.substr(0, run))))) break;
        std::size_t next = run;
        while (next < rest.size() && !text::is_ascii_alphanumeric(rest[next])) ++next;
        rest = text::trim_start_white_space(rest.substr(next));
        // A line of nothing but fillers, such as "Yeah, okay.", ends here as an empty string.
        if (rest.empty()) return {};
        ++stripped;
    }
    // Without a removed filler the text is only trimmed and its case stays.
    if (stripped == 0) return text::encode(text::trim_white_space(chars));
    return raise_first(rest);
}

std::string strip_inline_fillers(std::string_view text) {
    const std::u32string chars = text::decode(text);
    std::u32string out;
    bool word_start = true;
    std::size_t i = 0;
    while (i < chars.size()) {
        const bool at_start = word_start || i == 0 || !text::is_ascii_letter(chars[i - 1]);
        word_start = false;
        if (at_start && text::is_ascii_letter(chars[i])) {
            const std::size_t run = letter_run(chars, i);
            if (in_table(INLINE_FILLERS, text::ascii_lower(text::encode(std::u32string_view(chars).substr(i, run))))) {
                std::size_t next = i + run;
                // At most one comma and one space go with the filler. In "I, um, think" the comma
                // after "I" is already in the output, so the result is "I, think".
                if (next < chars.size() && chars[next] == U',') ++next;
                if (next < chars.size() && chars[next] == U' ') ++next;
                // Trailing spaces go; an output of spaces only keeps its first one.
                std::size_t keep = out.size();
                while (keep > 0 && out[keep - 1] == U' ') --keep;
                out.resize(keep == 0 ? std::min<std::size_t>(out.size(), 1) : keep);
                if (!out.empty() && out.back() != U' ') out.push_back(U' ');
                i = next;
                word_start = true;
                continue;
            }
            out.append(chars, i, run);
            i += run;
            continue;
        }
        out.push_back(chars[i]);
        ++i;
    }
    // Runs of U+0020 become one; leading ones go.
    std::u32string collapsed;
    for (char32_t c : out) {
        // This also collapses double spaces that were in the input, not just those left by a
        // removal.
        if (c == U' ' && (collapsed.empty() || collapsed.back() == U' ')) continue;
        collapsed.push_back(c);
    }
    std::string result = text::encode(collapsed);
    // Removing the filler from "Go um." leaves "Go .", which becomes "Go." here.
    for (auto [from, to] : {std::pair{" ,", ","}, {" .", "."}, {" ?", "?"}, {" !", "!"}, {" ;", ";"}, {" :", ":"}})
        replace_all(result, from, to);
    const std::u32string trimmed(text::trim_white_space(text::decode(result)));
    // The capital is raised even when no filler was removed.
    if (!trimmed.empty() && text::is_lower(trimmed.front())) return raise_first(trimmed);
    return text::encode(trimmed);
}

}  // namespace transcript::backchannel
