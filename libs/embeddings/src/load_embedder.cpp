// Where the embedding model is looked for, and loading it.
#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "embeddings/embedder.hpp"
#include "onnxrt/model_folder.hpp"
#include "syncsafe/syncsafe.hpp"
#include "text/utf8.hpp"

namespace embeddings {
namespace fs = std::filesystem;

// The environment variable wins over the folder beside the program, but only if it is valid UTF-8;
// otherwise it is ignored without an error. Whether the folder exists is left to load_embedder_at.
fs::path embeddings_model_dir() {
    if (const char* env = std::getenv("TAMSU_EMBED_DIR"); env && text::valid_utf8(env)) return fs::path(env);
    return onnxrt::model_folder_beside_program("embeddings");
}

std::expected<Embedder, EmbedError> load_embedder() { return load_embedder_at(embeddings_model_dir()); }

// Both files are checked before either is opened, so an incomplete folder is reported as
// ModelDirMissing, naming the file, and not as a runtime or tokenizer failure.
std::expected<Embedder, EmbedError> load_embedder_at(const fs::path& dir) {
    const auto model = dir / "model.onnx";
    const auto tokenizer_file = dir / "tokenizer.json";
    std::error_code ec;
    // The error_code overload returns false instead of throwing, so a path that can't be examined
    // is also reported as missing.
    if (!fs::is_regular_file(model, ec))
        return std::unexpected(EmbedError{EmbedError::Kind::ModelDirMissing,
                                          model.string() + " missing"});
    if (!fs::is_regular_file(tokenizer_file, ec))
        return std::unexpected(EmbedError{EmbedError::Kind::ModelDirMissing, tokenizer_file.string() + " missing"});

    onnxrt::SessionOptions options;
    options.optimization = onnxrt::GraphOptimization::Layout;
    options.device_policy = onnxrt::DevicePolicy::MaxEfficiency;
    // The session is opened before the tokenizer is read, so when both files are bad the caller
    // hears about the model.
    auto session = onnxrt::Session::open(model, options);
    if (!session) {
        // Gone since the check above: say so plainly rather than in the runtime's words.
        if (!fs::exists(model, ec)) return std::unexpected(EmbedError{EmbedError::Kind::Runtime, fmt::format("File at `{}` does not exist", model.string())});
        return std::unexpected(EmbedError{EmbedError::Kind::Runtime, session.error().message});
    }
    auto text = syncsafe::read_to_string(tokenizer_file);
    if (!text) return std::unexpected(EmbedError{EmbedError::Kind::Tokenizer, tokenizer_file.string() + ": " + text.error().message()});
    auto tokenizer = Tokenizer::from_json(*text);
    if (!tokenizer) return std::unexpected(EmbedError{EmbedError::Kind::Tokenizer, tokenizer.error()});
    // The tokenizer and session are moved into the Embedder, which owns them from here on.
    return Embedder{std::move(*tokenizer), std::move(*session)};
}

}  // namespace embeddings
