// tokenizer.json files and texts: the input is a file, a NUL byte, then the text to encode (seeds in
// seeds/tokenizer_json: the generated file with a smaller vocabulary, and its variants). Whatever is
// read must encode every text to ids, type ids, mask and tokens of one length, the same way twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "embeddings/tokenizer_json.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto nul = input.find('\0');
    const auto file = input.substr(0, nul);
    const auto text = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
    auto tokenizer = embeddings::Tokenizer::from_json(file);
    if (!tokenizer) {
        check(!tokenizer.error().empty());
        return 0;
    }
    auto first = tokenizer->encode(text);
    auto second = tokenizer->encode(text);
    check(first.has_value() == second.has_value());
    if (!first) return 0;
    const auto n = first->ids.size();
    check(first->type_ids.size() == n && first->attention_mask.size() == n && first->tokens.size() == n);
    for (auto m : first->attention_mask) check(m <= 1);
    check(first->ids == second->ids && first->type_ids == second->type_ids && first->tokens == second->tokens);
    return 0;
}
