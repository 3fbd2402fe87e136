#pragma once
// Internal: the steps of a tokenizer.json pipeline, each over code points.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "embeddings/tokenizer_json.hpp"

namespace embeddings::tokenizer {

using Text = std::u32string;

struct NormalizerStep {
    enum class Kind { Bert, Nfd, Nfc, Lowercase, StripAccents };
    Kind kind = Kind::Bert;
    // BertNormalizer's switches (strip_accents already resolved against lowercase).
    bool clean_text = true;
    bool chinese_chars = true;
    bool strip_accents = true;
    bool lowercase = true;
};
void normalize(const std::vector<NormalizerStep>& steps, Text& text);

enum class PreTokenizerStep { Bert, Whitespace, WhitespaceSplit };
// Words of one piece of normalised text; each step splits the words the previous one gave.
std::vector<Text> pre_tokenize(const std::vector<PreTokenizerStep>& steps, const Text& text);

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using Vocabulary = std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>>;

struct WordPiece {
    Vocabulary vocab;
    std::string unk_token;
    std::uint32_t unk_id = 0;
    std::string prefix = "##";
    std::size_t max_chars = 100;
    // Greedy longest-first pieces of one word; a word with an unknown part is the unknown token.
    void encode(const Text& word, std::vector<std::uint32_t>& ids, std::vector<std::string>& tokens) const;
};

struct AddedToken {
    Text content;
    std::string text;  // the content as UTF-8
    std::uint32_t id = 0;
    bool single_word = false;
    bool lstrip = false;
    bool rstrip = false;
    bool normalized = false;
};

// A stretch of text: either an added token found in it, or the text between two of them.
struct Piece {
    Text text;
    const AddedToken* token = nullptr;
};
// Splits text at the given tokens (leftmost match, the longest at one place), honouring their
// single_word, lstrip and rstrip flags.
std::vector<Piece> split_added(const Text& text, const std::vector<const AddedToken*>& tokens);

struct TemplatePiece {
    bool sequence = false;  // the text itself; else the special token's ids
    std::vector<std::uint32_t> ids;
    std::vector<std::string> tokens;
    std::uint32_t type_id = 0;
};

struct Truncation {
    std::size_t max_length = 0;
    bool left = false;  // keep the end of the text
};

struct Padding {
    std::optional<std::size_t> fixed;  // none: the longest of the batch (a text alone: itself)
    std::size_t multiple_of = 0;
    bool left = false;
    std::uint32_t pad_id = 0;
    std::uint32_t pad_type_id = 0;
    std::string pad_token;
};

}  // namespace embeddings::tokenizer

struct embeddings::Tokenizer::Impl {
    std::vector<tokenizer::NormalizerStep> normalizer;
    std::vector<tokenizer::PreTokenizerStep> pre_tokenizer;
    tokenizer::WordPiece model;
    std::vector<tokenizer::TemplatePiece> single;  // empty: no post-processor
    std::vector<tokenizer::AddedToken> added;  // a normalised token's content is in normal form
    std::vector<const tokenizer::AddedToken*> raw_added, normalized_added;
    std::optional<tokenizer::Truncation> truncation;
    std::optional<tokenizer::Padding> padding;
};
