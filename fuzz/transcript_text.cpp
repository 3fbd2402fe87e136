// Feeds arbitrary text to the transcript text functions, as recognisers and stored transcripts
// deliver it. Masking keeps the character count; the word similarity is symmetric and in [0, 1].
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/unicode.hpp"
#include "text/utf8.hpp"
#include "transcript/casing.hpp"
#include "transcript/text.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first line against the rest, so the similarity sees two texts.
    const std::size_t cut = input.find('\n');
    const std::string_view a = input.substr(0, cut);
    const std::string_view b = cut == std::string_view::npos ? std::string_view{} : input.substr(cut + 1);

    (void)transcript::normalize_text(input);
    (void)transcript::normalize_phrase(input);
    (void)transcript::normalize_word(input);
    (void)transcript::is_hallucination_phrase(input);
    (void)transcript::backchannel::is_backchannel_only(input);
    (void)transcript::backchannel::strip_inline_fillers(transcript::backchannel::strip_leading_fillers(input));

    const float ab = transcript::word_similarity(a, b);
    check(ab >= 0.0f && ab <= 1.0f && ab == transcript::word_similarity(b, a));

    const std::string masked = transcript::profanity::mask_text(input);
    if (text::valid_utf8(input)) check(text::count_chars(masked) == text::count_chars(input));

    auto state = transcript::casing::build_vocabulary({std::string(a)});
    (void)transcript::casing::fix_casing(state, a);
    (void)transcript::casing::fix_casing(state, b);
    return 0;
}
