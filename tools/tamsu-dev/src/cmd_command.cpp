// The command runner: runs named commands of the command surface against a profile, unlocked the
// way `vault` unlocks it. `command` runs one; `commands` runs "NAME JSON" and "sleep S" lines from
// standard input in one process, so background work started by one command is seen by the next.
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <thread>

#include "app_core/commands/registry.hpp"
#include "app_core/machine_passphrase.hpp"
#include "app_core/migrations.hpp"
#include "platform_linux/pulse_backend.hpp"
#include "registry.hpp"
#include "syncsafe/syncsafe.hpp"
#include "vault_access.hpp"

namespace tamsu_dev {
namespace {

namespace cmds = app_core::commands;
using nlohmann::json;

constexpr const char* OPTIONS = "[--profile DIR] [--machine-id-file PATH] [--server S] [--recording] [--events] [--out FILE]";

// Writes the high half of each byte first, so 0xAF becomes "af" and the 32-byte digest becomes 64
// characters.
std::string hex_sha256(const std::vector<std::uint8_t>& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
    std::string out;
    static constexpr char digits[] = "0123456789abcdef";
    for (unsigned i = 0; i < len; ++i) {
        out += digits[md[i] >> 4];
        out += digits[md[i] & 15];
    }
    return out;
}

// Takes the plain text from an error that is a string or an object with a string message; any
// other shape is shown as its JSON.
std::string error_text(const json& error) {
    if (error.is_string()) return error.get<std::string>();
    if (error.is_object() && error.contains("message") && error["message"].is_string()) return error["message"].get<std::string>();
    return error.dump();
}

// Prints every bus event as one JSON line, in emission order.
class PrintingSink : public app_core::events::PageSink {
public:
    app_core::events::Delivery deliver(std::string_view event, std::string_view payload) override {
        // Keeps lines whole and in order when commands and background work emit from different
        // threads.
        std::lock_guard lock(mutex_);
        json line{{"event", std::string(event)}, {"payload", json::parse(payload, nullptr, false)}};
        // A payload that is not JSON is printed as a string, so the line itself stays valid JSON.
        if (line["payload"].is_discarded()) line["payload"] = std::string(payload);
        std::fputs((line.dump() + "\n").c_str(), stdout);
        // Standard output is buffered when it goes to a pipe; flushing lets a reader see the event
        // while the command is still running.
        std::fflush(stdout);
        return {};
    }

private:
    std::mutex mutex_;
};


// Runs one command and returns its exit status. A JSON answer is printed as it is, in its own key
// order. A binary answer is printed as size and hash only, and its bytes are written out just when
// out_file is set. With `commands` that path is the same for every line.
int run_one(cmds::Context& ctx, const std::string& name, const std::string& args_text, const std::string* out_file) {
    json args = json::parse(args_text, nullptr, false);
    if (args.is_discarded()) return fail("arguments are not JSON: " + args_text);
    auto answer = cmds::run_command(name, ctx, args);
    if (!answer) return fail(error_text(answer.error()));
    if (const auto* value = std::get_if<nlohmann::ordered_json>(&*answer)) return print(value->dump());
    const auto& bytes = std::get<cmds::Binary>(*answer).bytes;
    if (out_file) {
        // Written before the summary is printed, so a size and hash on the output mean that the
        // write succeeded.
        auto written = syncsafe::write(*out_file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        if (!written) return fail(written.error().message());
    }
    return print(json{{"size", bytes.size()}, {"sha256", hex_sha256(bytes)}}.dump());
}

int runner(const Args& args, bool many) {
    const auto pos = positionals(args, {"--profile", "--machine-id-file", "--server", "--out"});
    // `commands` takes its work from standard input and allows no positionals; `command` needs
    // exactly a name and its JSON.
    if (many ? !pos.empty() : pos.size() != 2)
        return fail(many ? std::string("usage: commands ") + OPTIONS : std::string("usage: command NAME JSON ") + OPTIONS);

    std::string error;
    const auto profile = profile_dir(args, error);
    if (!profile) return fail(error);
    app_core::state::AppState app(*profile);
    const auto machine_id = machine_id_option(args);

    app_core::events::EventBus bus;
    if (has_flag(args, "--events")) bus.set_page_sink(std::make_shared<PrintingSink>());
    const bool pretend_recording = has_flag(args, "--recording");
    auto audio = audio_with_migration_hooks(args);
    app_core::state::VaultState vault;
    Secrets secrets;
    if (auto failed = open_vault(app, vault, secrets, false)) return *failed;
    // The last member answers whether a recording is running. It is fixed by --recording for the
    // whole run, so commands that depend on it can be tried without capturing sound.
    cmds::Context ctx{app, vault, bus, audio, [pretend_recording] { return pretend_recording; }};
    const std::string* out_file = option(args, "--out");

    if (!many) return run_one(ctx, pos[0], pos[1], out_file);
    // open_vault had the same Secrets object first, so these lines are what is left of the input
    // after it. Reading them before the vault is opened would break that order.
    std::istringstream lines(secrets.rest());
    std::string line;
    int status = 0;
    while (std::getline(lines, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::istringstream words(line);
        std::string name;
        words >> name;
        std::string rest;
        // The rest of the line keeps its leading space, which the JSON parser and std::stod both
        // skip. Spaces inside the JSON are kept too, as only the name is split off.
        std::getline(words, rest);
        if (name == "sleep") {
            double seconds = 0;
            try {
                seconds = std::stod(rest);
            } catch (...) {
                // A bad sleep line ends the whole run, unlike a failing command, because the lines
                // after it may rely on the wait.
                return fail("bad sleep line: " + line);
            }
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            continue;
        }
        // A name alone on its line runs with an empty object as its arguments.
        if (rest.find_first_not_of(" \t") == std::string::npos) rest = "{}";
        // A failure is remembered and the remaining lines still run, so the exit status is 1 if
        // any command failed, even when the last one succeeded.
        if (run_one(ctx, name, rest, out_file) != 0) status = 1;
    }
    return status;
}

int command_cmd(const Args& args) { return runner(args, false); }
int commands_cmd(const Args& args) { return runner(args, true); }

// Needs no profile or vault, so the names can be listed before anything is set up.
int command_names_cmd(const Args&) { return print(json(cmds::command_names()).dump()); }

// OPTIONS is shared by both usage texts. A new option belongs there and, if it takes a value, also
// in the positionals list in runner, or its value would be counted as a positional.
Registrar r_command{"command", std::string("command NAME JSON ") + OPTIONS + "  (runs one named command; binary answers as {size,sha256})",
                    command_cmd};
Registrar r_commands{"commands", std::string("commands ") + OPTIONS + "  (runs NAME JSON and sleep S lines from standard input)",
                     commands_cmd};
Registrar r_command_names{"command-names", "command-names  (the names the command runner knows)", command_names_cmd};

}  // namespace
}  // namespace tamsu_dev
