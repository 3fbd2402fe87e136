/*
 * Decodes model replies into summary values, cuts them to size and checks them against the limits.
 * The clip functions shorten what can be cut without asking the model again, and the validate
 * functions then report the first rule still broken. Both use the same constants, so a clipped
 * summary passes the limits that clipping covers. Lengths are counted in characters, not bytes,
 * which is why the text helpers walk UTF-8 by code point.
 */
#include "summarize/model.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

#include <charconv>
#include <type_traits>

#include "jsonrec/jsonrec.hpp"
#include "logging/log.hpp"
#include "records/unicode_text.hpp"
#include "text/unicode.hpp"

namespace summarize::model {
namespace {

using records::unicode::is_blank;

// Returned by the validators as the problem text, which the engine quotes to the model, so the
// wording is part of a prompt.
constexpr std::string_view PER_STRING_CAP = "a string field exceeds the per-string cap";
constexpr std::string_view EMPTY = "summary is empty";

// The ICU macros give a negative value for malformed bytes. The check makes those count as
// ordinary text, so they are not trimmed away.
bool white_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

// Steps back by whole code points because white space can take several bytes: U+3000 is E3 80 80,
// and going by single bytes could leave half a character behind.
std::string_view trim_end(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t end = static_cast<int32_t>(text.size());
    while (end > 0) {
        int32_t prev = end;
        UChar32 c = 0;
        U8_PREV(bytes, 0, prev, c);
        if (!white_space(c)) break;
        // Moves only after the code point proved to be white space, so the last visible character
        // stays whole.
        end = prev;
    }
    return text.substr(0, static_cast<std::size_t>(end));
}

// A string of exactly MAX_FIELD_CHARS is still accepted.
bool too_long(const std::string& s) { return text::count_chars(s) > MAX_FIELD_CHARS; }

template <class T>
bool any_too_long(const std::vector<T>& items) {
    for (const auto& item : items) {
        // Only the text of an action item is measured, not its owner or due date.
        if constexpr (std::is_same_v<T, ActionItem>) {
            if (too_long(item.text)) return true;
        } else {
            if (too_long(item)) return true;
        }
    }
    return false;
}

template <class T>
void keep_first(std::vector<T>& items, std::size_t n) {
    // The size check matters because resize would otherwise pad a short list with empty items.
    if (items.size() > n) items.resize(n);
}

// Logs the lengths before and after, but not the text itself.
std::string clip_logged(const std::string& text, std::string_view what) {
    const std::size_t before = text::count_chars(text);
    std::string clipped = clip_text(text);
    logging::info(LOG_TARGET, "{} clipped from {} to {} chars", what, before, text::count_chars(clipped));
    return clipped;
}

// An unsigned 32-bit decimal with an optional "+"; anything else reads as 0.
std::uint32_t piece_value(std::string_view piece) {
    if (piece.starts_with('+')) piece.remove_prefix(1);
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    if (ec != std::errc() || end != piece.data() + piece.size()) return 0;
    return v;
}

}  // namespace

// A value that is not an array gives an empty list instead of an error, so badly formed sections
// do not fail the reply around them.
std::vector<Section> lenient_sections(const jsonrec::Node& value) {
    std::vector<Section> out;
    if (value.type != jsonrec::Node::Type::Array) return out;
    for (const auto& element : value.arr) {
        // Declared inside the loop, so that a half-read section is dropped with its failure and
        // leaves nothing in the next one.
        Section section;
        try {
            jsonrec::TreeIn in(element, jsonrec::TreeIn::Mode::Value);
            jsonrec::read_value(in, section);
        } catch (const jsonrec::Failure&) {
            continue;  // one unreadable section does not cost the others
        }
        // Only a section with neither heading nor content is dropped here. One that has either is
        // kept.
        if (is_blank(section.heading) && section.content.empty()) continue;
        out.push_back(std::move(section));
    }
    return out;
}

std::expected<SummaryStructured, std::string> read_summary_structured(const nlohmann::json& value) {
    return jsonrec::read_ipc<SummaryStructured>(value);
}

std::expected<SectionedSummary, std::string> read_sectioned_summary(const nlohmann::json& value) {
    return jsonrec::read_ipc<SectionedSummary>(value);
}

// Cuts at the last sentence end within the limit, else at the last white space, else at the limit
// itself. With a limit of 20, "We met. Costs rose again" is first cut to "We met. Costs rose a"
// and ends as "We met.", while "We met and costs rose" ends as "We met and costs".
std::string clip_text(std::string_view text) {
    std::string_view head = text::first_chars(text, MAX_SUMMARY_CHARS);
    // The head is a prefix of the text, so equal sizes mean nothing was cut. The text is then
    // returned as it is, without trimming.
    if (head.size() == text.size()) return std::string(text);
    const auto* bytes = reinterpret_cast<const uint8_t*>(head.data());
    const auto length = static_cast<int32_t>(head.size());
    std::size_t sentence_end = std::string_view::npos;  // byte just past the last ".", "!" or "?"
    std::size_t last_space = std::string_view::npos;    // byte where the last white space starts
    for (int32_t i = 0; i < length;) {
        // U8_NEXT moves i past the character, so both ends are needed: a cut after a sentence
        // keeps its mark, and a cut at white space leaves the space out.
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c == '.' || c == '!' || c == '?')
            sentence_end = static_cast<std::size_t>(i);
        else if (white_space(c))
            last_space = static_cast<std::size_t>(start);
    }
    if (sentence_end != std::string_view::npos)
        head = head.substr(0, sentence_end);
    else if (last_space != std::string_view::npos)
        head = head.substr(0, last_space);
    // In a run of spaces the cut falls at the last one, so the earlier ones still have to go.
    return std::string(trim_end(head));
}

// clip_text only shortens, so the tldr is sure to pass its length check afterwards. Over-long
// items and the other lists are left alone for validate_classic to report.
void clip_classic(SummaryStructured& summary) {
    if (text::count_chars(summary.tldr) > MAX_SUMMARY_CHARS) summary.tldr = clip_logged(summary.tldr, "summary: tldr");
    keep_first(summary.action_items, MAX_ACTION_ITEMS);
}

// Returns the first problem found, or nothing when the summary is acceptable. A blank tldr is
// allowed as long as some list has an entry, and only a wholly empty summary is refused.
std::optional<std::string> validate_classic(const SummaryStructured& summary) {
    if (const auto n = text::count_chars(summary.tldr); n > MAX_SUMMARY_CHARS) return fmt::format("tldr too long: {} > {}", n, MAX_SUMMARY_CHARS);
    if (summary.action_items.size() > MAX_ACTION_ITEMS) return fmt::format("too many action items: {}", summary.action_items.size());
    if (any_too_long(summary.action_items) || any_too_long(summary.decisions) || any_too_long(summary.open_questions) ||
        any_too_long(summary.key_topics))
        return std::string(PER_STRING_CAP);
    if (is_blank(summary.tldr) && summary.action_items.empty() && summary.decisions.empty() && summary.open_questions.empty() &&
        summary.key_topics.empty())
        return std::string(EMPTY);
    return std::nullopt;
}

// Keeps the first sections and action items in the model's order and drops the rest. Headings and
// section entries are not shortened.
void clip_sectioned(SectionedSummary& summary) {
    if (text::count_chars(summary.exec_summary) > MAX_SUMMARY_CHARS)
        summary.exec_summary = clip_logged(summary.exec_summary, "analysis: exec_summary");
    keep_first(summary.action_items, MAX_ACTION_ITEMS);
    keep_first(summary.sections, MAX_SECTIONS);
}

std::optional<std::string> validate_sectioned(const SectionedSummary& summary) {
    if (text::count_chars(summary.exec_summary) > MAX_SUMMARY_CHARS) return std::string("exec_summary too long");
    if (summary.sections.size() > MAX_SECTIONS) return fmt::format("too many sections: {}", summary.sections.size());
    if (summary.action_items.size() > MAX_ACTION_ITEMS) return fmt::format("too many action items: {}", summary.action_items.size());
    // Headings and entries share one cap, and the message does not say which string broke it.
    for (const auto& section : summary.sections)
        if (too_long(section.heading) || any_too_long(section.content)) return std::string(PER_STRING_CAP);
    if (any_too_long(summary.action_items)) return std::string(PER_STRING_CAP);
    // Counts sections, not their text, so a single section is enough for the summary not to be
    // empty.
    if (summary.sections.empty() && is_blank(summary.exec_summary) && summary.action_items.empty()) return std::string(EMPTY);
    return std::nullopt;
}

// "01:02:03" gives 3600 + 120 + 3 = 3723. Anything but three pieces gives 0, the same as
// "00:00:00", so callers cannot tell a bad stamp from the start. Minutes and seconds are not held
// below 60: "00:75:00" gives 4500.
std::uint32_t hms_to_seconds(std::string_view text) {
    std::string_view pieces[3];
    std::size_t count = 0;
    std::size_t pos = 0;
    while (true) {
        const std::size_t colon = text.find(':', pos);
        // Must come before the store below, since a fourth piece would be written past the end of
        // the array.
        if (count == 3) return 0;
        pieces[count++] = text.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos);
        if (colon == std::string_view::npos) break;
        pos = colon + 1;
    }
    // Catches texts with fewer than two colons, such as "05:30".
    if (count != 3) return 0;
    return piece_value(pieces[0]) * 3600u + piece_value(pieces[1]) * 60u + piece_value(pieces[2]);
}

}  // namespace summarize::model
