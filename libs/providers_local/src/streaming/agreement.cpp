/*
 * Turns decoded segments into timed words and measures how far two word lists agree. Segments are
 * clamped to the window length, then stripped of CJK characters, split at white space and given
 * evenly spread word times, because a segment carries one start and one end for its whole text.
 * The prefix comparison ignores case and surrounding white space, but punctuation still counts.
 */
#include "providers_local/streaming/agreement.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "text/unicode.hpp"

namespace providers_local::streaming::agreement {
namespace {

bool is_cjk(UChar32 c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF);
}

std::string folded(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text::trim_white_space(text));
    // The root locale keeps the result the same on every machine; a Turkish locale, for one,
    // lowers 'I' to a different letter.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace

std::vector<DecodedSegment> clamp_segments(std::vector<DecodedSegment> segments, std::uint64_t window_ms) {
    for (auto& s : segments) {
        // The start must be clamped first, since it is the lower bound for the end. In a 5000 ms
        // window, 6000-7000 becomes 5000-5000.
        s.start_ms = std::min(s.start_ms, window_ms);
        s.end_ms = std::clamp(s.end_ms, s.start_ms, window_ms);
    }
    return segments;
}

std::string strip_cjk(std::string_view text) {
    std::string out;
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < n;) {
        const std::int32_t from = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        // Malformed bytes give a negative code point and are copied unchanged. No space replaces a
        // dropped character, so its neighbours join up.
        if (c >= 0 && is_cjk(c)) continue;
        out.append(text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(i - from)));
    }
    return out;
}

std::vector<TimedWord> segments_to_words(const std::vector<DecodedSegment>& segments) {
    std::vector<TimedWord> out;
    for (const auto& seg : segments) {
        const std::string text = strip_cjk(seg.text);
        std::vector<std::string> words;
        const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
        const auto n = static_cast<std::int32_t>(text.size());
        std::string current;
        for (std::int32_t i = 0; i < n;) {
            const std::int32_t from = i;
            UChar32 c;
            U8_NEXT(p, i, n, c);
            if (c >= 0 && u_isUWhiteSpace(c)) {
                if (!current.empty()) words.push_back(std::move(current));
                // A moved-from string has no guaranteed content, so it is emptied before the next
                // word.
                current.clear();
            } else {
                current.append(text, static_cast<std::size_t>(from), static_cast<std::size_t>(i - from));
            }
        }
        if (!current.empty()) words.push_back(std::move(current));
        if (words.empty()) continue;
        const auto start = static_cast<std::int64_t>(seg.start_ms);
        const auto d = static_cast<std::int64_t>(seg.end_ms) - start;
        const auto count = static_cast<std::int64_t>(words.size());
        // Multiplying before dividing makes neighbours share a boundary and ends the last word
        // exactly at the segment's end: three words over 0-1000 get 0-333, 333-666 and 666-1000.
        for (std::int64_t k = 0; k < count; ++k)
            out.push_back({std::move(words[static_cast<std::size_t>(k)]), start + k * d / count, start + (k + 1) * d / count});
    }
    return out;
}

std::size_t agreed_prefix_len(const std::vector<TimedWord>& a, const std::vector<TimedWord>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i < n && folded(a[i].text) == folded(b[i].text)) ++i;
    return i;
}

}  // namespace providers_local::streaming::agreement
