/*
 * Reduces the overlapping word lists of successive decodes to words that have not been kept
 * before. The caller's state carries the end and text of the last kept word from call to call, so
 * calls must share one state and follow time order.
 */
#include "providers_local/parakeet/dedupe.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace providers_local::parakeet::realtime {

std::vector<streaming::TimedWord> dedupe_emitted_words(EmittedWordState& state,
                                                      std::span<const streaming::TimedWord> words,
                                                      std::int64_t horizon_ms) {
    std::vector<streaming::TimedWord> kept;
    for (const auto& w : words) {
        if (w.end_ms > horizon_ms) continue;
        // Summed wide: the ends may be anywhere in the 64-bit range.
        const auto mid = static_cast<std::int64_t>((static_cast<__int128>(w.start_ms) + w.end_ms) / 2);
        // With the last kept end at 1000, a word at 900 to 1080 has midpoint 990 and is dropped,
        // while one at 960 to 1100 has 1030 and goes on.
        if (mid <= state.emitted_end_ms) continue;
        // Catches a repeat whose times shifted between decodes: after an end of 1000, the same key
        // starting at 1299 is dropped, at 1300 kept.
        if (state.last_text && w.start_ms < state.last_end_ms + 300 && dedupe_key(w.text) == dedupe_key(*state.last_text))
            continue;
        kept.push_back(w);
        state.emitted_end_ms = w.end_ms;
        state.last_text = w.text;
        state.last_start_ms = w.start_ms;
        state.last_end_ms = w.end_ms;
    }
    return kept;
}

std::string dedupe_key(std::string_view text) {
    icu::UnicodeString kept;
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        // U8_NEXT yields a negative value for ill-formed bytes, so they vanish along with spaces
        // and punctuation.
        if (c >= 0 && (u_isalnum(c) || c == U'\'')) kept.append(c);
    }
    kept.toLower(icu::Locale::getRoot());
    std::string out;
    kept.toUTF8String(out);
    return out;
}

}  // namespace providers_local::parakeet::realtime
