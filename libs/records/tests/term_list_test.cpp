// Vocabulary texts: how a text is cut into terms and how a tag's vocabulary is stored.
#include <gtest/gtest.h>

#include "records/term_list.hpp"

namespace {

using Terms = std::vector<std::string>;

// Terms are trimmed, empty ones are dropped, and of terms that differ only in letter case the
// first spelling stays. Case folding goes character by character: "straße" repeats "Straße", but
// "STRASSE" counts as a new term because ß is not expanded to ss. U+2028 does not cut, yet it is
// trimmed as white space.
TEST(TermList, CutAtCommasAndLineFeedsOnly) {
    const std::vector<std::pair<std::string, Terms>> cases = {
        {"Acme\nacme\nACME", {"Acme"}},
        {"Foo,, ,   ,Bar", {"Foo", "Bar"}},
        {"Kubernetes\r\nGPU\r\n", {"Kubernetes", "GPU"}},
        {"a;b; c", {"a;b; c"}},
        {"tab\tinside, \u00a0nbsp\u3000", {"tab\tinside", "nbsp"}},
        {"", {}},
        {" , \n ,\u2028", {}},
        {"Straße, STRASSE, straße", {"Straße", "STRASSE"}},
        {"ÅSA, åsa", {"ÅSA"}},
        {"last", {"last"}},
    };
    for (const auto& [text, terms] : cases) EXPECT_EQ(records::parse_term_list(text), terms) << text;
}

TEST(TagText, TrimmedAndCutToCharactersNotBytes) {
    std::string wide;
    for (int i = 0; i < 2048; ++i) wide += "ü";
    // After trimming, this is 2047 letters, a space and a y, or 2049 characters. The cut at 2048
    // removes the y and leaves the space, since no second trim follows.
    std::string spaced = "  " + std::string(2047, 'x') + " y  ";
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {std::nullopt, std::nullopt},
        {" \n\t\u3000", std::nullopt},
        {"", std::nullopt},
        {"  Acme, GPU \n", "Acme, GPU"},
        {std::string(3000, 'v'), std::string(2048, 'v')},
        {wide, wide},
        {wide + "ü", wide},
        {spaced, std::string(2047, 'x') + " "},  // the cut may end in white space
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(records::normalize_tag_text(in), out) << in.value_or("<none>").substr(0, 20);
}

}  // namespace
