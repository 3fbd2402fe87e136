#pragma once
// The text embedder: a local sentence-embedding model (model.onnx) and its tokenizer.json turn
// texts into unit vectors of 384 values, so the dot product of two vectors is their cosine.
// An Embedder is loaded for one request and dropped after it; nothing is cached between requests.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "embeddings/error.hpp"
#include "embeddings/tokenizer_json.hpp"
#include "onnxrt/onnxrt.hpp"

namespace embeddings {

inline constexpr std::size_t EMBED_DIM = 384;
inline constexpr std::size_t MAX_TOKENS = 512;  // per text; longer encodings keep their first 512
inline constexpr float NORM_FLOOR = 1e-12f;

using Vector = std::vector<float>;

// The loaded model: the tokenizer exactly as its file declares it, and one runtime session.
// Embedding does not change it.
struct Embedder {
    Tokenizer tokenizer;
    onnxrt::Session session;
    // Runs of the model so far.
    std::uint64_t run_count() const { return session.run_count(); }
};

// TAMSU_EMBED_DIR when set and UTF-8 (as it stands, empty meaning the working folder), else the
// program's own copy (onnxrt::model_folder_beside_program). Never fails and checks no file.
std::filesystem::path embeddings_model_dir();
// Loads model.onnx and tokenizer.json from embeddings_model_dir(), or from DIR.
std::expected<Embedder, EmbedError> load_embedder();
std::expected<Embedder, EmbedError> load_embedder_at(const std::filesystem::path& dir);

// One vector per text, in order; an empty list runs nothing. The whole batch is one run of the
// model, padded to its longest text. Any failure fails the whole call.
std::expected<std::vector<Vector>, EmbedError> embed_texts(const Embedder& embedder, std::span<const std::string_view> texts);
std::expected<Vector, EmbedError> embed_query(const Embedder& embedder, std::string_view text);

// Scales each of `rows` rows of `width` values to length 1 (a zero row stays zero).
std::vector<Vector> normalize_embedding(std::span<const float> values, std::size_t rows, std::size_t width);

}  // namespace embeddings
