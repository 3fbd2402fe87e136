// Question answering over a profile's library: the retrieval alone (as the MCP meeting search
// answers it), the user message and system prompt, and a whole question with its streamed answer.
#include <nlohmann/json.hpp>

#include <iostream>

#include "app_core/commands/qa/index_worker.hpp"
#include "app_core/commands/qa/qa.hpp"
#include "jsonrec/jsonrec.hpp"
#include "shared/areas.hpp"
#include "shared/vault_access.hpp"

namespace tamsu_dev {
namespace {

namespace qa = app_core::commands::qa;
namespace lc = app_core::commands::lifecycle;
using Json = nlohmann::json;

// Used twice: as the command's entry in the general usage list and, with the program name put
// before it, as the error text of qa_cmd.
constexpr const char* USAGE =
    "qa retrieve QUERY --profile DIR [--top-k N] | prompt ({\"question\",\"citations\"} on stdin) | system-prompt"
    " | ask QUERY --profile DIR [--provider KIND] | warm --profile DIR";

// Each piece as the interface's channel would receive it, printed the moment it arrives.
struct PrintingChannel : app_core::commands::llm_stream::TokenChannel {
    // The piece is already JSON and is inserted without further quoting: a payload of "Hi" prints
    // {"event":"onToken","payload":"Hi"}. std::endl flushes, which makes the piece visible at
    // once. The constant true tells the sender to go on.
    bool send(std::string_view json_string) override {
        std::cout << "{\"event\":\"onToken\",\"payload\":" << json_string << "}" << std::endl;
        return true;
    }
};

int retrieve(const std::string& query, const Args& args) {
    // The default holds when --top-k is absent. A given value must fit 32 unsigned bits; 0 is
    // accepted and passed on as it is.
    std::uint32_t top_k = qa::QA_TOP_K;
    if (const auto* text = option(args, "--top-k"); text && !parse_number(*text, top_k))
        return fail("--top-k must be a whole number from 0 to 4294967295");
    std::string error;
    // profile_dir returns no value on failure and leaves the reason in error.
    const auto profile = profile_dir(args, error);
    if (!profile) return fail(error);
    const app_core::state::AppState app(*profile);
    auto result = qa::retrieve_excerpts(app, query, top_k);
    if (!result) return fail(result.error().message());
    return print(qa::write_retrieval_result(*result));
}

int prompt() {
    const auto input = Json::parse(read_stdin(), nullptr, false);
    // The order matters: value() throws on anything but an object, and malformed input, being a
    // discarded value, stops at the first test. A missing key yields null, which is neither a
    // string nor an array. After this check both keys exist, which the const operator[] below
    // relies on.
    if (!input.is_object() || !input.value("question", Json()).is_string() || !input.value("citations", Json()).is_array())
        return fail(R"(standard input must be {"question": text, "citations": [Citation, ...]})");
    auto citations = jsonrec::read_ipc<std::vector<qa::Citation>>(input["citations"]);
    if (!citations) return fail(citations.error());
    return print(app_core::commands::llm_stream::json_string(qa::build_qa_prompt(input["question"].get<std::string>(), *citations)));
}

// The provider is read before the profile and the vault are touched, so a wrong id fails early.
// Without --provider the request carries none, and the choice is left to ask_stream.
int ask(const std::string& query, const Args& args) {
    qa::QaAskRequest req{query, std::nullopt};
    if (const auto* id = option(args, "--provider")) {
        // Read as the command reads its request, so an unknown id fails the same way.
        auto read = jsonrec::read_ipc<records::ProviderKind>(Json(*id));
        if (!read) return fail(read.error());
        req.provider = *read;
    }
    std::string error;
    const auto profile = profile_dir(args, error);
    if (!profile) return fail(error);
    lc::AppState app(*profile);
    lc::VaultState vault;
    // A returned value is the exit code of a failed opening and is passed on unchanged; an empty
    // one means that the command can go on.
    if (auto failed = open_vault_from_environment(app, vault)) return *failed;
    PrintingChannel channel;
    // The pieces are printed during this call and the whole answer follows as the last line. If
    // the call fails midway, the pieces already printed stay on standard output, and the error
    // goes to standard error with exit code 1.
    auto answer = qa::ask_stream(app, vault, req, channel);
    if (!answer) return fail(answer.error().message());
    return print(qa::write_qa_answer(*answer));
}

// The background indexer's start-up pass over the profile, waited for: {"built","current","failed"}.
int warm(const Args& args) {
    std::string error;
    const auto profile = profile_dir(args, error);
    if (!profile) return fail(error);
    // The command waits for this worker in the foreground, so the low priority is turned off.
    qa::IndexWorker worker(*profile, qa::IndexWorker::Options{.lowest_priority = false});
    worker.request_all();
    // The counts are read after this wait; read earlier, they could miss sessions still in work.
    worker.wait_idle();
    const auto counts = worker.counts();
    return print(Json{{"built", counts.built}, {"current", counts.current}, {"failed", counts.failed}}.dump());
}

int qa_cmd(const Args& args) {
    // The options with a value are listed for all the verbs together, so their values never count
    // towards the sizes checked below.
    const auto pos = positionals(args, {"--profile", "--top-k", "--provider"});
    const std::string verb = pos.empty() ? "" : pos[0];
    if (verb == "system-prompt" && pos.size() == 1) return print(app_core::commands::llm_stream::json_string(qa::QA_SYSTEM_PROMPT));
    if (verb == "prompt" && pos.size() == 1) return prompt();
    if (verb == "retrieve" && pos.size() == 2) return retrieve(pos[1], args);
    if (verb == "ask" && pos.size() == 2) return ask(pos[1], args);
    if (verb == "warm" && pos.size() == 1) return warm(args);
    return fail(std::string("usage: tamsu-dev ") + USAGE);
}

}  // namespace
}  // namespace tamsu_dev

void tamsu_dev::register_qa(Registry& r) {
    r.add("qa", USAGE, qa_cmd);
}
