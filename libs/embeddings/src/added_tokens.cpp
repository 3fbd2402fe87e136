// Finding a tokenizer's added tokens (such as "[SEP]") in text before the model sees it.
#include "text/unicode.hpp"
#include "tokenizer_parts.hpp"

namespace embeddings::tokenizer {
namespace {

namespace uni = text;

bool is_word_boundary_char(char32_t c) { return uni::is_alphanumeric(c) || c == U'_'; }

// The longest token that starts at `at`, if any.
const AddedToken* match_at(const Text& text, std::size_t at, const std::vector<const AddedToken*>& tokens) {
    const AddedToken* best = nullptr;
    for (const auto* t : tokens) {
        const auto& c = t->content;
        // The subtraction cannot wrap, because the caller keeps `at` below the text's size. Of two
        // equally long matches the earlier in the list stays.
        if (c.empty() || c.size() > text.size() - at || (best && c.size() <= best->content.size())) continue;
        if (text.compare(at, c.size(), c) == 0) best = t;
    }
    return best;
}

}  // namespace

// Scans left to right and returns pieces that together cover the text in order, with a null token
// marking plain text. With a token "[SEP]" that strips both sides, "a [SEP] b" gives "a", " [SEP]
// " and "b".
std::vector<Piece> split_added(const Text& text, const std::vector<const AddedToken*>& tokens) {
    std::vector<Piece> out;
    std::size_t done = 0;  // text before this belongs to an emitted piece
    std::size_t at = 0;
    while (at < text.size()) {
        const AddedToken* token = match_at(text, at, tokens);
        if (!token) {
            ++at;
            continue;
        }
        std::size_t start = at, stop = at + token->content.size();
        // Moves past the match before the word test, so a rejected token is skipped whole; as
        // `done` stays put, its characters fall into the next plain piece.
        at = stop;
        if (token->single_word) {
            const bool alone_before = start == 0 || !is_word_boundary_char(text[start - 1]);
            const bool alone_after = stop == text.size() || !is_word_boundary_char(text[stop]);
            if (!alone_before || !alone_after) continue;
        }
        if (token->lstrip) {
            // Stops at `done`, so white space already taken by the previous token is not emitted
            // twice.
            std::size_t s = start;
            while (s > done && uni::is_white_space(text[s - 1])) --s;
            start = s;
        }
        if (token->rstrip) {
            while (stop < text.size() && uni::is_white_space(text[stop])) ++stop;
            at = stop;
        }
        if (done < start) out.push_back({text.substr(done, start - done), nullptr});
        out.push_back({text.substr(start, stop - start), token});
        done = stop;
    }
    if (done < text.size()) out.push_back({text.substr(done), nullptr});
    return out;
}

}  // namespace embeddings::tokenizer
