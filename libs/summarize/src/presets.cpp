/*
 * Supplies the built-in summary prompts, each a directive text with an id, a display name and an
 * output form. Three styles use their text as it stands, while the three coaching styles join a
 * common first paragraph with one of their own. builtin_presets() builds the list afresh on each
 * call, so a caller can change its copy without touching the constants.
 */
#include <string>

#include "summarize/prompts.hpp"

namespace summarize {
namespace {

using records::PromptOutput;

// The first paragraph of the three coaching styles; each adds its own second paragraph after a blank line.
constexpr std::string_view COACHING = R"TEXT(Analyze how the (self) attendee communicated in this meeting. Produce: a one-paragraph executive assessment, then a "Strengths" section (up to 3 bullets) and an "Improvements" section (up to 3 bullets), each bullet citing a concrete moment from the transcript. No action items. Do not add timestamps.)TEXT";

// Names the same five parts as classic_schema: tldr, action items, decisions, open questions and
// key topics. A part added to or dropped from one has to be changed in the other too. An empty
// section is a valid answer there, since the schema sets no minimum length for its lists.
constexpr std::string_view TAMSU = R"TEXT(Produce Tamsu's standard meeting summary. Write the TL;DR as 1-3 tight sentences stating the outcome of the meeting, addressed to the meeting owner as "you". List action items each with an owner, and a due date when one was stated. List only decisions actually made (not proposals still in the air), open questions still unresolved at the end, and the key topics discussed. Be concrete — prefer names, dates, and numbers from the meeting over generalities. Do not infer people's emotions or infer sentiment. Leave a section empty rather than padding it.)TEXT";

// Its parts map onto sectioned_schema: the opening paragraph to exec_summary, each topic to a
// section with a heading, and the closing list to action_items.
constexpr std::string_view ZOOM = R"TEXT(Produce an executive summary as a short narrative paragraph (2-4 sentences). Then create one section per major topic or chapter of the meeting: each section has a concise heading and a narrative body of flowing prose, NOT bullet points. Prefer narrative over lists. End with a brief set of action items.)TEXT";

// Mixes prose chapters with a bulleted outline. Both fit into one list of sections because
// sectioned_schema gives each section its own bullets flag.
constexpr std::string_view OTTER = R"TEXT(Begin with a chapter summary: a narrative overview of the meeting, one flowing paragraph per major chapter in chronological order, covering what was discussed and what it concluded. After the chapter summary, produce an outline: one section per topic, each with a concise heading and supporting bullet points that capture the key details discussed. Use bullet points only in the outline, never in the chapter summary. End with action items.)TEXT";

// Not a full directive: it lists frameworks and signals to look for, while the layout of the
// answer, the bullet limits and the ban on action items come from COACHING.
constexpr std::string_view PROJECT_MANAGER = R"TEXT(Coach for Project Manager voice. Reference frameworks: clear status (RAG), explicit risk articulation, stakeholder alignment, action-item ownership, concise updates, closing loops. Strength signals: names specific risks/blockers with mitigations; assigns owners and dates explicitly; closes loops on prior commitments; drives decisions with concrete options; sets explicit expectations of what done looks like. Improvement signals: hedging without specificity; long context dumps without naming the decision needed; action items without an owner or by-when; skipped follow-ups; talking around a blocker without naming it.)TEXT";

// The strength and improvement signals feed the two sections of those names that COACHING asks
// for, so these words should stay the same in both texts.
constexpr std::string_view CONSULTANT = R"TEXT(Coach for Management Consultant voice. Reference frameworks: Pyramid Principle (recommendation-first), MECE structure, hypothesis-driven framing, executive presence, structured listening. Strength signals: leads with the recommendation then evidence; frames structure explicitly ("three considerations"); pushes back diplomatically with data; synthesizes a wandering conversation into named buckets; names the question before answering it. Improvement signals: burying the recommendation under context; overlapping or incomplete categories; stating opinions as facts without an anchor; talking past unstated concerns instead of surfacing them; filler that signals uncertainty when the speaker is decisive.)TEXT";

// The TEXT delimiter lets quotes and brackets stand unescaped; the literal ends just at a bracket
// followed by TEXT and a quote.
constexpr std::string_view TEAM_LEAD = R"TEXT(Coach for Team Lead voice. Reference frameworks: coaching questions, psychological safety, clear delegation, SBI (Situation-Behavior-Impact) feedback, recognition. Strength signals: asks open questions before prescribing ("What have you tried?"); acknowledges specific contributions by name; delegates with both an owner AND an outcome; gives feedback in SBI form; invites dissent before deciding. Improvement signals: jumping to solutions before understanding the problem; vague praise or criticism with no specifics; delegation without success criteria; cutting people off mid-thought; leaving disagreement unaddressed.)TEXT";

// The first view is copied into a string because two views cannot be joined with +. The blank line
// keeps the two paragraphs apart.
std::string coaching(std::string_view second) { return std::string(COACHING) + "\n\n" + std::string(second); }

// Fills the record by position, so the order here must follow the fields of records::Prompt. The
// last field is true for each preset in this list.
records::Prompt preset(std::string id, std::string name, PromptOutput output, std::string directive) {
    return {std::move(id), std::move(name), output, std::move(directive), true};
}

}  // namespace

// The ids are separate from the display names, so a name can be reworded while its id stays the
// same. The first entry alone uses the classic form; the others ask for headed sections and so use
// the sectioned one.
std::vector<records::Prompt> builtin_presets() {
    return {
        preset("builtin:tamsu", "Tamsu Summarizer", PromptOutput::classic, std::string(TAMSU)),
        preset("builtin:zoom", "Zoom-style Meeting Notes", PromptOutput::sectioned, std::string(ZOOM)),
        preset("builtin:otter", "Otter-style Meeting Notes", PromptOutput::sectioned, std::string(OTTER)),
        preset("builtin:pm", "Project Manager coaching", PromptOutput::sectioned, coaching(PROJECT_MANAGER)),
        preset("builtin:consultant", "Management Consultant coaching", PromptOutput::sectioned, coaching(CONSULTANT)),
        preset("builtin:teamlead", "Team Lead coaching", PromptOutput::sectioned, coaching(TEAM_LEAD)),
    };
}

}  // namespace summarize
