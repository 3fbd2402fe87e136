// The summary engine: reading a tool input, clipping, validating and rendering a record, the user
// and polish prompts, the input hash, the presets and system prompt, and a whole structured request
// over replies read from files.
#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <deque>
#include <iostream>

#include "jsonrec/jsonrec.hpp"
#include "shared/areas.hpp"
#include "summarize/engine.hpp"
#include "summarize/markdown.hpp"
#include "summarize/prompts.hpp"
#include "summarize/request.hpp"
#include "summary/summarize_chapters_cmd.hpp"
#include "syncsafe/syncsafe.hpp"

// An explicit specialization has to be declared before anything would instantiate the template for
// that type, so these records stand ahead of the functions that read them, and the attendee and
// tag records ahead of the inputs that contain them.
template <>
struct jsonrec::Record<summarize::PromptAttendee> {
    using T = summarize::PromptAttendee;
    static constexpr std::string_view name = "struct PromptAttendee";
    static constexpr auto fields = std::make_tuple(field("name", &T::name), field("role", &T::role));
};

template <>
struct jsonrec::Record<summarize::PromptTag> {
    using T = summarize::PromptTag;
    static constexpr std::string_view name = "struct PromptTag";
    static constexpr auto fields = std::make_tuple(field("name", &T::name), field("directive", &T::directive).with_default(),
                                                   field("vocabulary", &T::vocabulary).with_default());
};

template <>
struct jsonrec::Record<summarize::SummaryInputs> {
    using T = summarize::SummaryInputs;
    static constexpr std::string_view name = "struct SummaryInputs";
    static constexpr auto fields = std::make_tuple(
        field("session_id", &T::session_id).with_default(), field("attendees", &T::attendees).with_default(),
        field("notes", &T::notes).with_default(), field("transcript", &T::transcript).with_default(),
        field("tags", &T::tags).with_default(), field("style_directive", &T::style_directive).with_default(),
        field("title", &T::title), field("style_envelope", &T::style_envelope).with_default());
};

namespace {

using nlohmann::json;
using Out = nlohmann::ordered_json;  // records keep their declared order
using tamsu_dev::Args;
using tamsu_dev::fail;
using tamsu_dev::print;
namespace model = summarize::model;

constexpr std::string_view USAGE =
    "summarize read classic|sectioned (tool input on stdin) | finish classic|sectioned [--title T] (record on stdin) | "
    "user-prompt (inputs on stdin) | polish-prompt ([{label,text}] on stdin) | hash --provider P --model M (inputs on stdin) | "
    "presets | system-prompt | hms TEXT | run [--hint openai|anthropic] [--at SECONDS] --reply FILE... (inputs on stdin)";

// Writes the text without adding a newline, so a prompt can be compared byte for byte; a failed
// flush, such as on a full disk, becomes exit code 1.
int raw(std::string_view text) {
    std::cout << text;
    return std::cout.flush() ? 0 : 1;
}

std::expected<json, std::string> stdin_json() {
    // With exceptions turned off, bad input comes back as a discarded value, which the next line
    // turns into an error text.
    json value = json::parse(tamsu_dev::read_stdin(), nullptr, false);
    if (value.is_discarded()) return std::unexpected(std::string("standard input is not JSON"));
    return value;
}

std::expected<summarize::SummaryInputs, std::string> stdin_inputs() {
    return jsonrec::read_ipc_text<summarize::SummaryInputs>(tamsu_dev::read_stdin());
}

// Writes the record and parses it back, so that it can be nested in a larger object; the ordered
// type keeps the keys in the order the writer gave them.
template <class T>
Out as_json(const T& record) {
    return Out::parse(*jsonrec::write_compact(record));
}

Out sections_json(const model::SectionedSummary& s) {
    jsonrec::Writer w(false);
    jsonrec::write_value(w, s);
    return Out::parse(w.take());
}

// The record of a tool input of the given form, or the text of the Parse error it would give.
template <class Form>
std::expected<Form, std::string> read_form(const json& value, std::expected<Form, std::string> (*read)(const json&)) {
    // The reader's plain text is wrapped in a ChatError so that the message printed here has the
    // wording of a chat parse error, prefix included.
    auto record = read(value);
    if (!record) return std::unexpected(summarize::chat::ChatError::parse("tool input: " + record.error()).message());
    return record;
}

int read_cmd(const std::string& form) {
    auto value = stdin_json();
    if (!value) return fail(value.error());
    if (form == "classic") {
        auto r = read_form(*value, model::read_summary_structured);
        return r ? print(as_json(*r).dump()) : fail(r.error());
    }
    // summarize_cmd lets only "classic" and "sectioned" through, so whatever is not classic is
    // sectioned here.
    auto r = read_form(*value, model::read_sectioned_summary);
    return r ? print(sections_json(*r).dump()) : fail(r.error());
}

// Reads, clips, validates and renders in that order, so both the validation and the markdown see
// the clipped record. A validation message is part of the output and does not fail the command:
// the exit code stays 0, and "validation" is null when there is nothing to report.
int finish_cmd(const std::string& form, const Args& args) {
    auto value = stdin_json();
    if (!value) return fail(value.error());
    const auto* title_arg = tamsu_dev::option(args, "--title");
    const std::optional<std::string> title = title_arg ? std::optional<std::string>(*title_arg) : std::nullopt;
    auto validation = [](const std::optional<std::string>& m) { return m ? Out(*m) : Out(nullptr); };
    if (form == "classic") {
        auto r = read_form(*value, model::read_summary_structured);
        if (!r) return fail(r.error());
        model::clip_classic(*r);
        return print(Out{{"record", as_json(*r)}, {"validation", validation(model::validate_classic(*r))},
                          {"markdown", summarize::render_classic_markdown(*r, title)}}
                         .dump());
    }
    auto r = read_form(*value, model::read_sectioned_summary);
    if (!r) return fail(r.error());
    model::clip_sectioned(*r);
    return print(Out{{"record", sections_json(*r)}, {"validation", validation(model::validate_sectioned(*r))},
                      {"markdown", summarize::render_sectioned_markdown(*r, title)}}
                     .dump());
}

int polish_prompt_cmd() {
    auto value = stdin_json();
    if (!value) return fail(value.error());
    if (!value->is_array()) return fail("expected an array of {\"label\",\"text\"}");
    // Filled completely before the first segment is made: a later push_back could reallocate the
    // vector and leave the segments pointing at strings that have moved.
    std::vector<std::string> texts;  // owns what the segments borrow
    for (const auto& e : *value) {
        // The is_object test comes first because value() throws on anything else. A missing key
        // yields the null default, which then fails is_string like a value of the wrong type.
        if (!e.is_object() || !e.value("label", json()).is_string() || !e.value("text", json()).is_string())
            return fail("expected an array of {\"label\",\"text\"}");
        texts.push_back(e["label"].get<std::string>());
        texts.push_back(e["text"].get<std::string>());
    }
    std::vector<summarize::PolishSegment> segments;
    // Labels sit at even indexes and their texts right after them, so two input elements give four
    // strings and the segments (0, 1) and (2, 3).
    for (size_t i = 0; i < texts.size(); i += 2) segments.push_back({texts[i], texts[i + 1]});
    return raw(summarize::build_polish_prompt(segments));
}

// Answers each call with the next file: its bytes are the model's reply text, read as one JSON
// document as the OpenAI-compatible reader does. Calls past the last file fail.
class FileReplies final : public summarize::chat::ChatBackend {
public:
    explicit FileReplies(std::vector<std::string> files) : files_(files.begin(), files.end()) {}

    // The interface makes this method const, so the queue and the log it changes are mutable.
    // There is no lock around them, so calls must not overlap.
    std::expected<json, summarize::chat::ChatError> send(std::string_view, std::string_view user, std::string_view tool_name,
                                                         const json& schema) const override {
        // Logged before a reply is looked for, so a call that fails is among the requests too.
        requests_.push_back({{"tool", std::string(tool_name)}, {"user", std::string(user)}, {"schema", Out::parse(schema.dump())}});
        if (files_.empty()) return std::unexpected(summarize::chat::ChatError::http("no reply file left"));
        auto bytes = syncsafe::read(files_.front());
        // Removed before the read is checked: a file that cannot be read is used up, and the next
        // call moves on to the one after it.
        files_.pop_front();
        if (!bytes) return std::unexpected(summarize::chat::ChatError::http(bytes.error().message()));
        // The file's bytes become the message content of a minimal chat completion, so they go
        // through the same reader as a real reply. Bytes that are not UTF-8 are replaced in the
        // dump, which would throw on them otherwise.
        const json body = {{"choices", json::array({{{"message", {{"content", *bytes}}}}})}};
        return summarize::chat::read_openai_reply(body.dump(-1, ' ', false, json::error_handler_t::replace));
    }
    Out requests() const { return requests_; }

private:
    mutable std::deque<std::string> files_;
    mutable Out requests_ = Out::array();
};

int run_cmd(const Args& args) {
    std::vector<std::string> files;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] != "--reply") continue;
        // One --reply takes every argument up to the next one that starts with "--", and a
        // repeated --reply adds to the list: "--reply a b --at 5 --reply c" gives a, b, c. A file
        // whose name starts with "--" cannot be given this way.
        for (size_t j = i + 1; j < args.size() && !args[j].starts_with("--"); ++j) files.push_back(args[j]);
    }
    if (files.empty()) return fail(USAGE);
    const auto* hint = tamsu_dev::option(args, "--hint");
    if (hint && *hint != "openai" && *hint != "anthropic") return fail("--hint must be openai or anthropic");
    const bool anthropic = hint && *hint == "anthropic";
    // The current time is the default, which makes the output vary between runs; --at fixes it.
    std::uint64_t at = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    if (const auto* given = tamsu_dev::option(args, "--at")) {
        // The whole argument has to be an unsigned number, so "12s" and "-1" are both refused.
        if (!tamsu_dev::parse_number(*given, at)) return fail("--at must be a number of seconds");
    }
    // Standard input is read after the options are checked, so a wrong option fails without
    // waiting for input.
    auto inputs = stdin_inputs();
    if (!inputs) return fail(inputs.error());
    FileReplies backend(std::move(files));
    // The hint chooses the provider name and the instruction together. The replies are still read
    // in the OpenAI form for both, because FileReplies knows no other.
    auto summary = summarize::summarize_structured(backend, anthropic ? "anthropic" : "openai", "scripted", *inputs, at,
                                                   anthropic ? summarize::ANTHROPIC_INSTRUCTION : summarize::OPENAI_INSTRUCTION);
    if (!summary) return fail(summary.error().message());
    return print(Out{{"summary", as_json(*summary)}, {"requests", backend.requests()}}.dump(-1, ' ', false, Out::error_handler_t::replace));
}

// Options that take a value are named here so that their values are not mistaken for positionals.
// An operation matches only with its exact number of positionals, except "run"; anything else ends
// in the usage text.
int summarize_cmd(const Args& args) {
    const auto pos = tamsu_dev::positionals(args, {"--title", "--provider", "--model", "--hint", "--at", "--reply"});
    if (pos.empty()) return fail(USAGE);
    // Asked first; it returns nothing for operations that are not its own, and the tests below
    // then go on.
    if (auto handled = tamsu_dev::summarize_chapters_cmd(pos, args)) return *handled;
    const std::string& op = pos[0];
    const bool form_given = pos.size() == 2 && (pos[1] == "classic" || pos[1] == "sectioned");
    if (op == "read" && form_given) return read_cmd(pos[1]);
    if (op == "finish" && form_given) return finish_cmd(pos[1], args);
    if (op == "user-prompt" && pos.size() == 1) {
        auto inputs = stdin_inputs();
        return inputs ? raw(summarize::build_summary_user_prompt(*inputs)) : fail(inputs.error());
    }
    if (op == "polish-prompt" && pos.size() == 1) return polish_prompt_cmd();
    if (op == "hash" && pos.size() == 1) {
        const auto* provider = tamsu_dev::option(args, "--provider");
        const auto* model_name = tamsu_dev::option(args, "--model");
        if (!provider || !model_name) return fail(USAGE);
        auto inputs = stdin_inputs();
        if (!inputs) return fail(inputs.error());
        // Going through json prints the hash as a JSON value, not as bare text.
        return print(json(summarize::compute_source_inputs_hash(*inputs, *provider, *model_name)).dump());
    }
    if (op == "presets" && pos.size() == 1) {
        Out out = Out::array();
        for (const auto& p : summarize::builtin_presets()) out.push_back(as_json(p));
        return print(out.dump());
    }
    if (op == "system-prompt" && pos.size() == 1) return raw(summarize::SUMMARY_SYSTEM_PROMPT);
    if (op == "hms" && pos.size() == 2) return print(std::to_string(model::hms_to_seconds(pos[1])));
    // The number of positionals is not checked, since the second and later files after one --reply
    // can count as positionals.
    if (op == "run") return run_cmd(args);
    return fail(USAGE);
}

}  // namespace

void tamsu_dev::register_summarize(Registry& r) {
    r.add("summarize", std::string(USAGE) + tamsu_dev::SUMMARIZE_CHAPTERS_USAGE, summarize_cmd);
}
