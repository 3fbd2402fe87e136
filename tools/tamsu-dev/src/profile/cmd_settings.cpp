// Settings subcommands: load (and reconcile) or save a profile's settings.json and this machine's
// settings; a fresh MCP token. Log lines of the store go to standard error.
#include <iostream>

#include "app_core/machine_settings.hpp"
#include "app_core/mcp_token.hpp"
#include "app_core/paths.hpp"
#include "app_core/settings.hpp"
#include "app_core/state.hpp"
#include "jsonrec/jsonrec.hpp"
#include "logging/log.hpp"
#include "shared/areas.hpp"

namespace tamsu_dev {
namespace {

namespace settings = app_core::settings;

constexpr std::string_view USAGE =
    "usage: settings load|save|machine|machine-save [--profile DIR] [--machine NAME] [--ipc]";

// Sending the store's messages to standard error leaves standard output with the JSON answer
// alone, so it can be piped. Debug and Trace messages fall below the Info limit.
void log_to_stderr() {
    logging::set_max_level(logging::Level::Info);
    logging::set_sink([](logging::Level l, std::string_view target, std::string_view message) {
        std::cerr << logging::level_name(l) << " " << target << " " << message << "\n";
    });
}

// An explicit --profile bypasses the usual choice of profile, so only the path without it can fail
// here. The folder itself is not checked at this point.
std::expected<std::filesystem::path, std::string> settings_json(const Args& args) {
    if (const auto* dir = option(args, "--profile")) return app_core::paths::settings_path(*dir);
    auto choice = app_core::paths::choose_profile_dir();
    if (!choice) return std::unexpected(choice.error());
    return app_core::paths::settings_path(choice->dir);
}

// A record on standard input: the file form, or with --ipc the command surface's form.
template <class T>
std::expected<T, std::string> record_from_stdin(const Args& args) {
    // Standard input is read to its end before the form is chosen, so an interactive caller has to
    // close it. A parse error comes back as text for the caller to print.
    std::string text = read_stdin();
    if (!has_flag(args, "--ipc")) return jsonrec::read_bytes<T>(text);
    return jsonrec::read_ipc_text<T>(text);
}

int settings_cmd(const Args& args) {
    const auto pos = positionals(args, {"--profile", "--machine"});
    if (pos.size() != 1) return fail(USAGE);
    auto path = settings_json(args);
    if (!path) return fail(path.error());
    // The sink has to be in place before the first load or save, or the messages of those calls
    // would miss it.
    log_to_stderr();
    // --machine replaces only the name; whatever else the scope holds still describes the machine
    // the command runs on.
    settings::MachineScope machine = settings::this_machine();
    if (const auto* name = option(args, "--machine")) machine.name = *name;
    const std::string& op = pos[0];

    // Loading has no error branch here: load_settings hands back a record directly, and that is
    // what gets printed.
    if (op == "load") return print(settings::load_settings(*path).serialize_app());
    if (op == "save") {
        auto record = record_from_stdin<records::Settings>(args);
        // Input that does not parse returns here, before save_settings is called with the
        // profile's file.
        if (!record) return fail(record.error());
        auto saved = settings::save_settings(*record, *path);
        return saved ? print("null") : fail(saved.error().message());
    }
    if (op == "machine")
        return print(records::MachineSettingsAnswer{machine.name, settings::load_machine_settings(*path, machine)}.serialize());
    if (op == "machine-save") {
        auto record = record_from_stdin<records::MachineSettings>(args);
        if (!record) return fail(record.error());
        auto saved = settings::save_machine_settings(*record, *path, machine);
        if (!saved) return fail("save settings: " + saved.error().message());
        // The answer is built from the record object used for the save and is not read again from
        // the file. The move has to stay after the save, which still needs the record.
        return print(records::MachineSettingsAnswer{machine.name, std::move(*record)}.serialize());
    }
    return fail(USAGE);
}

// The token is printed as bare text without JSON quotes, so a script can use the line directly.
int mcp_token_cmd(const Args&) {
    auto token = app_core::state::generate_mcp_token();
    return token ? print(*token) : fail(token.error());
}

}  // namespace
}  // namespace tamsu_dev

void tamsu_dev::register_settings(Registry& r) {
    r.add("settings",
        "settings load|save|machine|machine-save [--profile DIR] [--machine NAME] [--ipc]  "
        "(settings.json and this machine's settings; save reads the record on standard input)",
        settings_cmd);
    r.add("mcp-token", "mcp-token  (a freshly generated MCP access token)", mcp_token_cmd);
}
