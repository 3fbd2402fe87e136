#pragma once
// A reader of tokenizer.json files of the BERT family: the file's normalizer, pre-tokenizer,
// WordPiece vocabulary, post-processor, added tokens, truncation and padding, applied as declared.
// Anything else the file declares is refused when it is read, so a model is never run on tokens the
// file did not mean.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace embeddings {

// One encoded text: ids, type ids and mask (1 for every real token) of equal length.
struct Encoding {
    std::vector<std::uint32_t> ids;
    std::vector<std::uint32_t> type_ids;
    std::vector<std::uint32_t> attention_mask;
    std::vector<std::string> tokens;
};

class Tokenizer {
public:
    // Builds the tokenizer from the file's text; the error says which part of the file is wrong.
    static std::expected<Tokenizer, std::string> from_json(std::string_view text);
    // Encodes one text with the post-processor's special tokens; fails on text that is not UTF-8.
    std::expected<Encoding, std::string> encode(std::string_view text) const;

    struct Impl;

private:
    std::shared_ptr<const Impl> impl_;
};

}  // namespace embeddings
