// The embedder on generated models: padding, truncation, input binding, pooling, output checks and
// the model folder, through the real runtime.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>

#include "embeddings/embedder.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/onnx/embedder_model.hpp"
#include "testing/onnx/graph_builder.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace tso = testing_support::onnx;
using embeddings::Vector;
using Ints = std::vector<std::int64_t>;

// Sums over the size of `a`, so `b` must be at least as long. For two vectors of unit length the
// result is their cosine similarity, which is how the tests below compare texts.
float dot(const Vector& a, const Vector& b) {
    float s = 0;
    for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}

float length(const Vector& v) { return std::sqrt(dot(v, v)); }

// `n` vocabulary words, each one token of the generated tokenizer.
std::string words(std::size_t n, std::size_t from = 0) {
    // Words are taken in vocabulary order starting at `from`, and the index wraps round, so a text
    // can be longer than the list. `words(7, 40)` takes entries 40 to 46, each modulo the size of
    // the list.
    std::istringstream all{std::string(tso::vocabulary_words())};
    std::vector<std::string> list;
    // Entries of one or two bytes are left out, so the list holds only words of at least three.
    for (std::string w; all >> w;)
        if (w.size() > 2) list.push_back(w);
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += (i ? " " : "") + list[(from + i) % list.size()];
    return out;
}

// Test-only graphs over the generated tokenizer: each takes the three inputs and makes one output.
using Graph = std::function<void(tso::GraphBuilder&)>;

// Declares all three inputs, even those that `body` leaves unused, and writes the tokenizer beside
// the model because loading wants both files. A failed ASSERT here ends only this function; the
// test that called it goes on.
void write_graph(const fs::path& dir, const Graph& body) {
    tso::GraphBuilder g("probe");
    for (const char* in : {"input_ids", "attention_mask", "token_type_ids"}) g.input(in, {-1, -1}, tso::Element::Int64);
    body(g);
    fs::create_directories(dir);
    ASSERT_TRUE(g.write(dir / "model.onnx"));
    ASSERT_TRUE(syncsafe::write_atomic(dir / "tokenizer.json", tso::embedder_tokenizer_json()));
}

// Element type 1 is ONNX's 32-bit float. The graphs need it because the inputs are Int64, and an
// integer output is refused by the embedder.
std::string as_float(tso::GraphBuilder& g, const std::string& in) { return g.node("Cast", {in}, {{"to", std::int64_t{1}}}); }

// Echoes the batch it is given: [texts, 3 × columns] = ids, mask and type ids side by side.
void echo(tso::GraphBuilder& g) {
    // Joining along axis 1 keeps one row per text. With 40 columns a row has 120 values: 0 to 39
    // are the ids, 40 to 79 the mask and 80 to 119 the type ids.
    g.node("Concat", {as_float(g, "input_ids"), as_float(g, "attention_mask"), as_float(g, "token_type_ids")},
           {{"axis", std::int64_t{1}}}, "echo");
    g.output("echo", {-1, -1});
}

// [texts, tokens, 384] of ones times `rows` of the batch and `tokens` of its columns.
Graph ones(std::int64_t rows, std::int64_t tokens, std::int64_t dims = 3) {
    // The numbers are captured by value, since the graph is built only after `ones` has returned.
    return [=](tso::GraphBuilder& g) {
        // A third axis of size 1 turns the ids into [texts, tokens, 1], which the multiplication
        // below spreads over 384 columns. The values are therefore the ids themselves, repeated.
        auto x = g.node("Unsqueeze", {as_float(g, "input_ids"), g.initializer_i64("ax", {1}, {2})});
        if (dims == 4) x = g.node("Unsqueeze", {x, g.initializer_i64("ax3", {1}, {3})});
        // A negative count leaves its axis whole, while 0 is a real cut that leaves the axis
        // empty. That is how `ones(-1, 0)` gets an output without tokens.
        if (rows >= 0)
            x = g.node("Slice", {x, g.initializer_i64("s0", {1}, {0}), g.initializer_i64("e0", {1}, {rows}), g.initializer_i64("a0", {1}, {0})});
        if (tokens >= 0)
            x = g.node("Slice", {x, g.initializer_i64("s1", {1}, {0}), g.initializer_i64("e1", {1}, {tokens}), g.initializer_i64("a1", {1}, {1})});
        // Both shapes hold 384 elements, so the same list of ones fits either of them.
        const Ints shape = dims == 3 ? Ints{1, 1, 384} : Ints{1, 1, 384, 1};
        g.node("Mul", {x, g.initializer("ones", shape, std::vector<float>(384, 1.0f))}, {}, "out");
        g.output("out", Ints(static_cast<std::size_t>(dims), -1));
    };
}

// A row of ones for texts whose first word is "budget", a row of zeros for the rest.
void switch_on_budget(tso::GraphBuilder& g, std::int64_t budget_id) {
    // Column 0 is [CLS], so column 1 is the first word. The scalar index drops the axis and leaves
    // one id per text; an empty text still has its [SEP] there.
    const auto second = g.node("Gather", {"input_ids", g.initializer_i64("one", {}, {1})}, {{"axis", std::int64_t{1}}});
    const auto hit = as_float(g, g.node("Equal", {second, g.initializer_i64("budget", {}, {budget_id})}));
    // `hit` is 1 or 0 for each text. As [texts, 1] it multiplies [1, 384], so a text gets a full
    // row of ones or a full row of zeros.
    g.node("Mul", {g.node("Unsqueeze", {hit, g.initializer_i64("ax", {1}, {1})}), g.initializer("ones", {1, 384}, std::vector<float>(384, 1.0f))},
           {}, "out");
    g.output("out", {-1, 384});
}

// Hands the ids back as Int64, to reach the check on the element type of the output.
void int_output(tso::GraphBuilder& g) {
    g.node("Identity", {"input_ids"}, {}, "out");
    g.output("out", {-1, -1}, tso::Element::Int64);
}

// Starts from the default options and applies `set`, so a test can name just what it changes,
// inside an expression.
tso::EmbedderModelOptions opts(const std::function<void(tso::EmbedderModelOptions&)>& set) {
    tso::EmbedderModelOptions o;
    set(o);
    return o;
}

class Embedder : public ::testing::Test {
protected:
    testing_support::TempDir tmp;
    // Held by the fixture, so the variable stays set after `load` returns, until the next `load`
    // or the end of the test.
    std::optional<testing_support::ScopedEnv> env;

    // Points the embedder at `dir` and loads it.
    embeddings::Embedder load(const fs::path& dir) {
        // The previous setting ends before the next one is made, so two of them never overlap when
        // a test loads several models.
        env.reset();
        env.emplace(std::initializer_list<std::pair<const char*, std::optional<std::string>>>{{"TAMSU_EMBED_DIR", dir.string()}});
        auto e = embeddings::load_embedder();
        // ASSERT cannot be used in a function that returns a value, so a failed load is thrown and
        // GoogleTest reports it as a failure of the test.
        if (!e) throw std::runtime_error(e.error().message());
        return std::move(*e);
    }
    embeddings::Embedder generated(const std::string& name, tso::EmbedderModelOptions o = {}) {
        EXPECT_TRUE(tso::write_embedder_model(tmp / name, o));
        return load(tmp / name);
    }
    std::expected<std::vector<Vector>, embeddings::EmbedError> embed(const embeddings::Embedder& e, std::vector<std::string> texts) {
        // The views point into `texts`, which is taken by value and so outlives the call that
        // reads them.
        const std::vector<std::string_view> views(texts.begin(), texts.end());
        return embeddings::embed_texts(e, views);
    }
};

// The run counter tells the two cases apart: an empty list leaves it at 0, while an empty text
// goes through the model as [CLS] and [SEP] and raises it to 1.
TEST_F(Embedder, AnEmptyListRunsNothingAndAnEmptyTextStillGetsAVector) {
    auto e = generated("m");
    auto none = embed(e, {});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(e.run_count(), 0u);
    auto empty = embeddings::embed_query(e, "");
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_EQ(empty->size(), 384u);
    EXPECT_NEAR(length(*empty), 1.0f, 1e-5f) << "the special tokens alone make a vector";
    EXPECT_EQ(e.run_count(), 1u);
}

TEST_F(Embedder, VectorsHaveUnitLengthAndSharedWordsScoreHigherThanUnrelatedOnes) {
    auto e = generated("m");
    auto v = embed(e, {"the budget review starts now", "we start the budget review", "purple elephants and giraffes"});
    ASSERT_TRUE(v) << v.error().message();
    ASSERT_EQ(v->size(), 3u);
    for (const auto& x : *v) EXPECT_NEAR(length(x), 1.0f, 1e-5f);
    // The first two texts share "the", "budget" and "review", the third shares no word with the
    // first. The margin of 0.2 keeps a chance difference from passing.
    EXPECT_GT(dot((*v)[0], (*v)[1]), dot((*v)[0], (*v)[2]) + 0.2f);
    auto q = embeddings::embed_query(e, "we start the budget review");
    ASSERT_TRUE(q);
    // Compared without a tolerance, although the passage went through in a batch of three and the
    // query alone.
    EXPECT_EQ(*q, (*v)[1]) << "a query is embedded exactly as a passage";
}

TEST_F(Embedder, PaddingToALongerTextLeavesAVectorUnchanged) {
    auto e = generated("m", opts([](auto& o) { o.layers = 2; }));
    auto alone = embeddings::embed_query(e, "budget review");
    // The 120 words make 122 tokens with [CLS] and [SEP], so the short text in the middle is
    // mostly padding here and has none when embedded alone. If padding counted in the result, the
    // two vectors would differ.
    auto batch = embed(e, {words(120), "budget review", words(7, 40)});
    ASSERT_TRUE(alone && batch);
    for (std::size_t i = 0; i < 384; ++i) ASSERT_NEAR((*alone)[i], (*batch)[1][i], 1e-5f) << i;
}

// Before the cut the three texts have 602, 513 and 512 tokens, so the last is the longest that
// fits whole.
TEST_F(Embedder, ATextPast512TokensIsEmbeddedFromItsFirst512) {
    auto e = generated("m");
    // 600 words give [CLS] + 600 + [SEP]; its first 512 positions are [CLS] and the first 511 words,
    // which is also all that remains of 511 words once their [SEP] is cut.
    auto v = embed(e, {words(600), words(511), words(510)});
    ASSERT_TRUE(v) << v.error().message();
    for (std::size_t i = 0; i < 384; ++i) ASSERT_NEAR((*v)[0][i], (*v)[1][i], 1e-5f) << i;
    // These two differ in one position of 512, a word against [SEP], so their similarity is very
    // near 1 and the limit has to be just as near.
    EXPECT_LT(dot((*v)[0], (*v)[2]), 0.99999f) << "510 words keep their [SEP], which the cut text has lost";
}

TEST_F(Embedder, ABatchIsPaddedWithZerosToItsLongestText) {
    write_graph(tmp / "echo", echo);
    auto e = load(tmp / "echo");
    const std::string three = "budget";  // [CLS] budget [SEP]
    const std::string forty = words(38);
    auto v = embed(e, {three, forty});
    ASSERT_TRUE(v) << v.error().message();
    // A two-axis output is taken at whatever width it has, which lets the whole echoed batch come
    // back as the vector.
    ASSERT_EQ((*v)[0].size(), 3u * 40u) << "40 columns of ids, mask and type ids";
    for (const auto& row : *v) {
        // Normalising scaled each row; the mask's first column (always 1) gives the scale back.
        std::vector<long> back;
        // Each value was multiplied by the same factor s, so id 101 arrives as 101·s and the
        // mask's 1 as s. Their quotient is 101 again, and rounding removes the float error.
        for (float x : row) back.push_back(std::lround(x / row[40]));
        const std::vector<long> ids(back.begin(), back.begin() + 40), mask(back.begin() + 40, back.begin() + 80),
            types(back.begin() + 80, back.end());
        EXPECT_EQ(types, std::vector<long>(40, 0));
        // The loop goes by reference, so comparing addresses tells which text the row belongs to.
        // The first is the short one, with padding; the other fills all 40 columns.
        if (&row == &(*v)[0]) {
            EXPECT_EQ(ids[0], 101);
            EXPECT_EQ(ids[2], 102);
            // Three real tokens leave 37 padded columns, whose ids must be 0.
            EXPECT_EQ(std::vector<long>(ids.begin() + 3, ids.end()), std::vector<long>(37, 0));
            EXPECT_EQ(mask, [] { std::vector<long> m(40, 0); m[0] = m[1] = m[2] = 1; return m; }());
        } else {
            EXPECT_EQ(ids[0], 101);
            EXPECT_EQ(ids[39], 102);
            EXPECT_EQ(mask, std::vector<long>(40, 1));
        }
    }
}

TEST_F(Embedder, ModelsOfOneTwoThreeAndFiveInputsAndATwoAxisOutputGiveTheSameVectors) {
    const std::vector<std::string> texts{"the budget review starts now", "", words(30, 9)};
    // The default model is the yardstick for the others. The embedder is a temporary, but the
    // vectors outlive it.
    auto reference = embed(generated("three"), texts);
    ASSERT_TRUE(reference);
    struct Case {
        std::string name;
        tso::EmbedderModelOptions options;
    };
    // Each case changes one option from the default. In "rank2" the model gives one row per text,
    // so its vectors must agree with those the embedder makes from a row per token.
    const std::vector<Case> cases = {{"one", opts([](auto& o) { o.inputs = 1; })},
                                     {"two", opts([](auto& o) { o.inputs = 2; })},
                                     {"five", opts([](auto& o) { o.inputs = 5; })},
                                     {"rank2", opts([](auto& o) { o.rank = 2; })}};
    for (const auto& c : cases) {
        auto e = generated(c.name, c.options);
        if (c.name == "five") {
            // The file declares five; the runtime lists the two that carry defaults apart from them.
            EXPECT_EQ(e.session.input_names(), (std::vector<std::string>{"input_ids", "attention_mask", "token_type_ids"}));
        }
        auto v = embed(e, texts);
        ASSERT_TRUE(v) << c.name << ": " << v.error().message();
        for (std::size_t t = 0; t < texts.size(); ++t)
            for (std::size_t i = 0; i < 384; ++i) ASSERT_NEAR((*v)[t][i], (*reference)[t][i], 1e-5f) << c.name << " text " << t;
    }
}

// The same width of 768 is refused when the output has three axes, as "wide3" shows further down.
// With two axes the vector keeps its width and is still scaled to unit length.
TEST_F(Embedder, ATwoAxisOutputIsTakenWithoutAWidthCheck) {
    auto v = embed(generated("wide2", opts([](auto& o) { o.rank = 2; o.width = 768; })), {"budget review"});
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(v->front().size(), 768u);
    EXPECT_NEAR(length(v->front()), 1.0f, 1e-5f);
}

TEST_F(Embedder, AZeroRowStaysZero) {
    std::int64_t budget = -1;
    {
        auto t = embeddings::Tokenizer::from_json(tso::embedder_tokenizer_json());
        ASSERT_TRUE(t);
        // The id is read from the tokenizer, so the graph follows the vocabulary. Index 0 is
        // [CLS], so the word stands at index 1.
        budget = t->encode("budget")->ids[1];
    }
    write_graph(tmp / "switch", [&](tso::GraphBuilder& g) { switch_on_budget(g, budget); });
    auto v = embed(load(tmp / "switch"), {"budget", "review"});
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_NEAR(length((*v)[0]), 1.0f, 1e-5f);
    // A row of zeros has length 0, and dividing by that would give NaN. The exact comparison shows
    // that the row comes through untouched.
    EXPECT_EQ((*v)[1], Vector(384, 0.0f));
}

// A NaN from the model is no error: the call succeeds, the NaN reaches the caller in that text's
// vector, and the other text of the batch is unaffected.
TEST_F(Embedder, ATextHoldingTheNanWordGetsARowOfNan) {
    auto v = embed(generated("nan", opts([](auto& o) { o.nan_for = "budget"; })), {"the budget", "the review"});
    ASSERT_TRUE(v);
    EXPECT_TRUE(std::isnan((*v)[0][0]));
    EXPECT_FALSE(std::isnan((*v)[1][0]));
}

// Each of these models loads, since `load` would throw otherwise, so the error comes from the
// embedding call.
TEST_F(Embedder, OutputsItCannotUseAreErrorsNotCrashes) {
    struct Case {
        std::string name;
        Graph graph;
        std::string message;
    };
    // The embedder gets two texts each time. `ones(-1, 0)` gives [2, 0, 384], reported as 0 rows;
    // `ones(1, -1)` keeps one row of the two; the 4 adds a trailing axis of size 1 to a batch 8
    // columns wide.
    const std::vector<Case> cases = {
        {"empty token axis", ones(-1, 0), "decode: embedding output has 0 rows for 2 texts"},
        {"fewer rows than texts", ones(1, -1), "decode: embedding output has 1 rows for 2 texts"},
        {"four axes", ones(-1, -1, 4), "decode: unexpected output shape [2, 8, 384, 1]"},
        {"integers", int_output, "onnx runtime: the first output is not a tensor of 32-bit floats"},
    };
    for (const auto& c : cases) {
        write_graph(tmp / c.name, c.graph);
        auto v = embed(load(tmp / c.name), {"budget", "the budget review starts now"});
        ASSERT_FALSE(v) << c.name;
        EXPECT_EQ(v.error().message(), c.message) << c.name;
    }
    // Only the width differs from the default, so the output keeps its three axes and the check
    // for 384 applies.
    auto wide = embed(generated("wide3", opts([](auto& o) { o.width = 768; })), {"budget"});
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error().message(), "decode: unexpected embed dim 768 (want 384)");

    // The query path meets the same check, with a batch of one text.
    write_graph(tmp / "none", ones(-1, 0));
    auto q = embeddings::embed_query(load(tmp / "none"), "budget");
    ASSERT_FALSE(q);
    EXPECT_EQ(q.error().message(), "decode: embedding output has 0 rows for 1 texts");
}

TEST_F(Embedder, TheModelFolderAndWhatLoadingNeedsFromIt) {
    ASSERT_TRUE(tso::write_embedder_model(tmp / "full"));
    fs::create_directories(tmp / "empty");
    fs::create_directories(tmp / "no-tokenizer");
    fs::copy_file(tmp / "full" / "model.onnx", tmp / "no-tokenizer" / "model.onnx");
    fs::create_directories(tmp / "noise");
    // The generator has a fixed seed, so the bytes are the same in every run. The tokenizer beside
    // them is valid, which leaves the model as the only cause of the failure.
    std::string noise(4096, '\0');
    std::mt19937 rng(5);
    for (auto& c : noise) c = static_cast<char>(rng());
    tmp.write("noise/model.onnx", noise);
    tmp.write("noise/tokenizer.json", tso::embedder_tokenizer_json());
    fs::create_directories(tmp / "bpe");
    fs::copy_file(tmp / "full" / "model.onnx", tmp / "bpe" / "model.onnx");
    auto bpe = nlohmann::json::parse(tso::embedder_tokenizer_json());
    // Only the model type changes, and the ONNX file is a good copy, so the refusal comes from the
    // tokenizer.
    bpe["model"]["type"] = "BPE";
    tmp.write("bpe/tokenizer.json", bpe.dump());
    fs::create_directories(tmp / "model-dir.onnx");
    // Here model.onnx is itself a folder, which must count as missing just as if nothing were
    // there.
    fs::create_directories(tmp / "dir-model" / "model.onnx");

    struct Case {
        std::string dir;
        std::string message;
    };
    const auto at = [&](const char* d) { return (tmp / d).string(); };
    // An empty variable is taken as an empty path, not as an unset one, so its message names no
    // folder. For the noise only the start is given, because the runtime's own words follow.
    const std::vector<Case> cases = {
        {at("empty"), "model dir missing or incomplete: " + at("empty") + "/model.onnx missing"},
        {at("dir-model"), "model dir missing or incomplete: " + at("dir-model") + "/model.onnx missing"},
        {"", "model dir missing or incomplete: model.onnx missing"},
        {at("no-tokenizer"), "model dir missing or incomplete: " + at("no-tokenizer") + "/tokenizer.json missing"},
        {at("noise"), "onnx runtime: "},
        {at("bpe"), "tokenizer: unsupported model type BPE"},
    };
    for (const auto& c : cases) {
        // Local to one round of the loop, so each case sees its own folder.
        testing_support::ScopedEnv env{{"TAMSU_EMBED_DIR", c.dir}};
        EXPECT_EQ(embeddings::embeddings_model_dir(), fs::path(c.dir));
        auto e = embeddings::load_embedder();
        ASSERT_FALSE(e) << c.dir;
        EXPECT_TRUE(e.error().message().starts_with(c.message)) << e.error().message();
    }
    // The folder from which the others were copied does load, so their failures come from what was
    // changed or left out.
    testing_support::ScopedEnv env{{"TAMSU_EMBED_DIR", at("full")}};
    EXPECT_TRUE(embeddings::load_embedder());
}

// No folder of the machine the program was built on: with nothing installed beside the test binary,
// the relative models/embeddings.
TEST_F(Embedder, WithoutTheVariableAndNoFolderBesideTheExecutableTheRelativeFolderIsUsed) {
    testing_support::ScopedEnv unset{{"TAMSU_EMBED_DIR", std::nullopt}};
    // A models/embeddings folder beside the test binary would break the expectation below, so its
    // absence is checked first.
    ASSERT_FALSE(fs::exists(fs::read_symlink("/proc/self/exe").parent_path() / "models" / "embeddings"));
    EXPECT_EQ(embeddings::embeddings_model_dir(), fs::path("models") / "embeddings");
}

TEST_F(Embedder, AVariableThatIsNotUtf8IsPassedOver) {
    // The bytes FF and FE occur in no valid UTF-8. Such a value leads to the same relative folder
    // as an unset variable.
    testing_support::ScopedEnv bad{{"TAMSU_EMBED_DIR", std::string("/tmp/\xff\xfe")}};
    EXPECT_EQ(embeddings::embeddings_model_dir(), fs::path("models") / "embeddings");
}

// The real model, when a developer has put it in TAMSU_TEST_MODELS_DIR/bge-small-en-v1.5/.
TEST_F(Embedder, TheRealModelBringsParaphrasesCloserThanAnUnrelatedSentence) {
    const char* models = std::getenv("TAMSU_TEST_MODELS_DIR");
    // A path must not be made from a null pointer, so an unset variable gives an empty path, and
    // the test is skipped below.
    const auto dir = models ? fs::path(models) / "bge-small-en-v1.5" : fs::path();
    if (!models || !fs::exists(dir / "model.onnx") || !fs::exists(dir / "tokenizer.json"))
        GTEST_SKIP() << "no real model in TAMSU_TEST_MODELS_DIR/bge-small-en-v1.5/";
    auto e = load(dir);
    auto v = embed(e, {"The budget review was moved to next Friday.", "We postponed the budget meeting until Friday next week.",
                       "Penguins live in the southern hemisphere."});
    ASSERT_TRUE(v) << v.error().message();
    for (const auto& x : *v) EXPECT_NEAR(length(x), 1.0f, 1e-4f);
    // Only the order of the two similarities is checked, as the exact values depend on the model's
    // weights.
    EXPECT_GT(dot((*v)[0], (*v)[1]), dot((*v)[0], (*v)[2]));
}

}  // namespace
