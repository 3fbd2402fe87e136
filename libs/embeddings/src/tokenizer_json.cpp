// Reading tokenizer.json into the pipeline of tokenizer_parts.hpp, and encoding one text with it.
#include "embeddings/tokenizer_json.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

#include "syncsafe/syncsafe.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"
#include "tokenizer_parts.hpp"

namespace embeddings {
namespace {

using json = nlohmann::json;
using namespace tokenizer;

// What is wrong with the file; thrown inside this file only and turned into the error value.
struct Refusal {
    std::string text;
};
// Being noreturn, it lets the readers below carry on after a check as if it had passed, and lets a
// function end in a refusal without a return value.
[[noreturn]] void refuse(std::string text) { throw Refusal{std::move(text)}; }

// The reference is into OBJECT, never into WHERE: newer compilers that guess otherwise are told so.
#if __has_cpp_attribute(gnu::no_dangling)
[[gnu::no_dangling]]
#endif
const json& member(const json& object, const char* key, const std::string& where) {
    // Only a missing key is refused here; a null value is handed back for the caller's own type
    // check to judge.
    auto it = object.find(key);
    if (it == object.end()) refuse(fmt::format("{} has no \"{}\"", where, key));
    return *it;
}

// Missing and null both mean the fallback, but a value of another type, such as 1 or "true", is
// refused rather than converted.
bool flag(const json& object, const char* key, bool fallback, const std::string& where) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return fallback;
    if (!it->is_boolean()) refuse(fmt::format("{}.{} is not true or false", where, key));
    return it->get<bool>();
}

// Negative numbers and those written with a fraction, such as 1.0, are refused. The default
// maximum of 2^32 - 1 is what makes the callers' casts to 32 bits lossless.
std::uint64_t count(const json& value, const std::string& where, std::uint64_t max = std::numeric_limits<std::uint32_t>::max()) {
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > max) refuse(where + " is not a count");
    return value.get<std::uint64_t>();
}

// An optional count: missing or null gives the fallback, anything else has to pass count().
std::uint64_t count_of(const json& object, const char* key, std::uint64_t fallback, const std::string& where) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return fallback;
    return count(*it, where + "." + key);
}

std::string text_of(const json& value, const std::string& where) {
    if (!value.is_string()) refuse(where + " is not a string");
    return value.get<std::string>();
}

// The type is checked before anything else is read from a component, as it decides which other
// keys matter.
std::string type_of(const json& component, const char* name) {
    if (!component.is_object()) refuse(fmt::format("{} is not an object", name));
    auto it = component.find("type");
    if (it == component.end() || !it->is_string()) refuse(fmt::format("{} has no type", name));
    return it->get<std::string>();
}

// Appends to steps, so nested sequences become one flat list in file order: a Sequence of NFD and
// a Sequence of Lowercase and StripAccents gives Nfd, Lowercase, StripAccents. An unsupported type
// refuses the whole file, since skipping it would change the ids a text gets.
void read_normalizer(const json& n, std::vector<NormalizerStep>& steps) {
    using Kind = NormalizerStep::Kind;
    const auto type = type_of(n, "normalizer");
    if (type == "Sequence") {
        const auto& list = member(n, "normalizers", "normalizer");
        if (!list.is_array()) refuse("normalizer.normalizers is not a list");
        for (const auto& step : list) read_normalizer(step, steps);
    } else if (type == "BertNormalizer") {
        NormalizerStep s;
        s.clean_text = flag(n, "clean_text", true, "normalizer");
        s.chinese_chars = flag(n, "handle_chinese_chars", true, "normalizer");
        s.lowercase = flag(n, "lowercase", true, "normalizer");
        // Read after lowercase because that is its fallback: with strip_accents null or missing, a
        // file that lowercases also strips accents, and one that doesn't keeps them.
        s.strip_accents = flag(n, "strip_accents", s.lowercase, "normalizer");
        steps.push_back(s);
    } else if (type == "NFD" || type == "NFC" || type == "Lowercase" || type == "StripAccents") {
        const Kind kind = type == "NFD" ? Kind::Nfd : type == "NFC" ? Kind::Nfc : type == "Lowercase" ? Kind::Lowercase : Kind::StripAccents;
        steps.push_back({kind});
    } else {
        refuse(fmt::format("unsupported normalizer type {}", type));
    }
}

// Flattens nested sequences in file order, like read_normalizer, and refuses an unsupported type
// for the same reason.
void read_pre_tokenizer(const json& p, std::vector<PreTokenizerStep>& steps) {
    const auto type = type_of(p, "pre_tokenizer");
    if (type == "Sequence") {
        const auto& list = member(p, "pretokenizers", "pre_tokenizer");
        if (!list.is_array()) refuse("pre_tokenizer.pretokenizers is not a list");
        for (const auto& step : list) read_pre_tokenizer(step, steps);
    } else if (type == "BertPreTokenizer") {
        steps.push_back(PreTokenizerStep::Bert);
    } else if (type == "Whitespace") {
        steps.push_back(PreTokenizerStep::Whitespace);
    } else if (type == "WhitespaceSplit") {
        steps.push_back(PreTokenizerStep::WhitespaceSplit);
    } else {
        refuse(fmt::format("unsupported pre_tokenizer type {}", type));
    }
}

// Only WordPiece is read. The vocabulary has to be filled before the unknown token is looked up in
// it.
WordPiece read_model(const json& m) {
    const auto type = type_of(m, "model");
    if (type != "WordPiece") refuse(fmt::format("unsupported model type {}", type));
    WordPiece wp;
    const auto& vocab = member(m, "vocab", "model");
    if (!vocab.is_object()) refuse("model.vocab is not an object");
    wp.vocab.reserve(vocab.size());
    for (const auto& [token, id] : vocab.items())
        wp.vocab.emplace(token, static_cast<std::uint32_t>(count(id, "the id of vocabulary entry " + token)));
    wp.unk_token = text_of(member(m, "unk_token", "model"), "model.unk_token");
    if (auto it = m.find("continuing_subword_prefix"); it != m.end() && !it->is_null())
        wp.prefix = text_of(*it, "model.continuing_subword_prefix");
    // Without this key, or with null, the limit is 100.
    wp.max_chars = count_of(m, "max_input_chars_per_word", 100, "model");
    // The unknown token's id comes from the vocabulary, so a file that names one outside it fails
    // at load instead of at some later text.
    const auto unk = wp.vocab.find(std::string_view(wp.unk_token));
    if (unk == wp.vocab.end()) refuse(fmt::format("model.unk_token {} is not in the vocabulary", wp.unk_token));
    wp.unk_id = unk->second;
    return wp;
}

// One name in the template may stand for several ids, so the piece carries lists, not a single id.
TemplatePiece special_piece(const json& specials, const std::string& name, std::uint32_t type_id) {
    auto it = specials.find(name);
    if (it == specials.end() || !it->is_object()) refuse(fmt::format("post_processor names {} but has no special token of that name", name));
    TemplatePiece piece;
    piece.type_id = type_id;
    const auto& ids = member(*it, "ids", "special token " + name);
    const auto& tokens = member(*it, "tokens", "special token " + name);
    // Equal sizes keep the two lists parallel; encode walks both with one index.
    if (!ids.is_array() || !tokens.is_array() || ids.size() != tokens.size())
        refuse(fmt::format("special token {} needs as many ids as tokens", name));
    for (std::size_t i = 0; i < ids.size(); ++i) {
        piece.ids.push_back(static_cast<std::uint32_t>(count(ids[i], "an id of special token " + name)));
        piece.tokens.push_back(text_of(tokens[i], "a token of special token " + name));
    }
    return piece;
}

// Turns the single-text template into pieces in output order. [CLS], Sequence A, [SEP] gives a
// piece with the ids of [CLS], an empty piece marked as the sequence, and one with the ids of
// [SEP]; encode puts the text in place of the middle one.
std::vector<TemplatePiece> read_template(const json& p) {
    const auto& single = member(p, "single", "post_processor");
    const auto& specials = member(p, "special_tokens", "post_processor");
    if (!single.is_array()) refuse("post_processor.single is not a list");
    std::vector<TemplatePiece> out;
    for (const auto& item : single) {
        // Each entry must be an object with exactly one key, the kind of piece. An empty object
        // has no first entry to read, and a second key would go unnoticed.
        if (!item.is_object() || item.size() != 1) refuse("post_processor.single holds an entry that is not one piece");
        const std::string kind = item.begin().key();
        const json& body = item.begin().value();
        if (!body.is_object()) refuse("post_processor.single holds an entry that is not one piece");
        const auto type_id = static_cast<std::uint32_t>(count_of(body, "type_id", 0, "post_processor.single"));
        const auto id = text_of(member(body, "id", "post_processor.single"), "post_processor.single id");
        if (kind == "Sequence") {
            // Encode takes one text, which is sequence A, so there is nothing to fill any other
            // sequence with.
            if (id != "A") refuse(fmt::format("post_processor.single uses sequence {}", id));
            out.push_back({true, {}, {}, type_id});
        } else if (kind == "SpecialToken") {
            out.push_back(special_piece(specials, id, type_id));
        } else {
            refuse(fmt::format("post_processor.single holds a piece of kind {}", kind));
        }
    }
    return out;
}

// The file writes the token first and the id second, as in ["[SEP]", 102], while TemplatePiece
// takes the ids first; hence pair[1] before pair[0].
TemplatePiece bert_special(const json& p, const char* key) {
    const auto& pair = member(p, key, "post_processor");
    if (!pair.is_array() || pair.size() != 2) refuse(fmt::format("post_processor.{} is not a token and its id", key));
    return {false, {static_cast<std::uint32_t>(count(pair[1], fmt::format("post_processor.{} id", key)))},
            {text_of(pair[0], fmt::format("post_processor.{} token", key))}, 0};
}

std::vector<TemplatePiece> read_post_processor(const json& p) {
    const auto type = type_of(p, "post_processor");
    if (type == "TemplateProcessing") return read_template(p);
    // Written out as the equivalent template: cls, the text, sep, all with type id 0.
    if (type == "BertProcessing") return {bert_special(p, "cls"), TemplatePiece{true, {}, {}, 0}, bert_special(p, "sep")};
    refuse(fmt::format("unsupported post_processor type {}", type));
}

// Takes the finished model because ids depend on its vocabulary. With 100 entries numbered 0 to
// 99, a token found there at 5 keeps 5 and leaves next_id at 100; two tokens not found there then
// get 100 and 101.
std::vector<AddedToken> read_added(const json& list, const WordPiece& model) {
    if (!list.is_array()) refuse("added_tokens is not a list");
    std::vector<AddedToken> out;
    std::uint64_t next_id = model.vocab.size();
    std::uint32_t highest = 0;
    for (const auto& t : list) {
        if (!t.is_object()) refuse("added_tokens holds an entry that is not an object");
        AddedToken a;
        a.text = text_of(member(t, "content", "an added token"), "an added token's content");
        if (!text::valid_utf8(a.text)) refuse("an added token's content is not UTF-8");
        a.content = text::decode(a.text);
        (void)count(member(t, "id", "added token " + a.text), "the id of added token " + a.text);
        // The file's id is not what counts: a token of the vocabulary has its vocabulary id, any
        // other the next id past the vocabulary and the tokens added before it.
        if (auto it = model.vocab.find(std::string_view(a.text)); it != model.vocab.end()) {
            a.id = it->second;
        } else {
            // next_id is 64 bits wide so it can step past the largest 32-bit id without wrapping;
            // the refusal comes before the cast.
            if (next_id > std::numeric_limits<std::uint32_t>::max()) refuse("added_tokens run past the largest id");
            a.id = static_cast<std::uint32_t>(next_id);
        }
        highest = std::max(highest, a.id);
        // A vocabulary with gaps can hold ids beyond its size. If one of 100 entries has id 150
        // and is also an added token, the next new token gets 151, not 100.
        next_id = highest >= model.vocab.size() ? std::uint64_t{highest} + 1 : model.vocab.size();
        a.single_word = flag(t, "single_word", false, "added token " + a.text);
        a.lstrip = flag(t, "lstrip", false, "added token " + a.text);
        a.rstrip = flag(t, "rstrip", false, "added token " + a.text);
        a.normalized = flag(t, "normalized", true, "added token " + a.text);
        out.push_back(std::move(a));
    }
    return out;
}

// max_length is required once truncation is present, while a missing direction means Right. The
// direction names the side that is cut.
Truncation read_truncation(const json& t) {
    if (!t.is_object()) refuse("truncation is not an object");
    Truncation out;
    out.max_length = count(member(t, "max_length", "truncation"), "truncation.max_length");
    // The key is tested first because operator[] on a const json must not be given a missing key.
    // A null direction is present, so text_of refuses it.
    const auto direction = t.contains("direction") ? text_of(t["direction"], "truncation.direction") : std::string("Right");
    if (direction != "Right" && direction != "Left") refuse(fmt::format("unsupported truncation direction {}", direction));
    out.left = direction == "Left";
    return out;
}

Padding read_padding(const json& p) {
    if (!p.is_object()) refuse("padding is not an object");
    Padding out;
    // A missing strategy is read like "BatchLongest" and leaves fixed unset; {"Fixed": 128} sets
    // it to 128. Anything else is refused.
    if (auto it = p.find("strategy"); it != p.end()) {
        if (it->is_object() && it->contains("Fixed"))
            out.fixed = count((*it)["Fixed"], "padding.strategy.Fixed");
        else if (!(it->is_string() && it->get<std::string>() == "BatchLongest"))
            refuse("unsupported padding strategy " + it->dump());
    }
    const auto direction = p.contains("direction") ? text_of(p["direction"], "padding.direction") : std::string("Right");
    if (direction != "Right" && direction != "Left") refuse(fmt::format("unsupported padding direction {}", direction));
    out.left = direction == "Left";
    // Zero, the fallback, turns rounding off in encode.
    out.multiple_of = count_of(p, "pad_to_multiple_of", 0, "padding");
    out.pad_id = static_cast<std::uint32_t>(count_of(p, "pad_id", 0, "padding"));
    out.pad_type_id = static_cast<std::uint32_t>(count_of(p, "pad_type_id", 0, "padding"));
    if (auto it = p.find("pad_token"); it != p.end() && !it->is_null()) out.pad_token = text_of(*it, "padding.pad_token");
    return out;
}

// Lets null stand for an absent section. The order of the tests matters, as doc[key] may be read
// only when the key is there.
bool present(const json& doc, const char* key) { return doc.contains(key) && !doc[key].is_null(); }

// Cuts normalised text into words and lets the model append each word's pieces, so the encoding
// grows in text order.
void append_model_tokens(const Tokenizer::Impl& t, const Text& text, Encoding& e) {
    for (const auto& word : pre_tokenize(t.pre_tokenizer, text)) t.model.encode(word, e.ids, e.tokens);
}

// Added tokens bypass the normalizer and the model. The token is recorded as the file writes it,
// not in the normalised form used to find it.
void add_token(Encoding& e, const AddedToken& token) {
    e.ids.push_back(token.id);
    e.tokens.push_back(token.text);
}

}  // namespace

// Builds the whole pipeline or returns one error text; no half-read tokenizer gets out. Refusals
// and JSON errors become that text, while other exceptions, such as running out of memory, pass
// through to the caller.
std::expected<Tokenizer, std::string> Tokenizer::from_json(std::string_view text) {
    try {
        const json doc = json::parse(text);
        if (!doc.is_object()) refuse("the file is not a JSON object");
        auto impl = std::make_shared<Impl>();
        if (present(doc, "normalizer")) read_normalizer(doc["normalizer"], impl->normalizer);
        if (present(doc, "pre_tokenizer")) read_pre_tokenizer(doc["pre_tokenizer"], impl->pre_tokenizer);
        impl->model = read_model(member(doc, "model", "the file"));
        if (present(doc, "post_processor")) impl->single = read_post_processor(doc["post_processor"]);
        // Has to follow read_model, whose vocabulary decides the ids, and the normalizer must be
        // read by now too, for the loop below.
        if (present(doc, "added_tokens")) impl->added = read_added(doc["added_tokens"], impl->model);
        // Normalised tokens are looked for in normalised text, so their own text is normalised too.
        for (auto& a : impl->added) {
            // The two lists hold pointers into impl->added, so that vector must not grow or be
            // reordered after this loop. Handing over the shared pointer later leaves the elements
            // where they are.
            if (a.normalized) normalize(impl->normalizer, a.content);
            (a.normalized ? impl->normalized_added : impl->raw_added).push_back(&a);
        }
        if (present(doc, "truncation")) impl->truncation = read_truncation(doc["truncation"]);
        if (present(doc, "padding")) impl->padding = read_padding(doc["padding"]);
        Tokenizer t;
        t.impl_ = std::move(impl);
        return t;
    } catch (const Refusal& r) {
        return std::unexpected(r.text);
    } catch (const json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

// Works in a fixed order: cut out added tokens, normalise and run the model on the rest, truncate,
// place the result in the template, pad. Text that is not UTF-8 gives an error.
std::expected<Encoding, std::string> Tokenizer::encode(std::string_view text) const {
    if (!text::valid_utf8(text)) return std::unexpected(std::string("input is not valid UTF-8"));
    const Impl& t = *impl_;
    Encoding seq;
    // Tokens not marked normalized are looked for in the text as given, before a step such as
    // lowercasing could turn "[CLS]" into "[cls]". Only the stretches between them go on to be
    // normalised and searched for the normalised tokens.
    for (auto& piece : split_added(text::decode(text), t.raw_added)) {
        if (piece.token) {
            add_token(seq, *piece.token);
            continue;
        }
        normalize(t.normalizer, piece.text);
        for (const auto& inner : split_added(piece.text, t.normalized_added)) {
            if (inner.token)
                add_token(seq, *inner.token);
            else
                append_model_tokens(t, inner.text, seq);
        }
    }

    // The room the special tokens will take is set aside first, so truncation cuts the text and
    // leaves them whole. With max_length 128 and two special ids, 126 are kept; a text of 200 ids
    // loses 74.
    std::size_t added = 0;
    for (const auto& p : t.single) added += p.ids.size();
    if (t.truncation) {
        // The comparison keeps the unsigned subtraction from wrapping when the special tokens
        // alone reach max_length; then nothing of the text is kept.
        const std::size_t keep = t.truncation->max_length > added ? t.truncation->max_length - added : 0;
        if (seq.ids.size() > keep) {
            const auto drop = static_cast<std::ptrdiff_t>(seq.ids.size() - keep);
            // Cutting on the left drops the beginning and keeps the end of the text. Ids and
            // tokens are cut alike so they stay parallel.
            if (t.truncation->left) {
                seq.ids.erase(seq.ids.begin(), seq.ids.begin() + drop);
                seq.tokens.erase(seq.tokens.begin(), seq.tokens.begin() + drop);
            } else {
                seq.ids.resize(keep);
                seq.tokens.resize(keep);
            }
        }
    }

    Encoding out;
    // Adds to all four lists at once, which keeps them the same length. The mask is 1 for
    // everything placed here; only padding gets 0.
    auto put = [&out](std::uint32_t id, const std::string& token, std::uint32_t type_id) {
        out.ids.push_back(id);
        out.tokens.push_back(token);
        out.type_ids.push_back(type_id);
        out.attention_mask.push_back(1);
    };
    // Without template pieces the text goes out alone, with type id 0 throughout.
    if (t.single.empty()) {
        for (std::size_t i = 0; i < seq.ids.size(); ++i) put(seq.ids[i], seq.tokens[i], 0);
    }
    for (const auto& p : t.single) {
        // The sequence piece has no ids of its own and stands for the text's; other pieces bring
        // theirs.
        const auto& ids = p.sequence ? seq.ids : p.ids;
        const auto& tokens = p.sequence ? seq.tokens : p.tokens;
        for (std::size_t i = 0; i < ids.size(); ++i) put(ids[i], tokens[i], p.type_id);
    }

    if (t.padding) {
        // A fixed length is a minimum, not a cap: longer output is not cut here. Without one the
        // target starts at the output's own length, so only multiple_of can add padding.
        std::size_t target = t.padding->fixed.value_or(out.ids.size());
        // Rounds up: 13 ids with a multiple of 8 leave a remainder of 5, so 3 is added to reach
        // 16. A target already on a multiple stays.
        if (const auto m = t.padding->multiple_of; m > 0 && target % m != 0) target += m - target % m;
        if (target > out.ids.size()) {
            // Worked out before the inserts, as the first of them changes out.ids.size().
            const auto n = target - out.ids.size();
            // The position is asked for anew for each list, since an iterator is valid only for
            // the vector it came from.
            const auto at = [&](auto& v) { return t.padding->left ? v.begin() : v.end(); };
            out.ids.insert(at(out.ids), n, t.padding->pad_id);
            out.type_ids.insert(at(out.type_ids), n, t.padding->pad_type_id);
            out.attention_mask.insert(at(out.attention_mask), n, 0u);
            out.tokens.insert(at(out.tokens), n, t.padding->pad_token);
        }
    }
    return out;
}

}  // namespace embeddings
