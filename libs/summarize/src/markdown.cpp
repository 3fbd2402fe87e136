/*
 * Renders both summary forms as Markdown and packs the result into a session record. The renderers
 * append to a single string through small helpers, and each block closes with a blank line so that
 * the next one starts cleanly. Action items share one routine, which keeps them alike in both
 * forms.
 */
#include "summarize/markdown.hpp"
#include "text/unicode.hpp"


namespace summarize {
namespace {

using text::trim_white_space;

// Joins up to three parts and ends the line. Called with an empty text it writes the blank line
// that sets Markdown blocks apart.
void line(std::string& out, std::string_view a, std::string_view b = {}, std::string_view c = {}) {
    out += a;
    out += b;
    out += c;
    out += '\n';
}

void title_block(std::string& out, const std::optional<std::string>& title) {
    if (!title) return;
    line(out, "# ", *title);
    line(out, "");
}

// Entries are written even when they trim to nothing.
void list_block(std::string& out, std::string_view heading, const std::vector<std::string>& entries) {
    // An empty list leaves out its heading too.
    if (entries.empty()) return;
    line(out, heading);
    line(out, "");
    for (const auto& e : entries) line(out, "- ", trim_white_space(e));
    line(out, "");
}

}  // namespace

// An item "Send draft" with owner "Ops" and due "Friday" becomes "- Send draft — _Ops_ (due
// Friday)". The output is appended to, so text already in it stays.
void render_action_items(const std::vector<model::ActionItem>& items, std::string& out) {
    if (items.empty()) return;
    line(out, "## Action items");
    line(out, "");
    for (const auto& item : items) {
        out += "- ";
        out += trim_white_space(item.text);
        // An owner of white space only counts as none, since it would otherwise leave bare
        // underscores. The due date is treated the same way.
        if (item.owner && !trim_white_space(*item.owner).empty()) {
            out += " \u2014 _";
            out += trim_white_space(*item.owner);
            out += "_";
        }
        if (item.due && !trim_white_space(*item.due).empty()) {
            out += " (due ";
            out += trim_white_space(*item.due);
            out += ")";
        }
        out += '\n';
    }
    line(out, "");
}

// The TL;DR line is written in every case, while the blocks after it appear only when they have
// entries.
std::string render_classic_markdown(const model::SummaryStructured& summary, const std::optional<std::string>& title) {
    std::string out;
    title_block(out, title);
    line(out, "**TL;DR.** ", trim_white_space(summary.tldr));
    line(out, "");
    render_action_items(summary.action_items, out);
    list_block(out, "## Decisions", summary.decisions);
    list_block(out, "## Open questions", summary.open_questions);
    list_block(out, "## Key topics", summary.key_topics);
    return out;
}

// Sections keep the order they were given in, and action items come last, whereas the classic form
// puts them right after the TL;DR.
std::string render_sectioned_markdown(const model::SectionedSummary& summary, const std::optional<std::string>& title) {
    std::string out;
    title_block(out, title);
    line(out, "**Summary.** ", trim_white_space(summary.exec_summary));
    line(out, "");
    for (const auto& section : summary.sections) {
        const auto heading = trim_white_space(section.heading);
        // A section without a heading is left out together with its content.
        if (heading.empty()) continue;
        line(out, "## ", heading);
        line(out, "");
        for (const auto& entry : section.content) {
            const auto text = trim_white_space(entry);
            if (text.empty()) continue;
            // Bullets sit on consecutive lines and form one list. Paragraphs each need a blank
            // line after them, or Markdown would join them into one.
            if (section.bullets) {
                line(out, "- ", text);
            } else {
                line(out, text);
                line(out, "");
            }
        }
        // Ends a bullet list. After paragraphs it adds a second blank line, which Markdown treats
        // like one.
        line(out, "");
    }
    render_action_items(summary.action_items, out);
    return out;
}

// Does no checking or rendering of its own: the Markdown must already belong to the structured
// data passed with it, and the time comes from the caller.
records::SessionSummary assemble_session_summary(std::string_view session_id, std::string_view provider, std::string_view model,
                                                 std::int64_t generated_at_unix_seconds, std::string_view source_inputs_hash,
                                                 const model::SummaryStructured& structured, std::string_view markdown) {
    records::SessionSummary out;
    out.schema_version = 1;
    out.session_id = session_id;
    out.provider = provider;
    out.model = model;
    out.generated_at_unix_seconds = generated_at_unix_seconds;
    out.source_inputs_hash = source_inputs_hash;
    out.structured = structured;
    out.markdown = markdown;
    // A newly generated summary starts out as not edited by the user.
    out.user_edited = false;
    return out;
}

}  // namespace summarize
