// The Markdown of both output forms and the assembled SessionSummary.
#include <gtest/gtest.h>

#include "summarize/markdown.hpp"

namespace {

using namespace summarize;
using model::ActionItem;
using model::Section;
using model::SectionedSummary;
using model::SummaryStructured;

// The rows fill SummaryStructured by position: TL;DR, action items, decisions, open questions, key
// topics. Reordering the struct's list members could still compile and would put the texts under
// the wrong headings.
TEST(ClassicMarkdown, Forms) {
    struct Case {
        const char* name;
        SummaryStructured summary;
        std::optional<std::string> title;
        std::string markdown;
    };
    // Trimming differs by field. The TL;DR and the owner and due texts are trimmed, and a blank
    // owner is left out with its dash. The title keeps its spaces, giving "#   Title  ", and a
    // blank decision still yields an empty "- " line.
    const Case cases[] = {
        {"title and a one-word TL;DR", {"Shipped", {}, {}, {}, {}}, "Weekly sync", "# Weekly sync\n\n**TL;DR.** Shipped\n\n"},
        {"no title, empty TL;DR", {"", {}, {}, {}, {}}, std::nullopt, "**TL;DR.** \n\n"},
        {"every block",
         {" We ship Friday. ",
          {{"Write notes", " Bo ", "Fri"}, {"Check CI", "  ", std::nullopt}, {"Book room", std::nullopt, " May 3 "}},
          {"Go", "   "},
          {"Budget?"},
          {"Release", "QA"}},
         "  Title  ",
         "#   Title  \n\n"
         "**TL;DR.** We ship Friday.\n\n"
         "## Action items\n\n"
         "- Write notes \u2014 _Bo_ (due Fri)\n"
         "- Check CI\n"
         "- Book room (due May 3)\n\n"
         "## Decisions\n\n- Go\n- \n\n"
         "## Open questions\n\n- Budget?\n\n"
         "## Key topics\n\n- Release\n- QA\n\n"},
        {"texts are not escaped", {"<b>a</b> *b*", {}, {}, {}, {"_x_"}}, std::nullopt, "**TL;DR.** <b>a</b> *b*\n\n## Key topics\n\n- _x_\n\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(render_classic_markdown(c.summary, c.title), c.markdown) << c.name;
}

TEST(SectionedMarkdown, Forms) {
    struct Case {
        const char* name;
        SectionedSummary summary;
        std::optional<std::string> title;
        std::string markdown;
    };
    // A paragraph ends with a blank line and the section then adds one more line break, so "Two."
    // is followed by three. A bullet ends with a single break, so the same closing break gives
    // two. Blank entries are skipped here, while the classic form keeps a blank decision as an
    // empty bullet.
    const Case cases[] = {
        {"paragraphs", {"E", {{"Plan", false, {"One.", "Two."}}}, {}}, std::nullopt, "**Summary.** E\n\n## Plan\n\nOne.\n\nTwo.\n\n\n"},
        {"bullets", {"E", {{" Plan ", true, {"one", "two"}}}, {}}, std::nullopt, "**Summary.** E\n\n## Plan\n\n- one\n- two\n\n"},
        {"blank heading and blank entries left out",
         {"  E  ", {{"   ", true, {"hidden"}}, {"Kept", true, {"  ", "x"}}}, {{"Do it", "Ana", std::nullopt}}},
         "T",
         "# T\n\n**Summary.** E\n\n## Kept\n\n- x\n\n## Action items\n\n- Do it \u2014 _Ana_\n\n"},
        {"nothing but the summary line", {"", {}, {}}, std::nullopt, "**Summary.** \n\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(render_sectioned_markdown(c.summary, c.title), c.markdown) << c.name;
}

TEST(ActionItemsBlock, AppendsOnlyWhenThereAreItems) {
    std::string out = "x\n";
    // An empty list must append nothing, not even the heading, so callers can call this without
    // checking first.
    render_action_items({}, out);
    EXPECT_EQ(out, "x\n");
    // The block is appended straight after the existing text with no separating blank line, so the
    // caller has to supply one. Owner and due hold only a space and count as absent.
    render_action_items({{" a ", " ", " "}}, out);
    EXPECT_EQ(out, "x\n## Action items\n\n- a\n\n");
}

TEST(AssembleSessionSummary, CopiesWithVersionOneAndNotEdited) {
    const SummaryStructured s{"t", {{"a", std::nullopt, std::nullopt}}, {}, {}, {"k"}};
    // The negative time and the made-up hash come back as given: this step copies its arguments
    // and neither checks nor computes them.
    const auto out = assemble_session_summary("tamsu-9", "groq", "llama", -5, "abc", s, "# md\n");
    EXPECT_EQ(out.schema_version, 1u);
    EXPECT_EQ(out.session_id, "tamsu-9");
    EXPECT_EQ(out.provider, "groq");
    EXPECT_EQ(out.model, "llama");
    EXPECT_EQ(out.generated_at_unix_seconds, -5);
    EXPECT_EQ(out.source_inputs_hash, "abc");
    EXPECT_EQ(out.structured, s);
    EXPECT_EQ(out.markdown, "# md\n");
    // A newly assembled summary starts as not edited, whatever its content.
    EXPECT_FALSE(out.user_edited);
}

}  // namespace
