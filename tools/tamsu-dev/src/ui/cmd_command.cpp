// The command runner: runs named commands through the dispatcher on a headless shell, against a
// profile unlocked the way `vault` unlocks it. `command` runs one; `commands` runs "NAME JSON" and
// "sleep S" lines from standard input in one process: synchronous commands answer in turn, spawned
// ones when they end, so a later line (a cancel) can reach an earlier one still running.
#include <openssl/evp.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "app_core/commands/common/registry.hpp"
#include "app_core/state.hpp"
#include "shared/areas.hpp"
#include "shared/program_state.hpp"
#include "shared/vault_access.hpp"
#include "syncsafe/syncsafe.hpp"
#include "tamsu_app/dispatcher.hpp"
#include "tamsu_app/headless_shell.hpp"
#include "tamsu_app/mic_meter.hpp"
#include "tamsu_app/workflow_handoff.hpp"

namespace tamsu_dev {
namespace {

using nlohmann::json;

constexpr const char* OPTIONS =
    "[--profile DIR] [--machine-id-file PATH] [--server S] [--recording] [--events] [--out FILE] [--bytes FILE] [--digests FILE] "
    "[--chosen PATH]... [--engine]";
constexpr auto ANSWER_BOUND = std::chrono::hours(1);
constexpr std::string_view CALLER = "main";  // the window every call comes from

std::string hex_sha256(std::string_view bytes) {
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

// Standard output and error, one whole line at a time, from whichever thread answers.
class Lines {
public:
    void out(const std::string& line) { put(stdout, line); }
    void err(const std::string& line) { put(stderr, line); }

private:
    void put(FILE* f, const std::string& line) {
        std::lock_guard lock(mutex_);
        std::fputs((line + "\n").c_str(), f);
        std::fflush(f);
    }
    std::mutex mutex_;
};

// Counts the calls still waiting for their answer and whether any failed.
class Outstanding {
public:
    void add() {
        std::lock_guard lock(mutex_);
        ++waiting_;
    }
    void done(bool ok) {
        {
            std::lock_guard lock(mutex_);
            --waiting_;
            failed_ = failed_ || !ok;
        }
        changed_.notify_all();
    }
    // False when calls were still unanswered after the bound.
    bool wait_all() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, ANSWER_BOUND, [this] { return waiting_ == 0; });
    }
    bool failed() {
        std::lock_guard lock(mutex_);
        return failed_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool failed_ = false;
};

struct Runner {
    Lines lines;
    Outstanding outstanding;
    const std::string* out_file = nullptr;

    // Prints the answer; an error value goes to standard error: a text as it is, an object as JSON.
    void answered(const tamsu_app::Answer& a) {
        bool ok = true;
        switch (a.kind) {
            case tamsu_app::Answer::Kind::Json: lines.out(a.body); break;
            case tamsu_app::Answer::Kind::Bytes:
                if (out_file) {
                    if (auto w = syncsafe::write_chosen(*out_file, a.body); !w) {
                        lines.err(w.error().message());
                        ok = false;
                        break;
                    }
                }
                lines.out(json{{"size", a.body.size()}, {"sha256", hex_sha256(a.body)}}.dump());
                break;
            case tamsu_app::Answer::Kind::Error: {
                const json value = json::parse(a.body, nullptr, false);
                lines.err(value.is_string() ? value.get<std::string>() : a.body);
                ok = false;
                break;
            }
        }
        outstanding.done(ok);
    }

    void call(tamsu_app::HeadlessShell& shell, std::string name, tamsu_app::Payload payload) {
        outstanding.add();
        tamsu_app::Responder responder([this](tamsu_app::Answer a) { answered(a); });
        shell.invoke(tamsu_app::Invoke{std::move(name), std::move(payload), std::move(responder), std::string(CALLER), true});
    }
};

// An event as one line; a frame of channel N as {"channel":N,...the frame's own keys}.
std::string event_line(std::string_view event, std::string_view payload) {
    const auto value = nlohmann::ordered_json::parse(payload, nullptr, false);
    constexpr std::string_view channel_prefix = "channel:";
    if (event.starts_with(channel_prefix) && value.is_object()) {
        const auto id = nlohmann::ordered_json::parse(event.substr(channel_prefix.size()), nullptr, false);
        nlohmann::ordered_json line{{"channel", id}};
        line.update(value);
        return line.dump();
    }
    nlohmann::ordered_json line{{"event", std::string(event)}, {"payload", value}};
    if (line["payload"].is_discarded()) line["payload"] = std::string(payload);
    return line.dump();
}

std::optional<tamsu_app::Payload> payload_of(const Args& args, const std::string& json_text, std::string& error) {
    if (const std::string* file = option(args, "--bytes")) {
        auto bytes = syncsafe::read(*file);
        if (!bytes) {
            error = bytes.error().message();
            return std::nullopt;
        }
        return tamsu_app::Payload{true, std::move(*bytes)};
    }
    if (json::parse(json_text, nullptr, false).is_discarded()) {
        error = "arguments are not JSON: " + json_text;
        return std::nullopt;
    }
    return tamsu_app::Payload{false, json_text};
}

int runner(const Args& args, bool many) {
    const auto pos = positionals(args, {"--profile", "--machine-id-file", "--server", "--out", "--bytes", "--digests", "--chosen"});
    const bool bytes = option(args, "--bytes") != nullptr;
    const bool usage_ok = many ? pos.empty() : pos.size() == (bytes ? 1u : 2u);
    if (!usage_ok) return fail(many ? std::string("usage: commands ") + OPTIONS : std::string("usage: command NAME JSON ") + OPTIONS);

    std::string error;
    const auto profile = profile_dir(args, error);
    if (!profile) return fail(error);
    const auto machine_id = machine_id_option(args);
    const ProgramState state = program_state(*profile, args);
    Secrets secrets;
    if (auto failed = open_vault(*state.app, *state.vault, secrets, false)) return *failed;

    Runner runner;
    runner.out_file = option(args, "--out");
    const bool print_events = has_flag(args, "--events");
    tamsu_app::HeadlessShell shell(
        [&runner, print_events](std::string_view event, std::string_view payload) {
            if (!print_events) return;
            runner.lines.out(event_line(event, payload));
        },
        [&runner] { runner.lines.out("restart requested"); });
    tamsu_app::AppHandle handle(&shell);
    // Meters a script leaves running use the handle, so they end before it goes, whichever way this returns.
    struct MeterShutdown {
        Lines& lines;
        ~MeterShutdown() {
            if (tamsu_app::shutdown_mic_meters()) return;
            lines.err("mic meters still running after 5s");
            std::_Exit(1);
        }
    } meters{runner.lines};
    if (auto failed = manage_program_state(handle, state, args, has_flag(args, "--recording"))) return fail(*failed);
    shell.set_dispatcher(tamsu_app::make_dispatcher(handle));
    // --engine: the workflow engine runs beside the commands, started and handed sessions as the
    // program's set-up does, so queued runs execute while a script sleeps.
    if (has_flag(args, "--engine")) tamsu_app::start_workflow_engine(handle);
    // Each --chosen PATH stands for the user picking PATH in the calling window's save and open dialogs.
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--chosen")
            for (auto kind : {tamsu_app::DialogKind::Save, tamsu_app::DialogKind::Open}) shell.chosen_paths().record(kind, CALLER, args[i + 1]);

    if (!many) {
        auto payload = payload_of(args, bytes ? std::string() : pos[1], error);
        if (!payload) return fail(error);
        runner.call(shell, pos[0], std::move(*payload));
    } else {
        std::istringstream lines(secrets.rest());
        std::string line;
        while (std::getline(lines, line)) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            std::istringstream words(line);
            std::string name;
            words >> name;
            std::string rest;
            std::getline(words, rest);
            if (name == "sleep") {
                double seconds = 0;
                const auto first = rest.find_first_not_of(' ');
                if (first == std::string::npos || !parse_number(std::string_view(rest).substr(first), seconds) || !(seconds >= 0))
                    return fail("bad sleep line: " + line);
                std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
                continue;
            }
            if (rest.find_first_not_of(" \t") == std::string::npos) rest = "{}";
            auto payload = payload_of(args, rest, error);
            if (!payload) return fail(error);
            runner.call(shell, name, std::move(*payload));
        }
    }
    if (!runner.outstanding.wait_all()) return fail("commands left without an answer after an hour");
    // A recording the script left running is stopped as the program's exit stops it; background
    // finalize runs the commands started (retry_finalize, the sweep) end here, their events printed as they come.
    if (auto failed = finish_program(handle)) return fail(*failed);
    // The run it may be executing ends first.
    if (auto engine = handle.state<app_core::commands::workflow_engine::WorkflowEngineHandle>()) engine->stop();
    return runner.outstanding.failed() ? 1 : 0;
}

int command_cmd(const Args& args) { return runner(args, false); }
int commands_cmd(const Args& args) { return runner(args, true); }

int command_names_cmd(const Args&) {
    std::vector<std::string_view> names;
    for (const auto& e : tamsu_app::command_table())
        if (tamsu_app::command_available(e)) names.push_back(e.name);
    std::ranges::sort(names);
    return print(json(names).dump());
}

// Fails, one line per disagreement, when a family's handlers and the table disagree. --args adds each
// command's argument record as its shape ("args"; null for a handler that reads its own), --answers
// the shape of its answer as written ("answer"; null for a body that does not say).
int commands_table_cmd(const Args& args) {
    bool with_args = false, with_answers = false;
    for (const auto& a : args) {
        if (a == "--args")
            with_args = true;
        else if (a == "--answers")
            with_answers = true;
        else
            return fail("usage: commands-table [--args] [--answers]");
    }
    if (const auto faults = app_core::commands::command_table_faults(); !faults.empty())
        return fail(fmt::format("{}", fmt::join(faults, "\n")));
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& e : tamsu_app::command_table()) {
        nlohmann::ordered_json row = {{"name", e.name}, {"runs", tamsu_app::runs_name(e.runs)}, {"family", e.family},
                                      {"changes_recording", e.changes_recording}, {"available", tamsu_app::command_available(e)}};
        if (with_args) row["args"] = tamsu_app::command_args_shape(e);
        if (with_answers) row["answer"] = tamsu_app::command_answer_shape(e);
        out.push_back(std::move(row));
    }
    return print(out.dump());
}

}  // namespace
}  // namespace tamsu_dev

void tamsu_dev::register_command(Registry& r) {
    r.add("command", std::string("command NAME JSON|--bytes FILE ") + OPTIONS + "  (runs one command through the dispatcher; binary answers as {size,sha256}; --chosen PATH: as returned by the dialogs)",
        command_cmd);
    r.add("commands", std::string("commands ") + OPTIONS + "  (runs NAME JSON and sleep S lines from standard input)",
        commands_cmd);
    r.add("command-names", "command-names  (the commands this build answers)", command_names_cmd);
    r.add("commands-table", "commands-table [--args] [--answers]  (the 149 commands: name, runs, family, changes_recording, available; --args: the shape of each one's arguments; --answers: of its answer as written)", commands_table_cmd);
}
