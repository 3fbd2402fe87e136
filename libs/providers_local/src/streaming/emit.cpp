#include "providers_local/streaming/emit.hpp"

#include "../unicode_text.hpp"

namespace providers_local::streaming::emit {

std::optional<TimedWord> join_words(std::span<const TimedWord> words) {
    if (words.empty()) return std::nullopt;
    TimedWord out{{}, words.front().start_ms, words.back().end_ms};
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) out.text += ' ';
        out.text += text::trim(words[i].text);
    }
    return out;
}

std::vector<std::span<const TimedWord>> split_words_on_pauses(std::span<const TimedWord> words, std::int64_t gap_ms) {
    std::vector<std::span<const TimedWord>> runs;
    std::size_t begin = 0;
    for (std::size_t i = 1; i <= words.size(); ++i)
        if (i == words.size() || words[i].start_ms - words[i - 1].end_ms >= gap_ms) {
            if (i > begin) runs.push_back(words.subspan(begin, i - begin));
            begin = i;
        }
    return runs;
}

}  // namespace providers_local::streaming::emit
