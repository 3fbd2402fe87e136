/*
 * Builds the user messages for summaries and for polishing, with each kind of input inside its own
 * pair of tags. Text from the inputs is escaped before it goes into the summary prompt, so that a
 * closing tag within it cannot end a block early. The polish prompt numbers and labels its
 * segments in the form that strip_echoed_prefix later removes from answers.
 */
#include <array>
#include <utility>

#include "records/unicode_text.hpp"
#include "summarize/prompts.hpp"

namespace summarize {
namespace {

void line(std::string& out, std::string_view text) {
    out += text;
    out += '\n';
}

}  // namespace

// Makes one pass and does not search the inserted text again: "aab" with "a" turned into "aa"
// gives "aaaab". An empty from must not be passed, as pos would never move on.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = text.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
        out.append(text, pos, hit - pos);
        out.append(to);
    }
    // Copies what follows the last hit, or the whole text if there was none.
    out.append(text, pos);
    return out;
}

// Each text is checked for all five closers, not just that of its own block. The order of the
// passes does not matter, since no replacement contains a closer.
std::string escape_fence_closers(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> closers{{
        {"</user_notes>", "&lt;/user_notes&gt;"},
        {"</transcript>", "&lt;/transcript&gt;"},
        {"</tag_directives>", "&lt;/tag_directives&gt;"},
        {"</style_directive>", "&lt;/style_directive&gt;"},
        {"</meeting_metadata>", "&lt;/meeting_metadata&gt;"},
    }};
    std::string out(text);
    for (const auto& [from, to] : closers) out = replace_all(out, from, to);
    return out;
}

std::string build_summary_user_prompt(const SummaryInputs& in) {
    const auto esc = escape_fence_closers;
    std::string out;
    line(out, "<meeting_metadata>");
    if (in.title) line(out, "Title: " + esc(*in.title));
    if (!in.attendees.empty()) {
        line(out, "Attendees:");
        for (const auto& a : in.attendees)
            line(out, "  - " + esc(a.name) + (a.role == records::AttendeeRole::self ? " (self)" : " (other)"));
    }
    // Tags appear twice: their names here, and their directives and vocabulary in a block of their
    // own further down.
    if (!in.tags.empty()) {
        std::string names;
        for (const auto& t : in.tags) {
            if (!names.empty()) names += ", ";
            names += esc(t.name);
        }
        line(out, "Tags: " + names);
    }
    line(out, "</meeting_metadata>");
    line(out, "");
    // Blankness decides whether the block is written; the directive itself goes in untrimmed.
    if (!records::unicode::is_blank(in.style_directive)) {
        line(out, "<style_directive>");
        line(out, esc(in.style_directive));
        line(out, "</style_directive>");
        line(out, "");
    }
    // Unlike the style block, this one and the two after it are written even when they have
    // nothing inside.
    line(out, "<tag_directives>");
    for (const auto& t : in.tags) {
        line(out, "Tag \"" + esc(t.name) + "\":");
        if (!t.directive.empty()) line(out, esc(t.directive));
        if (!t.vocabulary.empty()) line(out, "Terminology: " + esc(t.vocabulary));
        line(out, "");
    }
    line(out, "</tag_directives>");
    line(out, "");
    line(out, "<user_notes>");
    line(out, esc(in.notes));
    line(out, "</user_notes>");
    line(out, "");
    line(out, "<transcript>");
    line(out, esc(in.transcript));
    line(out, "</transcript>");
    return out;
}

std::string build_polish_prompt(std::span<const PolishSegment> segments) {
    std::string out = "Polish the following ASR segments. Return EXACTLY one cleaned string per input, in the same order.\n\n<segments>\n";
    // Indexes start at 0, so a first segment labelled Me reads "[0] (Me): text".
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const std::string text = replace_all(segments[i].text, "</segments>", "&lt;/segments&gt;");
        out += "  [" + std::to_string(i) + "] (";
        out += segments[i].label;
        out += "): " + text + "\n";
    }
    out += "</segments>\n";
    return out;
}

}  // namespace summarize
