/*
 * Generates a small text embedder for tests: a WordPiece tokenizer.json and a matching model.onnx.
 * Both are built from the same word list, where a token's position is its id, so the tokenizer's
 * ids select the right rows of the model's embedding table. The graph adds up the embeddings of a
 * text's tokens, copies the sum to every position, passes it through optional dense layers and
 * gives out either all positions or just the first. The weights come from a seeded generator whose
 * state runs through all the tables, so the order in which they are drawn is part of the result.
 */
#include "testing/onnx/embedder_model.hpp"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>
#include <vector>

#include "syncsafe/syncsafe.hpp"
#include "testing/onnx/graph_builder.hpp"

namespace testing_support::onnx {
namespace {

using Ints = std::vector<std::int64_t>;
// Inner width of each dense layer, and with it most of a layer's size: for a width of 384, one
// layer holds 2 x 384 x 1536 = 1,179,648 floats, about 4.7 MB.
constexpr std::int64_t kHidden = 1536;
constexpr std::int64_t kFloat = 1;  // the Cast target of 32-bit floats

// Ids as in the real vocabulary: [PAD] 0, unused slots, then [UNK] 100 … [MASK] 103.
std::vector<std::string> vocabulary() {
    // The position in this vector is the token's id, so the order of the steps matters. [PAD] is
    // 0, the 99 unused slots take 1 to 99 and [UNK] therefore lands on 100.
    // embedder_tokenizer_json() writes 0 and 100 to 103 as plain numbers and relies on this.
    std::vector<std::string> v{"[PAD]"};
    for (int i = 0; i < 99; ++i) v.push_back("[unused" + std::to_string(i) + "]");
    for (const char* s : {"[UNK]", "[CLS]", "[SEP]", "[MASK]"}) v.emplace_back(s);
    // A repeated token would use up a second id, and the JSON object, which has one entry per
    // token, would keep just the later one. add() therefore skips anything seen before.
    std::set<std::string> seen(v.begin(), v.end());
    auto add = [&](const std::string& t) {
        if (seen.insert(t).second) v.push_back(t);
    };
    // The 32 ASCII punctuation marks take ids 104 to 135. The pre-tokenizer splits punctuation off
    // as tokens of its own, so a mark missing here would come out as [UNK].
    for (char c = '!'; c <= '~'; ++c)
        if (!std::isalnum(static_cast<unsigned char>(c))) add(std::string(1, c));
    for (const char* p : {"\u2014", "\u2013", "\u2026", "\u201c", "\u201d", "\u2018", "\u2019", "\u00bf", "\u00a1", "\u00ab", "\u00bb"})
        add(p);
    // Single characters, plain and with the ## of a continuation, let WordPiece spell any word of
    // ASCII letters and digits that is not listed: "xyz" becomes x ##y ##z and not [UNK].
    for (char c = '0'; c <= '9'; ++c) add(std::string(1, c));
    for (char c = 'a'; c <= 'z'; ++c) add(std::string(1, c));
    for (char c = 'a'; c <= 'z'; ++c) add("##" + std::string(1, c));
    for (char c = '0'; c <= '9'; ++c) add("##" + std::string(1, c));
    // Common endings keep the pieces longer: "jumped" becomes jump ##ed. "##s" is already there
    // from the letter loop, so add() passes over it.
    for (const char* s : {"##s", "##ed", "##ing", "##ly", "##er", "##est", "##tion"}) add(s);
    // Words are split at any white space, line breaks included. Their ids start at 225 with "the",
    // then "of" 226, "and" 227 and "to" 228; "a" already has an id as a letter, so "in" gets 229.
    std::istringstream words{std::string(vocabulary_words())};
    for (std::string w; words >> w;) add(w);
    return v;
}

// With "normalized" false the token is looked for in the raw text, before lowercasing would turn
// [CLS] into [cls]. The id must be the token's position in vocabulary().
nlohmann::ordered_json special(const char* content, int id) {
    return {{"id", id},          {"content", content}, {"single_word", false}, {"lstrip", false},
            {"rstrip", false},   {"normalized", false}, {"special", true}};
}

// One step of a template, an object with a single key: {"SpecialToken": {"id": "[CLS]", "type_id":
// 0}}.
nlohmann::ordered_json template_piece(const char* kind, const char* id, int type_id) {
    return {{kind, {{"id", id}, {"type_id", type_id}}}};
}

// Draws n values between -scale and scale, the same ones for the same starting state. `state` is
// taken by reference, so the next table carries on where this one stopped; adding, dropping or
// moving a call changes every table after it.
std::vector<float> seeded(std::size_t n, float scale, std::uint64_t& state) {
    std::vector<float> v(n);
    for (auto& x : v) {
        // A linear congruential step; the unsigned product wraps modulo 2^64, which is well
        // defined.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // Uses the upper 32 bits, since the low bits of such a generator repeat after short
        // periods. Read as a signed number and divided by 2^31 they give the fraction: 0x40000000
        // is 1073741824, hence 0.5, and with a scale of 0.1 the value is 0.05.
        x = scale * static_cast<float>(static_cast<std::int32_t>(state >> 32)) / 2147483648.0f;
    }
    return v;
}

std::size_t sz(std::int64_t v) { return static_cast<std::size_t>(v); }

}  // namespace

// Builds the tokenizer description as JSON text. Key order follows insertion, so the vocabulary is
// listed by rising id and the same word list gives the same text.
std::string embedder_tokenizer_json() {
    using json = nlohmann::ordered_json;
    const auto vocab = vocabulary();
    json vocab_json = json::object();
    for (std::size_t i = 0; i < vocab.size(); ++i) vocab_json[vocab[i]] = i;
    json doc;
    doc["version"] = "1.0";
    // With truncation and padding null the tokenizer does neither by itself; the caller has to cut
    // long texts and pad a batch.
    doc["truncation"] = nullptr;
    doc["padding"] = nullptr;
    doc["added_tokens"] = json::array({special("[PAD]", 0), special("[UNK]", 100), special("[CLS]", 101),
                                       special("[SEP]", 102), special("[MASK]", 103)});
    // Lowercasing is what lets "Meeting" find the lowercase entry. A null strip_accents follows
    // the lowercase setting, so accents go too and "café" is looked up as "cafe".
    doc["normalizer"] = {{"type", "BertNormalizer"},
                         {"clean_text", true},
                         {"handle_chinese_chars", true},
                         {"strip_accents", nullptr},
                         {"lowercase", true}};
    doc["pre_tokenizer"] = {{"type", "BertPreTokenizer"}};
    // A single text becomes [CLS] A [SEP], all of type 0. In a pair, B and the [SEP] after it get
    // type 1, which picks the second row of the model's type embeddings. The ids 101 and 102
    // repeat the positions from vocabulary().
    doc["post_processor"] = {
        {"type", "TemplateProcessing"},
        {"single", json::array({template_piece("SpecialToken", "[CLS]", 0), template_piece("Sequence", "A", 0),
                                template_piece("SpecialToken", "[SEP]", 0)})},
        {"pair", json::array({template_piece("SpecialToken", "[CLS]", 0), template_piece("Sequence", "A", 0),
                              template_piece("SpecialToken", "[SEP]", 0), template_piece("Sequence", "B", 1),
                              template_piece("SpecialToken", "[SEP]", 1)})},
        {"special_tokens",
         {{"[CLS]", {{"id", "[CLS]"}, {"ids", {101}}, {"tokens", {"[CLS]"}}}},
          {"[SEP]", {{"id", "[SEP]"}, {"ids", {102}}, {"tokens", {"[SEP]"}}}}}}};
    doc["decoder"] = {{"type", "WordPiece"}, {"prefix", "##"}, {"cleanup", true}};
    // The prefix has to be the same "##" that vocabulary() puts before its continuations. A word
    // of more than 100 characters is not split but becomes [UNK].
    doc["model"] = {{"type", "WordPiece"},
                    {"unk_token", "[UNK]"},
                    {"continuing_subword_prefix", "##"},
                    {"max_input_chars_per_word", 100},
                    {"vocab", vocab_json}};
    return doc.dump(2);
}

// Checks the options before it touches the disk, so a refused option leaves no directory or file
// behind. A failure later on can leave the directory, or the model without its tokenizer.
std::expected<void, std::string> write_embedder_model(const std::filesystem::path& dir, const EmbedderModelOptions& o) {
    // 1 is the ids alone, 2 adds the attention mask and 3 the token types; 5 adds both optional
    // position inputs, which come only together, so 4 is refused.
    if (o.inputs != 1 && o.inputs != 2 && o.inputs != 3 && o.inputs != 5)
        return std::unexpected("inputs must be 1, 2, 3 or 5, not " + std::to_string(o.inputs));
    if (o.rank != 2 && o.rank != 3) return std::unexpected("rank must be 2 or 3, not " + std::to_string(o.rank));
    if (o.width < 1) return std::unexpected("width must be at least 1");
    if (o.layers < 0) return std::unexpected("layers must not be negative");
    const auto vocab = vocabulary();
    // -1 stands for "no such word". Ids start at 0, so the tests below use >= 0 and even [PAD]
    // could be chosen.
    std::int64_t nan_id = -1;
    // The word must match an entry exactly. "Tired" is refused, as the list has only "tired";
    // without this check the option would silently do nothing.
    if (!o.nan_for.empty()) {
        for (std::size_t i = 0; i < vocab.size(); ++i)
            if (vocab[i] == o.nan_for) nan_id = static_cast<std::int64_t>(i);
        if (nan_id < 0) return std::unexpected("\"" + o.nan_for + "\" is not a word of the vocabulary");
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected("create " + dir.string() + ": " + ec.message());

    const std::int64_t V = static_cast<std::int64_t>(vocab.size()), W = o.width;
    // Starting each call from the seed makes the weights depend on the options and the word list
    // alone.
    std::uint64_t state = o.seed;
    GraphBuilder g("embedder");
    g.input("input_ids", {-1, -1}, Element::Int64);
    if (o.inputs >= 2) g.input("attention_mask", {-1, -1}, Element::Int64);
    if (o.inputs >= 3) g.input("token_type_ids", {-1, -1}, Element::Int64);

    // Needed by two Unsqueeze nodes, one for the mask and one for the NaN test. It is added only
    // if at least one of them is built, so the graph carries no unused constant.
    const auto axis2 = o.inputs >= 2 || nan_id >= 0 ? g.initializer_i64("axis2", {1}, {2}) : std::string();
    // One row of W values per token, drawn in id order. Words added at the end of the list keep
    // the existing rows, but they move the generator on and so change the type and dense tables.
    auto table = seeded(sz(V * W), 1.0f, state);
    // Row 0 is cleared so that padding does not change the sum. The model with one input has no
    // mask and depends on this alone.
    std::fill(table.begin(), table.begin() + W, 0.0f);  // [PAD] adds nothing
    std::string x = g.node("Gather", {g.initializer("word_embeddings", {V, W}, table), "input_ids"});
    std::string mask;
    if (o.inputs >= 2) {
        // The integer mask is made float for the product and goes from [batch, length] to [batch,
        // length, 1], so that one factor covers all W values of a token.
        mask = g.node("Unsqueeze", {g.node("Cast", {"attention_mask"}, {{"to", kFloat}}), axis2});
        x = g.node("Mul", {x, mask});
    }
    if (o.inputs >= 3) {
        // Two rows, for types 0 and 1. The first is cleared, so a text whose types are all 0 gets
        // the same vector as in a model without this input.
        auto types = seeded(sz(2 * W), 0.5f, state);
        std::fill(types.begin(), types.begin() + W, 0.0f);
        // `mask` is set here, because three or more inputs include the attention mask. It is
        // applied again since x was masked before this sum, and padding would otherwise bring in
        // its type vector.
        x = g.node("Add", {x, g.node("Mul", {g.node("Gather", {g.initializer("type_embeddings", {2, W}, types), "token_type_ids"}), mask})});
    }
    // The text's sum, written at every position.
    const auto sum = g.node("ReduceSum", {x, g.initializer_i64("axis1", {1}, {1})}, {{"keepdims", std::int64_t{1}}});
    // Every position now holds the same vector, so taking the first token or the mean over the
    // text gives the same embedding.
    std::string h = g.node("Expand", {sum, g.node("Shape", {x})});
    // With 0 layers the sum passes through unchanged. The number in the names keeps each layer's
    // tables apart in the graph.
    for (int l = 0; l < o.layers; ++l) {
        const auto n = std::to_string(l);
        // Both tables are drawn in statements of their own, which fixes their order; as arguments
        // of one call they could be evaluated either way round. Dividing by the square root of the
        // input size keeps the products from growing with the width.
        const auto w1 = g.initializer("dense_in_" + n, {W, kHidden}, seeded(sz(W * kHidden), 1.0f / std::sqrt(static_cast<float>(W)), state));
        const auto w2 = g.initializer("dense_out_" + n, {kHidden, W}, seeded(sz(kHidden * W), 0.1f / std::sqrt(static_cast<float>(kHidden)), state));
        // A residual step: the layer's output is added to its input. The factor 0.1 in dense_out
        // keeps that addition small, so the summed embeddings still dominate.
        h = g.node("Add", {h, g.node("MatMul", {g.node("Relu", {g.node("MatMul", {h, w1})}), w2})});
    }
    if (o.inputs == 5) {
        // Two more inputs with defaults, as some exports declare; a caller may leave them out.
        g.initializer_i64("position_ids", {1, 1}, {0});
        // In ONNX an initializer that has the same name as an input is that input's default. The
        // names must therefore agree exactly for a caller to be able to leave the input out.
        g.input("position_ids", {1, 1}, Element::Int64);
        g.initializer("position_scale", {1}, {0.0f});
        g.input("position_scale", {1});
        // Without axes the sum runs over everything and gives one number. Times the default scale
        // of 0 it adds nothing, so the defaults leave the result alone while both inputs are still
        // used by the graph.
        const auto positions = g.node("ReduceSum", {g.node("Cast", {"position_ids"}, {{"to", kFloat}})}, {{"keepdims", std::int64_t{0}}});
        h = g.node("Add", {h, g.node("Mul", {positions, "position_scale"})});
    }
    // Makes a text that contains the chosen word come out as NaN, for tests of how callers deal
    // with a broken result.
    if (nan_id >= 0) {
        auto hit = g.node("Cast", {g.node("Equal", {"input_ids", g.initializer_i64("nan_word", {}, {nan_id})})}, {{"to", kFloat}});
        // The maximum over the length is 1 if the word occurs anywhere in the text, else 0. Here
        // the axes are an attribute, while the ReduceSum above takes them as an input: ONNX moved
        // the two operators to the input form in different opsets.
        hit = g.node("ReduceMax", {hit}, {{"axes", Ints{1}}, {"keepdims", std::int64_t{1}}});
        // A second Unsqueeze gives [batch, 1, 1], one condition per text. Where spreads it over
        // all positions and values, so the other texts of the batch keep their numbers.
        const auto cond = g.node("Greater", {g.node("Unsqueeze", {hit, axis2}), g.initializer("zero", {1}, {0.0f})});
        h = g.node("Where", {cond, g.initializer("nan", {1}, {std::numeric_limits<float>::quiet_NaN()}), h});
    }
    // Rank 3 gives out every position and leaves the pooling to the caller. Identity is there just
    // to give the result its output name.
    if (o.rank == 3) {
        g.node("Identity", {h}, {}, "last_hidden_state");
        g.output("last_hidden_state", {-1, -1, W});
    } else {
        // The index is a scalar, so Gather drops the length axis: [batch, length, W] becomes
        // [batch, W]. An index of shape {1} would leave a third axis of size 1.
        g.node("Gather", {h, g.initializer_i64("first", {}, {0})}, {{"axis", std::int64_t{1}}}, "last_hidden_state");
        g.output("last_hidden_state", {-1, W});
    }
    // The tokenizer is written only after the model has succeeded, so a failed model write never
    // produces a new tokenizer.json.
    if (auto w = g.write(dir / "model.onnx"); !w) return w;
    if (auto w = syncsafe::write_atomic(dir / "tokenizer.json", embedder_tokenizer_json()); !w)
        return std::unexpected(w.error().message());
    return {};
}

}  // namespace testing_support::onnx
