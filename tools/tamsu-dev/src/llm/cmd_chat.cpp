// `chat prepare`: what one in-meeting chat turn would send, prepared from a profile and a request on
// standard input; nothing is sent or written.
#include <nlohmann/json.hpp>

#include "app_core/commands/llm_text/live_chat.hpp"
#include "jsonrec/jsonrec.hpp"
#include "shared/areas.hpp"
#include "shared/vault_access.hpp"

namespace tamsu_dev {
namespace {

namespace lt = app_core::commands::llm_text;
using Out = nlohmann::ordered_json;

constexpr const char* USAGE = "chat prepare --profile DIR  (a LiveChatSendRequest on stdin; prints what the turn would send)";

int chat_cmd(const Args& args) {
    // The option values are kept out of the positionals, so "prepare" must be the only word left.
    const auto pos = positionals(args, {"--profile", "--machine-id-file"});
    if (pos.size() != 1 || pos[0] != "prepare") return fail(std::string("usage: ") + USAGE);
    std::string error;
    const auto profile = profile_dir(args, error);
    if (!profile) return fail(error);
    const auto machine_id = machine_id_option(args);
    app_core::state::AppState app(*profile);
    app_core::state::VaultState vault;
    Secrets secrets;
    // Must come before secrets.rest(): the vault opening draws on the same `secrets` object, and
    // what remains is read as the request. A filled result is the exit code of a failure.
    if (auto failed = open_vault(app, vault, secrets)) return *failed;
    auto req = jsonrec::read_ipc_text<lt::LiveChatSendRequest>(secrets.rest());
    if (!req) return fail(req.error());
    // Returns the prepared turn, whose parts are printed below.
    auto turn = lt::live_chat_send(app, vault, *req);
    if (!turn) return fail(turn.error().message());
    Out messages = Out::array();
    for (const auto& m : turn->messages) messages.push_back(Out{{"role", m.role}, {"content", m.content}});
    // The chat is serialized and parsed back so that it nests as an object, not as an escaped
    // string. The `replace` handler swaps invalid UTF-8 for a replacement character, where the
    // default would throw.
    return print(Out{{"system_prompt", turn->system_prompt}, {"messages", messages}, {"chat", Out::parse(*turn->chat.serialize_app())}}
                     .dump(-1, ' ', false, Out::error_handler_t::replace));
}

}  // namespace
}  // namespace tamsu_dev

void tamsu_dev::register_chat(Registry& r) {
    r.add("chat", USAGE, chat_cmd);
}
