// The text embedder and the session search index: the model folder, tokenizing, embedding, cutting
// and hashing texts, loading and building a session's index; the generated test model.
#include <nlohmann/json.hpp>

#include "app_core/model_places.hpp"
#include "app_core/sessions/session_texts.hpp"
#include "embeddings/embedder.hpp"
#include "embeddings/session_index.hpp"
#include "jsonrec/jsonrec.hpp"
#include "shared/areas.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/onnx/embedder_model.hpp"

namespace {

namespace fs = std::filesystem;
using tamsu_dev::Args;
using tamsu_dev::fail;
using tamsu_dev::parse_number;
using tamsu_dev::print;
using json = nlohmann::ordered_json;

constexpr const char* EMBED_USAGE = "usage: tamsu-dev embed model-dir | tokenize TOKENIZER_JSON | texts";
constexpr const char* INDEX_USAGE = "usage: tamsu-dev index chunk | hash | load SESSION_DIR | build SESSION_DIR";

// The text a session is searched by: transcript.md when it is a file, else notes.md.
std::optional<std::string> session_text(const fs::path& dir) {
    using app_core::sessions::SessionTextMode;
    return app_core::sessions::read_session_texts(dir, SessionTextMode::TranscriptOrNotes);
}

// Picks the action by the first positional and the exact number of positionals. A known verb with
// too many or too few arguments falls through to the usage message.
int embed_cmd(const Args& args) {
    const auto pos = tamsu_dev::positionals(args, {"--profile"});
    const std::string verb = pos.empty() ? "" : pos[0];
    // With a profile, the folder the program loads from for it (its models folder first).
    if (verb == "model-dir" && pos.size() == 1) {
        const auto* profile = tamsu_dev::option(args, "--profile");
        // The path goes through the JSON writer, so it is printed quoted, with characters such as
        // a quote or a backslash escaped.
        return print(json((profile ? app_core::models::embeddings_dir(*profile) : embeddings::embeddings_model_dir()).string()).dump());
    }
    if (verb == "tokenize" && pos.size() == 2) {
        // Wraps a failure to read, parse or encode in the same error kind, so that the three are
        // worded as the embedder words its tokenizer errors.
        const auto tokenizer_error = [](std::string text) {
            return fail(embeddings::EmbedError{embeddings::EmbedError::Kind::Tokenizer, std::move(text)}.message());
        };
        // The file is read and parsed before standard input, so a bad tokenizer fails without
        // waiting for text.
        auto file = syncsafe::read_to_string(pos[1]);
        if (!file) return tokenizer_error(pos[1] + ": " + file.error().message());
        auto tokenizer = embeddings::Tokenizer::from_json(*file);
        if (!tokenizer) return tokenizer_error(tokenizer.error());
        auto e = tokenizer->encode(tamsu_dev::read_stdin());
        if (!e) return tokenizer_error(e.error());
        return print(json{{"ids", e->ids}, {"type_ids", e->type_ids}, {"attention_mask", e->attention_mask}, {"tokens", e->tokens}}.dump());
    }
    if (verb == "texts" && pos.size() == 1) {
        // The last argument turns parse exceptions off. Malformed input then gives a discarded
        // value, which the next line reports in the same words as a wrong shape.
        const auto in = json::parse(tamsu_dev::read_stdin(), nullptr, false);
        if (in.is_discarded() || !in.is_array()) return fail("standard input is not a JSON array of texts");
        std::vector<std::string> texts;
        for (const auto& t : in) {
            // One wrong element refuses the whole input: ["a", 1] fails here, before the model is
            // loaded.
            if (!t.is_string()) return fail("standard input is not a JSON array of texts");
            texts.push_back(t.get<std::string>());
        }
        auto embedder = embeddings::load_embedder();
        if (!embedder) return fail(embedder.error().message());
        // The views point into the strings of texts. They are made once the vector is complete,
        // since a later push_back could move the strings, and texts must stay unchanged until
        // embed_texts returns.
        const std::vector<std::string_view> views(texts.begin(), texts.end());
        auto vectors = embeddings::embed_texts(*embedder, views);
        if (!vectors) return fail(vectors.error().message());
        return print(json(*vectors).dump());
    }
    return fail(EMBED_USAGE);
}

// Reads the text for chunk and hash from standard input, while load and build take a session
// folder. No option here takes a value, so positionals gets no list.
int index_cmd(const Args& args) {
    const auto pos = tamsu_dev::positionals(args);
    const std::string verb = pos.empty() ? "" : pos[0];
    if (verb == "chunk" && pos.size() == 1) {
        json out = json::array();
        // A chunk without a start time gets "start_ms": null, so both fields are present in each
        // object.
        for (const auto& c : embeddings::chunk_transcript(tamsu_dev::read_stdin()))
            out.push_back({{"text", c.text}, {"start_ms", c.start_ms ? json(*c.start_ms) : json(nullptr)}});
        return print(out.dump());
    }
    if (verb == "hash" && pos.size() == 1) return print(json(embeddings::transcript_hash(tamsu_dev::read_stdin())).dump());
    if (verb == "load" && pos.size() == 2) {
        auto loaded = embeddings::load_session_index(pos[1]);
        if (!loaded) return fail(loaded.error().message());
        // The result has two layers: an error means that loading failed, while a success can still
        // hold no index. The second case prints null and exits with 0.
        if (!*loaded) return print("null");
        // The index is serialized by its own record writer and joined into the line below as
        // finished JSON. Parsing it again, or adding it as a string value, is not needed.
        auto index = jsonrec::write_compact((*loaded)->index);
        if (!index) return fail(index.error());
        const auto text = session_text(pos[1]);
        // The test of text comes first because it guards the dereference. A session with neither
        // text therefore reports "current": false, even though its index was loaded.
        const bool current = text && embeddings::index_is_current(pos[1], *text);
        return print("{\"index\":" + *index + ",\"vectors\":" + std::to_string((*loaded)->vector_count()) +
                     ",\"current\":" + (current ? "true" : "false") + "}");
    }
    if (verb == "build" && pos.size() == 2) {
        const auto text = session_text(pos[1]);
        // Nothing to index is a success, not an error, and it is answered before the embedder is
        // loaded.
        if (!text) return print(json{{"rebuilt", false}, {"chunks", 0}}.dump());
        auto embedder = embeddings::load_embedder();
        if (!embedder) return fail(embedder.error().message());
        auto r = embeddings::rebuild_session_index(pos[1], *text, *embedder);
        if (!r) return fail(r.error().message());
        // Both values come from the rebuild's own result, so a successful run can also report
        // "rebuilt": false.
        return print(json{{"rebuilt", r->rebuilt}, {"chunks", r->chunks}}.dump());
    }
    return fail(INDEX_USAGE);
}

}  // namespace

// `tamsu-dev test-model embedder DIR [--inputs N] [--rank 2|3] [--width N] [--layers N] [--nan-for WORD]`.
int test_model_embedder(const Args& args) {
    constexpr const char* usage = "usage: tamsu-dev test-model embedder DIR [--inputs 1|2|3|5] [--rank 2|3] [--width N] [--layers N] [--nan-for WORD]";
    // All five options take a value and must be listed, or their values would count as
    // positionals. The two that remain are the word "embedder" in pos[0], which is not checked
    // here, and the folder in pos[1].
    const auto pos = tamsu_dev::positionals(args, {"--inputs", "--rank", "--width", "--layers", "--nan-for"});
    if (pos.size() != 2) return fail(usage);
    testing_support::onnx::EmbedderModelOptions o;
    // An absent option counts as success and leaves the default in o. The output is a generic
    // reference, so each field is parsed as its own type.
    const auto number = [&](const char* key, auto& out) {
        const auto* v = tamsu_dev::option(args, key);
        return !v || parse_number(*v, out);
    };
    // The list is built completely before the loop starts, so all four options are parsed first.
    // If several are wrong, the first in this order is the one reported.
    for (const auto& [key, ok] : {std::pair{"--inputs", number("--inputs", o.inputs)}, std::pair{"--rank", number("--rank", o.rank)},
                                  std::pair{"--width", number("--width", o.width)}, std::pair{"--layers", number("--layers", o.layers)}})
        if (!ok) return fail(std::string(key) + " is not a number");
    if (const auto* w = tamsu_dev::option(args, "--nan-for")) o.nan_for = *w;
    if (auto r = testing_support::onnx::write_embedder_model(pos[1], o); !r) return fail(r.error());
    // The numbers are read from o, so defaults show up as well as given values. The inner list of
    // two file names becomes a JSON array, because its elements are plain strings and not name and
    // value pairs.
    return print(json{{"dir", pos[1]}, {"files", {"model.onnx", "tokenizer.json"}}, {"inputs", o.inputs}, {"rank", o.rank},
                      {"width", o.width}, {"layers", o.layers}}
                     .dump());
}

void tamsu_dev::register_embeddings(Registry& r) {
    r.add("embed", "embed model-dir | tokenize TOKENIZER_JSON | texts", embed_cmd);
    r.add("index", "index chunk | hash | load SESSION_DIR | build SESSION_DIR", index_cmd);
}
