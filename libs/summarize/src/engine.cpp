/*
 * Turns a session's inputs into a finished summary record in either the classic or the sectioned
 * form. The chosen form supplies its request, clip, validate and schema, and accepted_result
 * drives them until a reply passes or the extra requests are used up. Both branches end in a
 * SummaryStructured plus Markdown, so hashing and assembly are shared.
 */
#include "summarize/engine.hpp"

#include <string>

#include "summarize/markdown.hpp"
#include "summarize/prompts.hpp"
#include "summarize/request.hpp"

namespace summarize {
namespace {

using chat::ChatError;

// One output form's request, clip and validation.
template <class Result>
struct Form {
    // Takes the backend, user prompt, tool name and schema. An error of kind Parse from here is
    // what sets off the schema re-prompt.
    std::expected<Result, ChatError> (*request)(const chat::ChatBackend&, std::string_view, std::string_view, const nlohmann::json&);
    // Runs before validate, so that a reply which is merely too long can be shortened instead of
    // costing another request.
    void (*clip)(Result&);
    // Returns nothing when the result is accepted. Otherwise the text is quoted to the model in
    // the reminder, or ends up in the final Validation error.
    std::optional<std::string> (*validate)(const Result&);
    nlohmann::json schema;
};

// Makes one to three requests. The longest path is a reply that does not parse, a re-prompt that
// parses but fails validation, and a reminder. Each repeat is sent as a longer user message, not
// as a conversation, so the model does not see its earlier answer.
template <class Result>
std::expected<Result, ChatError> accepted_result(const chat::ChatBackend& backend, const Form<Result>& form, const std::string& user,
                                                 std::string_view instruction) {
    auto result = form.request(backend, user, SUMMARY_TOOL, form.schema);
    if (!result) {
        // Other kinds, such as transport or status errors, are returned at once, since rewording
        // the prompt would not cure them.
        if (result.error().kind != ChatError::Kind::Parse) return result;
        const std::string again =
            user + "\n\n[Your previous response did not fit the schema (" + result.error().text + "). " + std::string(instruction) + "]";
        result = form.request(backend, again, SUMMARY_TOOL, form.schema);
        // A second failure ends the attempt whatever its kind, so there is one schema re-prompt at
        // most.
        if (!result) return result;
    }
    form.clip(*result);
    const auto problem = form.validate(*result);
    if (!problem) return result;

    // The size reminder extends the first message, never the schema re-prompt.
    const std::string reminder =
        user + "\n\n[Reminder: output MUST satisfy the schema and size limits. Previous attempt failed: " + *problem + "]";
    result = form.request(backend, reminder, SUMMARY_TOOL, form.schema);
    // A reply that does not parse at this point is final and is not re-prompted.
    if (!result) return result;
    form.clip(*result);
    if (auto still = form.validate(*result)) return std::unexpected(ChatError::validation(std::move(*still)));
    return result;
}

}  // namespace

// The user prompt is built once and reused for the repeats. An error from accepted_result leaves
// before anything is rendered or hashed, so no partial record is returned.
std::expected<records::SessionSummary, ChatError> summarize_structured(const chat::ChatBackend& backend, std::string_view provider,
                                                                       std::string_view model, const SummaryInputs& inputs,
                                                                       std::uint64_t generated_at_unix_seconds, std::string_view instruction) {
    const std::string user = build_summary_user_prompt(inputs);
    model::SummaryStructured structured;
    std::string markdown;
    if (inputs.style_envelope == records::PromptOutput::classic) {
        const Form<model::SummaryStructured> form{request_classic, model::clip_classic, model::validate_classic, classic_schema()};
        auto result = accepted_result(backend, form, user, instruction);
        if (!result) return std::unexpected(std::move(result.error()));
        // Rendering must come before the move below, which empties the result. The sectioned
        // branch depends on the same order.
        markdown = render_classic_markdown(*result, inputs.title);
        structured = std::move(*result);
    } else {
        const Form<model::SectionedSummary> form{request_sectioned, model::clip_sectioned, model::validate_sectioned, sectioned_schema()};
        auto result = accepted_result(backend, form, user, instruction);
        if (!result) return std::unexpected(std::move(result.error()));
        markdown = render_sectioned_markdown(*result, inputs.title);
        // The sections live only in the Markdown.
        structured.tldr = std::move(result->exec_summary);
        // Decisions, open questions and key topics are not filled in this form.
        structured.action_items = std::move(result->action_items);
    }
    // Covers the inputs and the names of provider and model, not the reply, so two runs over the
    // same inputs give the same hash.
    const std::string hash = compute_source_inputs_hash(inputs, provider, model);
    return assemble_session_summary(inputs.session_id, provider, model, static_cast<std::int64_t>(generated_at_unix_seconds), hash,
                                    structured, markdown);
}

}  // namespace summarize
