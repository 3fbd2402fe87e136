// MCP subcommands: `mcp rpc` runs one JSON-RPC request body from standard input through the
// server's JSON-RPC layer with the profile's tools, the vault opened as `vault` opens it.
#include <memory>

#include "app_core/mcp/protocol.hpp"
#include "app_core/mcp/tools.hpp"
#include "app_core/vault_lifecycle.hpp"
#include "mcp/mcp_serve.hpp"
#include "shared/areas.hpp"
#include "shared/event_lines.hpp"
#include "shared/vault_access.hpp"

namespace tamsu_dev {
namespace {

namespace lc = app_core::commands::lifecycle;
namespace mcp = app_core::mcp;

constexpr const char* USAGE = "mcp rpc [--profile DIR] [--machine-id-file PATH] [--locked] [--events] | mcp serve --profile DIR [--locked] [--wait]";

// Prints the answer as one compact line, nothing for a notification; events sent meanwhile come first.
int rpc_cmd(const Args& args) {
    std::string error;
    const auto profile = profile_dir(args, error);
    if (!profile) return fail(error);
    const auto machine_id = machine_id_option(args);
    auto app = std::make_shared<lc::AppState>(*profile);
    auto vault = std::make_shared<lc::VaultState>();
    if (!has_flag(args, "--locked")) {
        if (auto failed = open_vault_from_environment(*app, *vault)) return *failed;
        if (!vault->is_unlocked()) return fail("vault is locked; give its passphrase in TAMSU_VAULT_PASSPHRASE (or use --locked)");
    }
    app_core::events::EventBus bus;
    if (has_flag(args, "--events")) bus.set_page_sink(std::make_shared<PrintingSink>());
    auto host = mcp::tools::make_app_tool_host({app, vault, &bus, nullptr});
    const auto answer = mcp::protocol::handle_rpc(*host, read_stdin());
    return answer ? print(mcp::protocol::write_answer(*answer)) : 0;
}

int mcp_cmd(const Args& args) {
    const auto pos = positionals(args, {"--profile", "--machine-id-file"});
    if (pos.size() == 1 && pos[0] == "rpc") return rpc_cmd(args);
    if (pos.size() == 1 && pos[0] == "serve") return mcp_serve_cmd(args);
    return fail(std::string("usage: ") + USAGE);
}

}  // namespace
}  // namespace tamsu_dev

void tamsu_dev::register_mcp(Registry& r) {
    r.add("mcp", std::string(USAGE) + "  (one MCP JSON-RPC request body on standard input; or the MCP server driven by lines of standard input)", mcp_cmd);
}
