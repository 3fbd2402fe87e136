// Workflows: the store, a session's snapshot and condition tests, the run queue and the run history.
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>

#include <algorithm>
#include <charconv>
#include <mutex>

#include "app_core/commands/workflow_engine/conditions.hpp"
#include "app_core/commands/workflow_engine/engine.hpp"
#include "app_core/commands/workflow_engine/history.hpp"
#include "app_core/commands/workflow_engine/queue.hpp"
#include "app_core/commands/workflow_engine/store.hpp"
#include "jsonrec/jsonrec.hpp"
#include "shared/areas.hpp"
#include "shared/vault_access.hpp"

namespace tamsu_dev {
namespace {

namespace fs = std::filesystem;
namespace wf = app_core::commands::workflow_engine;
using json = nlohmann::ordered_json;
using app_core::error::AppError;

// Drives the workflow engine of one profile from the command line. workflow_cmd resolves the
// profile, then matches the verb and its positional count; most verbs make a single engine call
// and print the result as JSON, with records read from standard input where one is needed. The
// snapshot and eval verbs share one JSON shape, so a session's snapshot can be tested against a
// condition. run_queue is the exception: it opens the vault and executes queued runs, printing
// events as they arrive.
constexpr const char* USAGE =
    "workflow list | upsert (a workflow on standard input) | delete ID | snapshot SESSION_ID"
    " | eval ({\"condition\",\"snapshot\"} on standard input) | enqueue TRIGGER SESSION_ID | queue | pop | remove RUN_ID"
    " | history --limit N --skip N | history-append (a run record on standard input) | run-queue [--serve] --profile DIR";

// Serialising can itself fail, so the error is reported in place of partial output.
template <class T>
int print_compact(const T& value) {
    auto text = jsonrec::write_compact(value);
    return text ? print(*text) : fail(text.error());
}

// For operations that return no value: success still prints valid JSON, so a caller can parse the
// output of these verbs too.
int print_null(const std::expected<void, AppError>& done) { return done ? print("null") : fail(done.error().message()); }

// An absent title is written as null and not left out, because snapshot_from requires the key to
// be present.
json snapshot_json(const app_core::sessions::WorkflowSnapshot& s) {
    return {{"session_id", s.session_id}, {"title", s.title ? json(*s.title) : json()}, {"tag_ids", s.tag_ids}, {"participants", s.participants}};
}

// Missing keys and wrong types both make the JSON library throw. The single catch turns either
// into an error string, so no exception leaves this function and a half-filled snapshot is
// dropped.
std::expected<app_core::sessions::WorkflowSnapshot, std::string> snapshot_from(const nlohmann::json& v) {
    try {
        app_core::sessions::WorkflowSnapshot s;
        s.session_id = v.at("session_id").get<std::string>();
        // The key must exist, but null is allowed and leaves the title unset.
        if (const auto& t = v.at("title"); !t.is_null()) s.title = t.get<std::string>();
        s.tag_ids = v.at("tag_ids").get<std::vector<std::string>>();
        for (const auto& p : v.at("participants")) s.participants.insert(p.get<std::string>());
        return s;
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string("snapshot: ") + e.what());
    }
}

// Condition and snapshot are decoded separately, so the message tells which one was wrong. A false
// condition is a normal result printed as false, not a failure.
int eval(const std::string& input) {
    auto value = jsonrec::parse_ipc_text(input);
    if (!value) return fail(value.error());
    if (!value->is_object() || !value->contains("condition") || !value->contains("snapshot"))
        return fail("expected {\"condition\", \"snapshot\"}");
    auto node = records::ConditionNode::deserialize_app((*value)["condition"]);
    if (!node) return fail(node.error());
    auto snapshot = snapshot_from((*value)["snapshot"]);
    if (!snapshot) return fail(snapshot.error());
    return print(wf::evaluate_condition(*node, *snapshot) ? "true" : "false");
}

// Returns nothing both for a missing option and for text that is not a count, so the caller
// handles the two cases with one message.
std::optional<std::size_t> count_option(const Args& args, std::string_view key) {
    const auto* text = option(args, key);
    if (!text) return std::nullopt;
    std::size_t n = 0;
    if (!parse_number(*text, n)) return std::nullopt;
    return n;
}

// The engine over the profile: the start-up sweep, one drain now, and with --serve the engine's own
// loop until SIGINT or SIGTERM. Every "workflow:run" payload is printed as a line.
int run_queue(const fs::path& profile, bool serve) {
    // Blocked before any thread starts, so only sigwait sees them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // Threads inherit the signal mask of the thread that creates them, so this has to run before
    // the vault, the bus or the engine can start one. A thread without the mask could take the
    // signal and end the process by default action.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    auto app = std::make_shared<app_core::state::AppState>(profile);
    auto vault = std::make_shared<app_core::state::VaultState>();
    // A value here means failure: it is the exit code to return.
    if (auto failed = open_vault_from_environment(*app, *vault)) return *failed;
    app_core::events::EventBus bus;
    // Keeps a payload and its newline together if events arrive from more than one thread. The
    // listener holds it by reference, so it must outlive event delivery.
    std::mutex out;
    bus.listen(std::string(wf::RUN_EVENT), [&out](std::string_view payload) {
        std::lock_guard lock(out);
        std::fwrite(payload.data(), 1, payload.size(), stdout);
        std::fputc('\n', stdout);
        // Standard output is fully buffered when piped; flushing lets a reader see each event as
        // it happens.
        std::fflush(stdout);
    });
    // The context holds a plain pointer to the bus, which must therefore stay alive until the
    // engine has stopped.
    const wf::EngineContext ctx{app, vault, &bus};
    if (!serve) {
        // The sweep must succeed before the drain starts; if it fails, no queued run is executed.
        if (auto swept = wf::recover_startup(profile); !swept) return fail("workflow recover_startup: " + swept.error().message());
        wf::drain_queue(ctx, {});
        return 0;
    }
    auto engine = wf::spawn_engine(ctx);
    engine.notify();  // the first drain at once, not 30 s from now
    int sig = 0;
    // Holds the main thread until SIGINT or SIGTERM arrives. Either one leads to the same orderly
    // stop and exit code 0.
    sigwait(&stop, &sig);
    // Stopped explicitly while the bus and the mutex still exist, since the engine's events use
    // both.
    engine.stop();
    return 0;
}

int workflow_cmd(const Args& args) {
    // Options that take a value are named here so their values are not counted as positionals:
    // history --limit 5 --skip 0 must leave just one. The --serve flag takes no value and is not
    // listed.
    const auto pos = positionals(args, {"--profile", "--limit", "--skip"});
    const std::string verb = pos.empty() ? "" : pos[0];
    std::string error;
    // Resolved before the verb is looked at, so even eval, which does not use the profile, fails
    // when it cannot be resolved.
    const auto profile = profile_dir(args, error);
    if (!profile) return fail(error);
    if (verb == "list" && pos.size() == 1) {
        auto file = wf::load_workflows(*profile);
        return file ? print_compact(file->workflows) : fail(file.error().message());
    }
    if (verb == "upsert" && pos.size() == 1) {
        auto value = jsonrec::parse_ipc_text(read_stdin());
        if (!value) return fail(value.error());
        auto req = records::Workflow::deserialize_app(*value);
        if (!req) return fail(req.error());
        // The stored workflow is what gets printed, not the request, so the caller sees the record
        // as the store returned it.
        auto stored = wf::upsert_workflow(*profile, std::move(*req));
        if (!stored) return fail(stored.error().message());
        auto text = stored->serialize_app();
        return text ? print(*text) : fail(text.error());
    }
    if (verb == "delete" && pos.size() == 2) return print_null(wf::delete_workflow(*profile, pos[1]));
    if (verb == "snapshot" && pos.size() == 2) {
        auto snapshot = app_core::sessions::session_snapshot(*profile, pos[1]);
        return snapshot ? print(snapshot_json(*snapshot).dump()) : fail(snapshot.error().message());
    }
    if (verb == "eval" && pos.size() == 1) return eval(read_stdin());
    if (verb == "enqueue" && pos.size() == 3) {
        // The trigger name is checked before the session is read, so a typing error is reported as
        // such.
        const auto trigger = jsonrec::enum_from_name<records::WorkflowTrigger>(pos[1]);
        if (!trigger) return fail("unknown trigger: " + pos[1]);
        auto snapshot = app_core::sessions::session_snapshot(*profile, pos[2]);
        if (!snapshot) return fail(snapshot.error().message());
        // The runs are queued from the snapshot taken just above. The printed value is what
        // enqueue_runs returns.
        auto queued = wf::enqueue_runs(*profile, *trigger, *snapshot);
        return queued ? print(json{{"queued", *queued}}.dump()) : fail(queued.error().message());
    }
    if (verb == "queue" && pos.size() == 1) {
        auto queue = wf::load_queue(*profile);
        return queue ? print_compact(queue->runs) : fail(queue.error().message());
    }
    if (verb == "pop" && pos.size() == 1) {
        auto run = wf::pop_next_run(*profile);
        // Having no run to return is not an error for this verb: it prints null.
        return run ? print_compact(*run) : print("null");
    }
    if (verb == "remove" && pos.size() == 2) return print_null(wf::remove_run(*profile, pos[1]));
    if (verb == "history" && pos.size() == 1) {
        const auto limit = count_option(args, "--limit");
        const auto skip = count_option(args, "--skip");
        // Both options are required; there is no default page.
        if (!limit || !skip) return fail("--limit and --skip take non-negative whole numbers");
        // A limit above HISTORY_PAGE_MAX is lowered to it without an error, so a caller paging
        // through must advance by the number of records received, not by the limit asked for.
        return print_compact(wf::read_history(*profile, std::min(*limit, wf::HISTORY_PAGE_MAX), *skip));
    }
    if (verb == "run-queue" && pos.size() == 1) return run_queue(*profile, has_flag(args, "--serve"));
    if (verb == "history-append" && pos.size() == 1) {
        auto record = jsonrec::read_bytes<records::WorkflowRunRecord>(read_stdin());
        if (!record) return fail(record.error());
        return print_null(wf::append_run_record(*profile, *record));
    }
    // Reached for an unknown verb and also for a known one with the wrong number of positionals.
    return fail(std::string("usage: tamsu-dev ") + USAGE);
}

}  // namespace
}  // namespace tamsu_dev

void tamsu_dev::register_workflow(Registry& r) {
    r.add("workflow", std::string(USAGE) + "  (workflows, their queue and run history)", workflow_cmd);
}
