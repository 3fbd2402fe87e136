// WordPiece: each word becomes the longest vocabulary entries that spell it, left to right.
#include "text/unicode.hpp"
#include "tokenizer_parts.hpp"

namespace embeddings::tokenizer {

void WordPiece::encode(const Text& word, std::vector<std::uint32_t>& ids, std::vector<std::string>& tokens) const {
    if (word.empty()) return;
    auto unknown = [&] {
        ids.push_back(unk_id);
        tokens.push_back(unk_token);
    };
    if (word.size() > max_chars) return unknown();
    // Byte offsets of the characters, so candidate pieces are slices of one UTF-8 string.
    std::string bytes;
    std::vector<std::size_t> at;
    for (char32_t c : word) {
        at.push_back(bytes.size());
        text::append(bytes, c);
    }
    at.push_back(bytes.size());
    const std::size_t first_id = ids.size();
    std::string key;
    std::size_t start = 0;
    while (start < word.size()) {
        std::size_t end = word.size();
        const std::uint32_t* found = nullptr;
        for (; end > start; --end) {
            key.assign(start > 0 ? prefix : std::string());
            key.append(bytes, at[start], at[end] - at[start]);
            if (auto it = vocab.find(std::string_view(key)); it != vocab.end()) {
                found = &it->second;
                break;
            }
        }
        if (!found) {
            ids.resize(first_id);
            tokens.resize(first_id);
            return unknown();
        }
        ids.push_back(*found);
        tokens.push_back(key);
        start = end;
    }
}

}  // namespace embeddings::tokenizer
