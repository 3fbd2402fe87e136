/*
 * Compares the tokenizer built from a tokenizer.json with stored reference encodings, and checks
 * which files and texts it refuses. Each reference fixture carries cases of a text with its
 * expected ids, type ids and attention mask; they are run through one comparison that gathers
 * every difference, so a failure lists all texts that differ. Where a fixture records the hash of
 * the tokenizer.json it was made from, that hash is checked first, because encodings from another
 * file would prove nothing. The refusal tests start from the generated tokenizer.json and change
 * one thing at a time.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "embeddings/session_index.hpp"
#include "embeddings/tokenizer_json.hpp"
#include "testing/onnx/embedder_model.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A file that cannot be opened gives an empty text, on which json::parse throws, so a lost fixture
// fails the test and does not pass with no cases.
json read_json(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return json::parse(s.str());
}

// Opened in binary mode because the result is hashed against the fixture: a line-ending conversion
// would change the bytes and so the hash.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Compares every case's encoding; answers one line per text that differs.
std::vector<std::string> mismatches(const embeddings::Tokenizer& t, const json& cases) {
    std::vector<std::string> out;
    for (const auto& c : cases) {
        const auto text = c["text"].get<std::string>();
        auto e = t.encode(text);
        // A text that fails to encode counts as a difference and the loop goes on, so one bad text
        // does not hide the others. Dumping the text as JSON quotes it and makes control
        // characters visible.
        if (!e) {
            out.push_back(json(text).dump() + ": " + e.error());
            continue;
        }
        // Both sides are built as JSON objects with the same three keys, so the order of keys does
        // not matter and numbers compare by value whatever integer type they came from.
        const json got = {{"ids", e->ids}, {"type_ids", e->type_ids}, {"attention_mask", e->attention_mask}};
        const json want = {{"ids", c["ids"]}, {"type_ids", c["type_ids"]}, {"attention_mask", c["attention_mask"]}};
        if (got != want) out.push_back(json(text).dump() + "\n  got  " + got.dump() + "\n  want " + want.dump());
    }
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

// The reference encodings made once from the generated tokenizer.json (see data/README.md).
TEST(TokenizerReference, TheGeneratedTokenizerEncodesEveryTextAsTheReference) {
    const auto fixture = read_json(fs::path(TAMSU_EMBEDDINGS_TEST_DATA) / "tokenizer_reference.json");
    const auto file = testing_support::onnx::embedder_tokenizer_json();
    // transcript_hash serves here as a plain content hash of the file. The assertion stops the
    // test before any comparison, since a changed vocabulary would show up as a long list of
    // misleading differences.
    ASSERT_EQ(embeddings::transcript_hash(file), fixture["tokenizer_hash"].get<std::string>())
        << "the generated tokenizer.json changed since the reference was made: make it again (data/README.md)";
    auto t = embeddings::Tokenizer::from_json(file);
    ASSERT_TRUE(t) << t.error();
    // A floor on the number of cases, since an empty or shortened fixture would otherwise pass
    // without a single difference.
    ASSERT_GE(fixture["cases"].size(), 150u);
    const auto bad = mismatches(*t, fixture["cases"]);
    EXPECT_TRUE(bad.empty()) << bad.size() << " texts differ:\n" << joined(bad);
}

TEST(TokenizerReference, EachDeclaredVariantEncodesAsTheReference) {
    const auto fixture = read_json(fs::path(TAMSU_EMBEDDINGS_TEST_DATA) / "tokenizer_reference.json");
    ASSERT_FALSE(fixture["variants"].empty());
    for (const auto& v : fixture["variants"]) {
        // Parsed anew for each variant, so the changes of one do not leak into the next.
        auto doc = json::parse(testing_support::onnx::embedder_tokenizer_json());
        // update is shallow: a top-level key named here is replaced whole. The model gets its own
        // update on the next line, so that a variant can change one of its settings and keep the
        // rest, the vocabulary included. Both entries must be present as objects in each variant,
        // if need be empty ones.
        doc.update(v["replace"]);
        doc["model"].update(v["model"]);
        auto t = embeddings::Tokenizer::from_json(doc.dump());
        ASSERT_TRUE(t) << v["name"] << ": " << t.error();
        const auto bad = mismatches(*t, v["cases"]);
        EXPECT_TRUE(bad.empty()) << v["name"] << ": " << bad.size() << " texts differ:\n" << joined(bad);
    }
}

// A real model's tokenizer.json, when a developer has added its encodings beside the generated ones.
TEST(TokenizerReference, ARealModelsTokenizerEncodesAsTheReference) {
    // Null when the variable is not set; no model is checked then and the test ends as skipped.
    const char* models = std::getenv("TAMSU_TEST_MODELS_DIR");
    const auto data = fs::path(TAMSU_EMBEDDINGS_TEST_DATA);
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(data)) {
        const auto name = entry.path().filename().string();
        // The underscore at the end of the prefix keeps out tokenizer_reference.json, which
        // belongs to the generated tokenizer.
        if (!name.starts_with("tokenizer_reference_") || entry.path().extension() != ".json") continue;
        // Read before the check for a models folder, so a fixture that is not valid JSON makes the
        // test fail on machines without the models too.
        const auto fixture = read_json(entry.path());
        if (!models) continue;
        // The fixture's "tokenizer" entry names the folder of the model below the models folder. A
        // model that is not there is passed over, not failed.
        const auto file = fs::path(models) / fixture["tokenizer"].get<std::string>() / "tokenizer.json";
        if (!fs::exists(file)) continue;
        const auto text = read_text(file);
        ASSERT_EQ(embeddings::transcript_hash(text), fixture["tokenizer_hash"].get<std::string>()) << file;
        auto t = embeddings::Tokenizer::from_json(text);
        ASSERT_TRUE(t) << t.error();
        const auto bad = mismatches(*t, fixture["cases"]);
        EXPECT_TRUE(bad.empty()) << name << ": " << bad.size() << " texts differ:\n" << joined(bad);
        ++checked;
    }
    // Reports a skip when nothing was compared, so that the run does not look like a checked pass.
    if (checked == 0) GTEST_SKIP() << "no real model's tokenizer.json with reference encodings (TAMSU_TEST_MODELS_DIR)";
}

// Gives a fresh document on each call, which the callers are free to edit.
json generated() { return json::parse(testing_support::onnx::embedder_tokenizer_json()); }

TEST(TokenizerJson, FilesItCannotHonourAreRefusedWithTheReason) {
    const auto whole = testing_support::onnx::embedder_tokenizer_json();
    struct Case {
        std::string name;
        std::string text;
        // A part of the reason that must occur in the error; the rest of the wording is left open.
        std::string says;
    };
    // Sets the value at a JSON pointer, replacing what is there. A key that an object does not
    // have yet is added, so this also works for optional sections.
    auto with = [](const char* pointer, json value) {
        auto d = generated();
        d[json::json_pointer(pointer)] = std::move(value);
        return d.dump();
    };
    // Erasing needs the parent object and the last key: for /model/unk_token the parent is /model,
    // and for /model it is the root.
    auto without = [](const char* pointer) {
        auto d = generated();
        d[json::json_pointer(pointer).parent_pointer()].erase(json::json_pointer(pointer).back());
        return d.dump();
    };
    // Takes the entry out of the vocabulary while model.unk_token still names it, so the two
    // contradict each other.
    auto missing_unk = generated();
    missing_unk["model"]["vocab"].erase("[UNK]");
    // Each entry breaks one thing, so the expected reason cannot come from another fault. In the
    // nested values a braced list made of pairs that start with a string becomes a JSON object;
    // the extra pair of braces around NFKC makes a list holding one object.
    const std::vector<Case> cases = {
        {"cut in half", whole.substr(0, whole.size() / 2), "parse error"},
        {"not an object", "[1, 2]", "not a JSON object"},
        {"a BPE model", with("/model/type", "BPE"), "unsupported model type BPE"},
        {"no model", without("/model"), "has no \"model\""},
        {"no unk_token", without("/model/unk_token"), "model has no \"unk_token\""},
        {"unk_token outside the vocabulary", missing_unk.dump(), "model.unk_token [UNK] is not in the vocabulary"},
        {"another normalizer", with("/normalizer", {{"type", "Precompiled"}}), "unsupported normalizer type Precompiled"},
        {"one inside a sequence", with("/normalizer", {{"type", "Sequence"}, {"normalizers", {{{"type", "NFKC"}}}}}),
         "unsupported normalizer type NFKC"},
        {"another pre-tokenizer", with("/pre_tokenizer", {{"type", "Metaspace"}}), "unsupported pre_tokenizer type Metaspace"},
        {"another post-processor", with("/post_processor", {{"type", "RobertaProcessing"}}),
         "unsupported post_processor type RobertaProcessing"},
        {"a template naming an unknown token", with("/post_processor/single/0/SpecialToken/id", "[BOS]"), "[BOS]"},
        {"a vocabulary id that is not a count", with("/model/vocab/the", -1), "the id of vocabulary entry the"},
        {"a flag that is not a flag", with("/normalizer/lowercase", "yes"), "normalizer.lowercase is not true or false"},
        {"another padding strategy", with("/padding", {{"strategy", "Longest"}}), "unsupported padding strategy"},
        {"another truncation direction", with("/truncation", {{"max_length", 4}, {"direction", "Middle"}}),
         "unsupported truncation direction Middle"},
    };
    for (const auto& c : cases) {
        auto t = embeddings::Tokenizer::from_json(c.text);
        ASSERT_FALSE(t) << c.name;
        EXPECT_NE(t.error().find(c.says), std::string::npos) << c.name << ": " << t.error();
    }
}

TEST(TokenizerJson, TextThatIsNotUtf8IsRefused) {
    auto t = embeddings::Tokenizer::from_json(testing_support::onnx::embedder_tokenizer_json());
    ASSERT_TRUE(t);
    // The byte 0xff does not occur in valid UTF-8. The space after it ends the hex escape: without
    // it the "b" of "byte" would be read as another hex digit. The whole text is refused; the bad
    // byte is not replaced or dropped.
    auto e = t->encode("bad \xff byte");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), "input is not valid UTF-8");
}

}  // namespace
