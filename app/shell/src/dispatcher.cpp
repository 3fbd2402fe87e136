#include "tamsu_app/dispatcher.hpp"

#include <fmt/format.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <exception>
#include <memory>

#include "app_core/commands/common/registry.hpp"
#include "commands/call.hpp"
#include "jsonrec/messages.hpp"
#include "jsonrec/nesting.hpp"
#include "logging/log.hpp"
#include "ordered_lane.hpp"
#include "tamsu_app/runtime.hpp"

namespace tamsu_app {
namespace {

namespace core = app_core::commands;
using app_core::error::AppError;
using commands::Call;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view LOG_TARGET = "tamsu_app";

// The one answer of a call. Released unanswered (a handler that threw, a task that never ran), it
// answers the page so that nothing waits forever.
class PendingAnswer {
public:
    PendingAnswer(std::string name, Responder responder) : name_(std::move(name)), responder_(std::move(responder)) {}
    ~PendingAnswer() {
        if (responder_.answered()) return;
        logging::error(LOG_TARGET, "command {} dropped without an answer", name_);
        responder_.reject(fmt::format("command {} dropped without an answer", name_));
    }
    PendingAnswer(const PendingAnswer&) = delete;
    PendingAnswer& operator=(const PendingAnswer&) = delete;

    // Takes the answer: a written text (a listing can run to megabytes) is handed on, not copied.
    void deliver(core::Answer answer) {
        if (!answer) return responder_.error(answer.error().dump(-1, ' ', false, json::error_handler_t::replace));
        if (const auto* value = std::get_if<ordered_json>(&*answer))
            return responder_.json(value->dump(-1, ' ', false, json::error_handler_t::replace));
        if (auto* text = std::get_if<core::JsonText>(&*answer)) return responder_.json(std::move(text->text));
        const auto& bytes = std::get<core::Binary>(*answer).bytes;
        responder_.bytes(std::string(bytes.begin(), bytes.end()));
    }

private:
    std::string name_;
    Responder responder_;
};

json read_payload(const Payload& payload) {
    if (payload.raw) return json::binary(json::binary_t::container_type(payload.data.begin(), payload.data.end()));
    if (payload.data.empty()) return json::object();
    json args = json::parse(payload.data, nullptr, false);
    return args.is_discarded() ? json(nullptr) : args;
}

// Refused before the arguments are parsed, in one walk of the text: an argument nested past the
// readers' budget (the parsed tree is copied and written out recursively, and a deep enough one, which
// a 16 MiB body can hold, ends the program), then a key named twice inside one argument's value, which
// the record reader refuses in a file and the parsed value would silently settle on the later of.
std::optional<core::Answer> structure_error(const CommandEntry& entry, const Payload& payload) {
    if (payload.raw) return std::nullopt;
    auto faults = jsonrec::request_faults(payload.data, 1);
    if (const auto& member = faults.too_deep_member) {
        if (member->empty()) return std::unexpected(json(fmt::format("invalid arguments of {}: recursion limit exceeded", entry.name)));
        return core::arg_error(entry.name, *member, "recursion limit exceeded");
    }
    if (!faults.repeated || faults.repeated->path.empty()) return std::nullopt;
    return core::arg_error(entry.name, faults.repeated->path.front(), jsonrec::msg::duplicate_field(faults.repeated->key));
}

// Frames of a caller's channel N go to that window alone as the event "channel:N".
std::function<bool(std::uint64_t, std::string_view)> caller_channel(AppHandle& app, std::string window) {
    return [&app, window = std::move(window)](std::uint64_t id, std::string_view frame) {
        DesktopShell* shell = app.shell();
        return shell != nullptr && shell->emit_to(window, channel_event(id), frame).has_value();
    };
}

// Runs a handler registered in app_core's table with the managed state it needs.
core::Answer run_registered(Call& call, const core::Handler& handler, const json& args) {
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    auto vault = call.need<app_core::state::VaultState>("vault", "app_core::state::VaultState");
    if (!vault) return std::unexpected(vault.error());
    AppHandle& app = call.app;
    core::Context ctx{**state, **vault, app.bus(), app.state<audio_engine::CaptureBackend>(), [&app] { return app.recording_active(); },
                      caller_channel(app, call.window)};
    return handler(ctx, args);
}

struct Route {
    const commands::Binding* binding = nullptr;
    core::Handler registered;
    explicit operator bool() const { return binding != nullptr || static_cast<bool>(registered); }
};

Route route_of(const CommandEntry& entry) {
    Route r;
    r.binding = commands::find_binding(entry);
    if (!r.binding) r.registered = core::find_handler(entry);
    return r;
}

core::Answer run_route(Call& call, const Route& route, const json& args) {
    if (route.binding) return route.binding->run(call, args);
    return run_registered(call, route.registered, args);
}

core::Answer run_payload(Call& call, const Route& route, const Payload& payload) {
    if (auto refused = structure_error(call.entry, payload)) return std::move(*refused);
    return run_route(call, route, read_payload(payload));
}

// Registered commands whose failed task is worded apart from "<name> task failed: ".
struct JoinPrefix {
    core::CommandName name;
    std::string_view prefix;
};
constexpr JoinPrefix REGISTERED_JOIN_PREFIXES[] = {
    {"move_profile", "move profile task failed: "},
};

commands::JoinFailure join_of(const CommandEntry& entry, const Route& route) {
    if (route.binding) return route.binding->join;
    for (const auto& [name, prefix] : REGISTERED_JOIN_PREFIXES)
        if (&name.entry() == &entry) return {app_core::error::ErrorKind::Config, prefix};
    return {};
}

core::Answer join_failure(const CommandEntry& entry, const Route& route, std::string_view what) {
    const commands::JoinFailure join = join_of(entry, route);
    const std::string prefix = join.prefix.empty() ? fmt::format("{} task failed: ", entry.name) : std::string(join.prefix);
    return core::error_answer(AppError::of(join.kind, prefix + std::string(what)));
}

void run_sync(AppHandle& app, const CommandEntry& entry, const Route& route, Invoke call) {
    PendingAnswer pending(std::string(entry.name), std::move(call.responder));
    Call c{app, entry, call.window};
    try {
        pending.deliver(run_payload(c, route, call.payload));
    } catch (const std::exception& e) {
        logging::error(LOG_TARGET, "command {} failed: {}", entry.name, e.what());
    }
}

std::move_only_function<core::Answer()> spawned_job(AppHandle& app, const CommandEntry& entry, Route route, Invoke& call) {
    return [&app, gate = app.job_gate(), &entry, route, payload = std::move(call.payload), window = std::move(call.window)]() -> core::Answer {
        const auto pass = JobGate::enter(gate);
        if (!pass) return core::error_answer(AppError::config(fmt::format("{} was not run: the program is ending", entry.name)));
        Call c{app, entry, window};
        try {
            return run_payload(c, route, payload);
        } catch (const std::exception& e) {
            return join_failure(entry, route, e.what());
        } catch (...) {
            return join_failure(entry, route, "the task ended abnormally");
        }
    };
}

// The job is built before the coroutine first runs: by then the program may be ending, and only
// the gate the job holds may be asked whether the application is still there.
asio::awaitable<void> run_spawned(std::shared_ptr<PendingAnswer> pending, std::move_only_function<core::Answer()> job) {
    core::Answer answer = co_await runtime::run_blocking<core::Answer>(std::move(job));
    pending->deliver(std::move(answer));
}

OrderedLane& recording_lane() {
    // Leaked: a job may still run while static objects are destroyed at exit.
    static OrderedLane* lane = new OrderedLane();
    return *lane;
}

void run_in_recording_order(AppHandle& app, const CommandEntry& entry, Route route, Invoke call) {
    auto pending = std::make_shared<PendingAnswer>(std::string(entry.name), std::move(call.responder));
    recording_lane().post([pending, job = spawned_job(app, entry, std::move(route), call)]() mutable { pending->deliver(job()); });
}

}  // namespace

namespace commands {

json Call::not_managed(std::string_view field, std::string_view type_name) const {
    if (entry.runs == Runs::Spawned) return json(fmt::format("state() called before manage() for {}", type_name));
    return json(fmt::format("state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", field,
                            entry.name));
}

}  // namespace commands

std::string channel_event(std::uint64_t id) { return fmt::format("channel:{}", id); }

std::string not_available_text(std::string_view name) { return fmt::format("{} is not available in this build yet", name); }

bool command_available(const CommandEntry& entry) { return static_cast<bool>(route_of(entry)); }

nlohmann::ordered_json command_args_shape(const CommandEntry& entry) {
    const commands::Binding* binding = commands::find_binding(entry);
    const core::ArgsShape shape = binding ? binding->args : core::find_args_shape(entry);
    return shape ? shape() : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json command_answer_shape(const CommandEntry& entry) {
    const commands::Binding* binding = commands::find_binding(entry);
    const core::AnswerShape shape = binding ? binding->answer : core::find_answer_shape(entry);
    return shape ? shape() : nlohmann::ordered_json(nullptr);
}

bool dispatch_command(AppHandle& app, Invoke& call) {
    const CommandEntry* entry = find_command(call.name);
    if (entry == nullptr) return false;
    Invoke taken = std::move(call);
    Route route = route_of(*entry);
    if (!route) {
        PendingAnswer(std::string(entry->name), std::move(taken.responder))
            .deliver(core::error_answer(AppError::config(not_available_text(entry->name))));
        return true;
    }
    if (entry->runs == Runs::Sync) {
        run_sync(app, *entry, route, std::move(taken));
        return true;
    }
    if (entry->changes_recording) {
        run_in_recording_order(app, *entry, std::move(route), std::move(taken));
        return true;
    }
    auto pending = std::make_shared<PendingAnswer>(std::string(entry->name), std::move(taken.responder));
    asio::co_spawn(runtime::executor(), run_spawned(std::move(pending), spawned_job(app, *entry, std::move(route), taken)),
                   asio::detached);
    return true;
}

Dispatcher make_dispatcher(AppHandle& app) {
    return [&app](Invoke call) {
        if (!dispatch_command(app, call)) call.responder.reject("Command " + call.name + " not found");
    };
}

}  // namespace tamsu_app
