// The normalizers of tokenizer.json: BERT's clean-up, CJK spacing, accents and case, and the plain
// Unicode forms.
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "text/unicode.hpp"
#include "tokenizer_parts.hpp"

namespace embeddings::tokenizer {
namespace {

namespace uni = text;

// Control, format, surrogate and private-use characters; unassigned ones are kept, as the format's
// own reader keeps them.
bool is_control(char32_t c) {
    // These three are control characters by category; they are let through here so that clean_text
    // turns them into spaces. Dropping them would join the words on either side.
    if (c == U'\t' || c == U'\n' || c == U'\r') return false;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR: return true;
        default: return false;
    }
}

bool is_bert_whitespace(char32_t c) { return c == U'\t' || c == U'\n' || c == U'\r' || uni::is_white_space(c); }

// Ideograph blocks only. Kana and Hangul lie outside these ranges, so such text gets no added
// spaces.
bool is_chinese(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
           (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B920 && c <= 0x2CEAF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// Drops NUL, U+FFFD and control characters and turns each white space character into one plain
// space, without merging runs: "a", tab, NUL, "b" becomes "a b".
void clean_text(Text& text) {
    Text out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c == 0 || c == 0xFFFD || is_control(c)) continue;
        out.push_back(is_bert_whitespace(c) ? U' ' : c);
    }
    text = std::move(out);
}

// Makes each ideograph a word of its own for a later split at white space: "a中b" becomes "a 中 b".
// Two neighbours get two spaces between them, which such a split treats as one gap.
void space_chinese(Text& text) {
    Text out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (is_chinese(c)) {
            out.push_back(U' ');
            out.push_back(c);
            out.push_back(U' ');
        } else {
            out.push_back(c);
        }
    }
    text = std::move(out);
}

// Converts to NFC or NFD by way of ICU's UTF-16 string. On an ICU failure the text stays as it
// was, and no error reaches the caller.
void unicode_form(Text& text, bool compose) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* form = compose ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return;
    icu::UnicodeString s = icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()), static_cast<int32_t>(text.size()));
    // Text already in the wanted form skips the conversion back.
    if (form->isNormalized(s, status) && U_SUCCESS(status)) return;
    // ICU calls do nothing when handed a failed status, so it is cleared before each new call.
    status = U_ZERO_ERROR;
    const icu::UnicodeString normal = form->normalize(s, status);
    if (U_FAILURE(status)) return;
    // The size is counted in code points, not UTF-16 units, as a character above U+FFFF takes two
    // units there. The buffer has no room for a terminator; ICU reports that as a warning, which
    // U_SUCCESS accepts.
    Text out(static_cast<std::size_t>(normal.countChar32()), U'\0');
    status = U_ZERO_ERROR;
    normal.toUTF32(reinterpret_cast<UChar32*>(out.data()), static_cast<int32_t>(out.size()), status);
    if (U_SUCCESS(status)) text = std::move(out);
}

// Removes separate marks only. A composed é (U+00E9) passes unchanged, so the text must be
// decomposed first: é becomes e and U+0301, and the mark is dropped.
void drop_nonspacing_marks(Text& text) {
    std::erase_if(text, [](char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_NON_SPACING_MARK; });
}

// Character by character, without context: a capital sigma at the end of a word lowers to σ, not ς.
void lowercase(Text& text) {
    Text out;
    out.reserve(text.size());
    for (char32_t c : text) {
        // ASCII is handled directly ('A', 65, becomes 97). Other characters are appended as a
        // string, since one may lower to several.
        if (c < 0x80)
            out.push_back(c >= U'A' && c <= U'Z' ? c + 32 : c);
        else
            out += uni::lower_of(c);
    }
    text = std::move(out);
}

}  // namespace

// Steps run in the order given, each on the previous one's output, changing the text in place.
void normalize(const std::vector<NormalizerStep>& steps, Text& text) {
    using Kind = NormalizerStep::Kind;
    for (const auto& step : steps) {
        switch (step.kind) {
            case Kind::Bert:
                if (step.clean_text) clean_text(text);
                if (step.chinese_chars) space_chinese(text);
                // Decomposing comes first so that drop_nonspacing_marks has separate marks to
                // find.
                if (step.strip_accents) {
                    unicode_form(text, false);
                    drop_nonspacing_marks(text);
                }
                if (step.lowercase) lowercase(text);
                break;
            case Kind::Nfd: unicode_form(text, false); break;
            case Kind::Nfc: unicode_form(text, true); break;
            case Kind::Lowercase: lowercase(text); break;
            // Unlike the Bert step, this one doesn't decompose; composed accents go only if an Nfd
            // step came before it.
            case Kind::StripAccents: drop_nonspacing_marks(text); break;
        }
    }
}

}  // namespace embeddings::tokenizer
