#pragma once
// A generated sentence-embedding model folder: model.onnx with the real export's input and output
// names, and a BERT-style tokenizer.json over about 2,000 English words. The model sums the masked
// rows of a seeded token table and writes that sum at every token position, so texts that share
// words come out close, and padding leaves a text's vector unchanged.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace testing_support::onnx {

struct EmbedderModelOptions {
    int inputs = 3;             // declared inputs: 1, 2, 3 or 5 ("input_ids", "attention_mask", "token_type_ids", two more)
    int rank = 3;               // 3: [batch, tokens, width]; 2: [batch, width]
    std::int64_t width = 384;   // the output's last axis
    int layers = 0;             // dense width→1536→width blocks at every position (the real model has 12)
    std::string nan_for;        // texts holding this vocabulary word get a row of NaN
    std::uint32_t seed = 384;
};

// Writes model.onnx and tokenizer.json into `dir` (created).
std::expected<void, std::string> write_embedder_model(const std::filesystem::path& dir,
                                                      const EmbedderModelOptions& options = {});
// The text of the generated tokenizer.json (always the same bytes).
std::string embedder_tokenizer_json();
// The English words of its vocabulary, separated by white space.
std::string_view vocabulary_words();

}  // namespace testing_support::onnx
