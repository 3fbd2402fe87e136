#pragma once
// Vocabulary texts: the terms that bias transcription, as a tag's `vocab_md` holds them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace records {

// The longest stored vocabulary text, in characters (Unicode scalar values).
inline constexpr std::size_t MAX_VOCAB_CHARS = 2048;

// The terms of a vocabulary text: cut at commas and line feeds, trimmed, empty pieces dropped, and a
// piece dropped when it equals a kept one ignoring case. Kept pieces keep their letters and order.
std::vector<std::string> parse_term_list(std::string_view text);

// The stored form of a tag's vocabulary text: trimmed and cut to MAX_VOCAB_CHARS characters; none
// when absent or blank. The cut may leave white space at the end.
std::optional<std::string> normalize_tag_text(const std::optional<std::string>& text);

}  // namespace records
