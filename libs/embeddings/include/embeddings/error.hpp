#pragma once
// The error of the embeddings library (the embedder and the session index): a kind and its payload;
// message() is the display text.
#include <string>

namespace embeddings {

struct EmbedError {
    enum class Kind { ModelDirMissing, Runtime, Tokenizer, Io, Decode };
    Kind kind = Kind::Decode;
    std::string text;  // the payload: a path and what is missing, or the runtime's, tokenizer's or system's message

    // "model dir missing or incomplete: …", "onnx runtime: …", "tokenizer: …", "io: …" or "decode: …".
    std::string message() const;

    static EmbedError decode(std::string text) { return {Kind::Decode, std::move(text)}; }
    static EmbedError io(std::string text) { return {Kind::Io, std::move(text)}; }
};

}  // namespace embeddings
