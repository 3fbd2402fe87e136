// `mcp serve`: the MCP server over a profile as the program runs it, driven by lines of standard input.
#include <iostream>
#include <sstream>
#include <thread>

#include "app_core/commands/mcp/mcp.hpp"
#include "app_core/commands/vault/commands.hpp"
#include "logging/log.hpp"
#include "mcp/mcp_serve.hpp"
#include "shared/program_state.hpp"
#include "shared/stop_signals.hpp"
#include "shared/vault_access.hpp"
#include "tamsu_app/mcp_server.hpp"
#include "tamsu_app/program_wiring.hpp"
#include "tamsu_app/startup.hpp"

namespace tamsu_dev {
namespace {

namespace cmd = app_core::commands::mcp;

// Sets up the program over one profile, then splits the work between two threads: a detached
// reader runs each input line as a command while the main thread waits for a stop request. Answers
// go to standard output, errors and log lines to standard error. The setup order counts: the state
// is filled before the program is wired, and the vault is opened, unless it is to stay locked,
// before the server is reconciled.
void status_line(const cmd::Result<records::McpStatus>& status) {
    if (status) std::cout << status->serialize() << std::endl;
    else std::cerr << status.error().message() << std::endl;
}

// One line of the script; false for a line that is not one of the verbs.
bool run_line(const std::string& line, const app_core::mcp::server::McpApp& mcp) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    // A blank line counts as handled, so it is not reported as unknown.
    if (verb.empty()) return true;
    if (verb == "apply") {
        status_line(cmd::mcp_apply(mcp));
    } else if (verb == "status") {
        status_line(cmd::mcp_status(mcp));
    } else if (verb == "regenerate-token") {
        status_line(cmd::mcp_regenerate_token(mcp));
    } else if (verb == "port-available") {
        std::string text;
        words >> text;
        std::uint16_t port = 0;
        // A bad argument prints its own message and still returns true, because the verb was
        // known; false would add an "unknown line" message.
        if (!parse_number(text, port)) {
            std::cerr << "port-available: not a port: " << text << std::endl;
            return true;
        }
        std::cout << (cmd::mcp_port_available(mcp, port) ? "true" : "false") << std::endl;
    } else if (verb == "lock") {
        app_core::commands::lifecycle::lock_vault(*mcp.vault);
        // The operation has no value to show, so null tells the script that it has finished.
        std::cout << "null" << std::endl;
    } else if (verb == "unlock") {
        // The passphrase comes from the environment and not from the script line. An unset
        // variable is passed on as empty text, and the vault command decides the answer.
        const auto pass = environment_secret("TAMSU_VAULT_PASSPHRASE");
        auto answer = app_core::commands::vault::run_vault_command("unlock_vault", *mcp.app, *mcp.vault,
                                                                   nlohmann::json{{"passphrase", pass ? std::string(pass->view()) : ""}});
        // The error is itself JSON: its message field is printed, or the whole object when that
        // field is absent.
        if (answer) std::cout << answer->dump() << std::endl;
        else std::cerr << answer.error().value("message", answer.error().dump()) << std::endl;
    } else if (verb == "sleep") {
        std::string text;
        words >> text;
        double seconds = 0;
        // Written as a negated comparison so that NaN is refused too; seconds < 0 would let it
        // through. The sleep holds up only the reader thread, so a stop signal still works.
        if (!parse_number(text, seconds) || !(seconds >= 0)) {
            std::cerr << "sleep: not a number of seconds: " << text << std::endl;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        std::cout << "null" << std::endl;
    } else {
        return false;
    }
    return true;
}

}  // namespace

int mcp_serve_cmd(const Args& args) {
    const std::string* profile = option(args, "--profile");
    if (!profile) return fail("usage: mcp serve --profile DIR [--locked] [--wait]");
    if (!std::filesystem::is_directory(*profile)) return fail("profile folder not found: " + *profile);
    if (!catch_stop_signals()) return fail("mcp serve: pipe failed");
    tamsu_app::startup::raise_open_file_limit();
    logging::set_max_level(logging::Level::Info);
    // Logs go to standard error so that standard output holds only answers.
    logging::set_sink([](logging::Level l, std::string_view target, std::string_view message) {
        std::cerr << logging::level_name(l) << " " << target << " " << message << std::endl;
    });

    const auto machine_id = machine_id_option(args);
    tamsu_app::AppHandle app;
    if (auto failed = manage_program_state(app, program_state(*profile, args), args)) return fail(*failed);
    tamsu_app::wire_program(app, {.mcp = true});
    auto mcp = tamsu_app::mcp_app(app);
    if (!mcp) return fail("mcp serve: the application's state is incomplete");
    // With --locked the vault stays locked for a later `unlock`, even with a passphrase at hand.
    if (!has_flag(args, "--locked"))
        if (auto failed = open_vault_from_environment(*mcp->app, *mcp->vault)) return *failed;
    // A server that fails to start does not end the command: the error is printed, the status
    // follows, and the script can still send apply.
    if (auto started = app_core::mcp::server::reconcile_mcp_server(*mcp); !started) std::cerr << started.error().message() << std::endl;
    status_line(cmd::mcp_status(*mcp));

    // Lines are read on a thread of their own so a signal ends the process while it waits for input.
    std::thread reader([&] {
        std::string line;
        while (std::getline(std::cin, line))
            if (!run_line(line, *mcp)) std::cerr << "unknown line: " << line << std::endl;
        // With --wait the end of input stops only this thread, and the process runs on until a
        // signal.
        if (!has_flag(args, "--wait")) request_stop();
    });
    // Detached and not joined, since getline can block for ever on an open input.
    reader.detach();
    wait_for_stop();
    // _Exit neither flushes streams nor runs destructors, hence the flush. Returning instead would
    // destroy app and mcp while the reader may still be using them.
    std::cout.flush();
    // The listener ends with the process.
    std::_Exit(0);
}

}  // namespace tamsu_dev
