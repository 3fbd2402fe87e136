/*
 * Tables of inputs and expected outputs for the text stages of a transcript: normalising, word
 * similarity, filler removal, filtering of stock phrases and repeats, masking of swear words, and
 * casing. The hallucination filter changes a whole transcript in place and returns how many
 * segments it removed, so the count and the remaining texts are checked together. The casing fixer
 * carries state from line to line, so the lines of a row must be fed in order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transcript/casing.hpp"
#include "transcript/hallucination.hpp"
#include "transcript/text.hpp"

namespace {

using namespace transcript;

struct Pair {
    const char* in;
    const char* out;
};

TEST(Normalize, TextPhraseAndWordForms) {
    // In these rows only ASCII letters survive; other characters become a break, which cuts naïve
    // into two words. Bracketed tags vanish whole, so a line holding just a tag becomes empty.
    for (auto [in, out] : std::vector<Pair>{{"Thank you.", "thank you"},
                                            {"it's", "it s"},
                                            {"naïve", "na ve"},
                                            {"café", "caf"},
                                            {"[BLANK_AUDIO] hello ♪", "hello"},
                                            {"  a\u00A0\u2003b\t\n", "a b"},
                                            {"[music]", ""}})
        EXPECT_EQ(normalize_text(in), out) << in;
    // The phrase form cleans only the ends, of spaces, > and punctuation, and lower-cases the
    // rest. Marks inside stay, as in a > b, and accented letters are kept.
    for (auto [in, out] : std::vector<Pair>{{">> Thanks for watching!", "thanks for watching"},
                                            {"...", ""},
                                            {"  > a > b?  ", "a > b"},
                                            {"\u3000>>¿Qué?\u3000", "qué"}})
        EXPECT_EQ(normalize_phrase(in), out) << in;
    // A word likewise loses punctuation at its ends, while number characters such as ½ and ⅻ count
    // as content.
    for (auto [in, out] : std::vector<Pair>{{"(Hello,", "hello"}, {"¿Qué?", "qué"}, {"?!", ""}, {" ÉCOLE. ", "école"},
                                            {"Ⅻ,", "ⅻ"}, {"½!", "½"}})
        EXPECT_EQ(normalize_word(in), out) << in;
}

TEST(Normalize, FullLowerCaseMapping) {
    // İ lower-cases to two characters (i and a combining dot); a final sigma takes its final form.
    EXPECT_EQ(normalize_word("İSTANBUL"), "i\u0307stanbul");
    EXPECT_EQ(normalize_word("ΟΔΟΣ"), "οδος");
}

TEST(WordSimilarity, Table) {
    struct Case {
        const char* a;
        const char* b;
        float want;
    };
    // Similarity is the shared word pairs over all distinct pairs: a b c and a b d share one of
    // three, giving 1/3. A single word has no pairs, so yes against yes no is compared by words
    // and gives 1/2. Repeats collapse, which makes no no no equal to no no. Text with nothing left
    // after normalising gives 0, even against itself.
    for (auto c : std::vector<Case>{{"", "anything", 0.0f},
                                    {"[music]", "[music]", 0.0f},
                                    {"Thank you.", "thank you", 1.0f},
                                    {"yes", "yes no", 0.5f},
                                    {"a b c", "a b d", 1.0f / 3.0f},
                                    {"no no no", "no no", 1.0f},
                                    {"hello", "goodbye", 0.0f}}) {
        EXPECT_FLOAT_EQ(word_similarity(c.a, c.b), c.want) << c.a << " / " << c.b;
        EXPECT_FLOAT_EQ(word_similarity(c.b, c.a), c.want) << c.b << " / " << c.a;
    }
    EXPECT_TRUE(word_bigrams({"one"}).empty());
    EXPECT_EQ(word_bigrams({"a", "b", "a", "b"}).size(), 2u);
}

TEST(Backchannel, OnlyAcknowledgements) {
    struct Case {
        const char* text;
        bool want;
    };
    // Text without words passes, as does a run of up to six acknowledgements; a seventh yeah tips
    // it over. One other word or a number is enough to fail.
    for (auto c : std::vector<Case>{{"", true},
                                    {"?!...", true},
                                    {"Yeah, yeah.", true},
                                    {"Mm-hmm!", true},
                                    {"Mm hmm", true},
                                    {"Oké", true},
                                    {"Yes I agree", false},
                                    {"yeah yeah yeah yeah yeah yeah", true},
                                    {"yeah yeah yeah yeah yeah yeah yeah", false},
                                    {"yeah 5", false}})
        EXPECT_EQ(backchannel::is_backchannel_only(c.text), c.want) << c.text;
}

TEST(Backchannel, LeadingFillers) {
    // Fillers go one by one, at most four: the fifth well stays and is capitalised. They match
    // whole words, so Sooner keeps its first two letters. Only the start is searched, and an
    // opening quote or digit stops it at once.
    for (auto [in, out] : std::vector<Pair>{{"Um, so, I think we should", "I think we should"},
                                            {"Okay.", ""},
                                            {"oh my", "My"},
                                            {"Well well well well well done", "Well done"},
                                            {"Like-minded people", "Minded people"},
                                            {"  Sooner or later  ", "Sooner or later"},
                                            {"\"Um\" he said", "\"Um\" he said"},
                                            {"5 um", "5 um"},
                                            {"um ßo ", "O "},
                                            {"so é bien", "Bien"}})
        EXPECT_EQ(backchannel::strip_leading_fillers(in), out) << in;
}

TEST(Backchannel, InlineFillers) {
    // Letters on either side protect a filler, which spares umbrella and summer; a digit before it
    // does not. A comma after the filler goes with it, and spaces before punctuation are closed
    // up. The first letter is capitalised even when nothing was removed, accented ones included.
    for (auto [in, out] : std::vector<Pair>{{"I um, think so", "I think so"},
                                            {"So uh the thing is", "So the thing is"},
                                            {"Ummm", ""},
                                            {"umbrella", "Umbrella"},
                                            {"Yes , sure .", "Yes, sure."},
                                            {"her summer", "Her summer"},
                                            {"5um", "5"},
                                            {"we er, uh, went", "We went"},
                                            {"a\tuh\tb", "A\t \tb"},
                                            {"él um dijo", "Él dijo"}})
        EXPECT_EQ(backchannel::strip_inline_fillers(in), out) << in;
}

TEST(Hallucination, PhraseTable) {
    struct Case {
        const char* text;
        bool want;
    };
    // The whole phrase must match once its ends are cleaned; extra words spoil it. Inner
    // punctuation counts too, so the subscribe phrase matches with its comma and not without.
    for (auto c : std::vector<Case>{{">> Thanks for watching!", true},
                                    {"THANK YOU FOR WATCHING.", true},
                                    {"Thanks for watching, everyone", false},
                                    {"thanks for watching and don't forget to subscribe", false},
                                    {"Thanks for watching, and don't forget to subscribe!", true},
                                    {"Subtitles by the Amara.org community", true},
                                    {"please subscribe", true},
                                    {"", false}})
        EXPECT_EQ(is_hallucination_phrase(c.text), c.want) << c.text;
}

records::SessionTranscript one_track(const std::vector<std::string>& texts) {
    records::SessionTranscript t;
    records::TrackTranscript track;
    for (std::size_t i = 0; i < texts.size(); ++i)
        track.segments.push_back({static_cast<uint32_t>(i * 1000), static_cast<uint32_t>(i * 1000 + 900), texts[i], {}, {}});
    t.chunks.push_back({1, {track}});
    return t;
}

std::vector<std::string> texts_of(const records::SessionTranscript& t, std::size_t chunk = 0, std::size_t track = 0) {
    std::vector<std::string> out;
    for (const auto& s : t.chunks[chunk].tracks[track].segments) out.push_back(s.text);
    return out;
}

TEST(Hallucination, FilterRunsAndPhrases) {
    struct Case {
        std::vector<std::string> in;
        std::vector<std::string> kept;
        std::size_t removed;
    };
    const std::string ty = "Thank you.";
    // A run needs four equal neighbours after normalising, and its first segment stays. In the
    // third row the lower-case thank you joins the run: 3 + 3 = 6 removed. Dots normalise to
    // nothing and never form a run. In the last row the phrase goes first, which brings four a
    // segments together: 1 + 3 = 4.
    for (const auto& c : std::vector<Case>{
             {{ty, ty, ty, ty, ty}, {ty}, 4},
             {{ty, ty, ty}, {ty, ty, ty}, 0},
             {{ty, ty, "thank you", ty, "x", ty, ty, ty, ty}, {ty, "x", ty}, 6},
             {{"...", "...", "...", "...", "!"}, {"...", "...", "...", "...", "!"}, 0},
             {{"a", "Thanks for watching!", "a", "a", "a"}, {"a"}, 4},
         }) {
        auto t = one_track(c.in);
        EXPECT_EQ(filter_hallucinations(t), c.removed);
        EXPECT_EQ(texts_of(t), c.kept);
    }
}

TEST(Hallucination, RunsStayWithinOneTrackAndCountsAdd) {
    auto t = one_track({"ok then", "ok then", "please subscribe"});
    auto second = t.chunks[0].tracks[0];
    second.segments.push_back(second.segments[0]);
    t.chunks[0].tracks.push_back(second);  // ok then, ok then, please subscribe, ok then
    // Copied only now, so that the second chunk holds both tracks as well and the phrase occurs
    // four times.
    t.chunks.push_back(t.chunks[0]);
    // Three repeats across a track boundary never form a run of four; one phrase per track goes.
    EXPECT_EQ(filter_hallucinations(t), 4u);
    EXPECT_EQ(texts_of(t, 1, 1), (std::vector<std::string>{"ok then", "ok then", "ok then"}));
}

TEST(Profanity, MaskTable) {
    // The first letter stays and the rest of the stem becomes stars, with endings such as ing left
    // readable. Hyphens, apostrophes and digits bound a word; accented letters belong to it, so
    // damné is a different word and stays. Longer words that merely contain a stem are untouched.
    for (auto [in, out] : std::vector<Pair>{{"shite", "s****"},
                                            {"Fucking hell", "F***ing hell"},
                                            {"shitty", "s***ty"},
                                            {"Bitches", "B****es"},
                                            {"crappy", "crappy"},
                                            {"dickens cocktail", "dickens cocktail"},
                                            {"Scunthorpe", "Scunthorpe"},
                                            {"fuck's", "f***'s"},
                                            {"2damn", "2d***"},
                                            {"damné", "damné"},
                                            {"über-shit!", "über-s***!"},
                                            {"12 - 34 ?", "12 - 34 ?"}}) {
        const std::string masked = profanity::mask_text(in);
        EXPECT_EQ(masked, out) << in;
    }
    std::string word = "Damned";
    std::string output = ">";
    // Appends to the output and empties the word, which lets a caller collect the next one in the
    // same string.
    profanity::mask_word(word, output);
    EXPECT_EQ(output, ">D***ed");
    EXPECT_TRUE(word.empty());
}

TEST(Casing, KeysPronounsAndSentenceEnds) {
    EXPECT_EQ(casing::casing_key("(Maria),"), "Maria");
    EXPECT_EQ(casing::casing_key("'tis'"), "'tis'");
    for (const char* w : {"I", "I'm", "I'll,", "I've.", "I'd"}) EXPECT_TRUE(casing::is_pronoun_i(w)) << w;
    for (const char* w : {"It", "I-x", "i"}) EXPECT_FALSE(casing::is_pronoun_i(w)) << w;
    for (const char* t : {"done.", "what?", "so:", "and\u2026", "end.\u201D", "\"quote.\"')]}"})
        EXPECT_TRUE(casing::ends_sentence(t)) << t;
    // Closing quotes and brackets are skipped to find the mark before them; quotes alone have
    // none.
    for (const char* t : {"", "and then", "\"\"", "a,"}) EXPECT_FALSE(casing::ends_sentence(t)) << t;
}

TEST(Casing, StreamTable) {
    struct Case {
        const char* name;
        std::vector<std::string> vocabulary;
        std::vector<std::pair<std::string, std::string>> lines;  // in, out
    };
    // A capital at the start of a line is lowered when the line before did not end a sentence. It
    // stays for I, for words with further capitals, for vocabulary and for names seen capitalised
    // inside a sentence; a capital at a line start or after a full stop teaches nothing. Learning
    // comes before deciding, so a name later in a line protects the same name at its start. A
    // blank line changes no state.
    const std::vector<Case> cases{
        {"first line untouched", {}, {{"So we agreed.", "So we agreed."}}},
        {"continuation lowered", {}, {{"and then", "and then"}, {"We can ship it", "we can ship it"}}},
        {"after sentence ends", {}, {{"one.", "one."}, {"We a", "We a"}, {"b?", "b?"}, {"C", "C"}, {"x:", "x:"},
                                     {"D", "D"}, {"y\u2026", "y\u2026"}, {"E", "E"}, {"z.\"", "z.\""}, {"F", "F"}}},
        {"pronoun I", {}, {{"and", "and"}, {"I think so", "I think so"}, {"and", "and"}, {"I'm sure", "I'm sure"}}},
        {"learned name", {}, {{"talked to Maria about it", "talked to Maria about it"}, {"Maria will join", "Maria will join"}}},
        {"not learned at line start or after a full stop",
         {},
         {{"Maria came. Bob too", "Maria came. Bob too"}, {"and", "and"}, {"Maria hi", "maria hi"}, {"and", "and"},
          {"Bob hi", "bob hi"}}},
        {"vocabulary", {"Maria, NASA"}, {{"x", "x"}, {"Maria hi", "Maria hi"}}},
        {"capitals and lower starts", {}, {{"and", "and"}, {"OK then", "OK then"}, {"and", "and"}, {"NASA", "NASA"},
                                           {"and", "and"}, {"McAllister", "McAllister"}, {"and", "and"}, {"well", "well"}}},
        {"blank lines keep state", {}, {{"and", "and"}, {"   ", "   "}, {"Then", "then"}}},
        {"learning before deciding", {}, {{"and", "and"}, {"Maria said Maria hi", "Maria said Maria hi"}}},
        {"full lower mapping", {}, {{"and", "and"}, {"İs it", "i\u0307s it"}}},
    };
    for (const auto& c : cases) {
        // The state is new for each row, so names learned in one cannot leak into the next.
        auto state = casing::build_vocabulary(c.vocabulary);
        for (const auto& [in, out] : c.lines) EXPECT_EQ(casing::fix_casing(state, in), out) << c.name << ": " << in;
    }
}

}  // namespace
