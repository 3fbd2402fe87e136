/*
 * Turns an error into its display text: the prefix of its kind, then the payload, with the decode
 * prefix as the fallback.
 */
#include "embeddings/error.hpp"

namespace embeddings {

std::string EmbedError::message() const {
    switch (kind) {
        case Kind::ModelDirMissing: return "model dir missing or incomplete: " + text;
        case Kind::Runtime: return "onnx runtime: " + text;
        case Kind::Tokenizer: return "tokenizer: " + text;
        case Kind::Io: return "io: " + text;
        case Kind::Decode: break;
    }
    return "decode: " + text;
}

}  // namespace embeddings
