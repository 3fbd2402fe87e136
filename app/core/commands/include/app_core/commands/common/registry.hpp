#pragma once
// The handlers of the command surface: JSON arguments in, a JSON (or binary) answer or the error's
// JSON out. Each family contributes one table of handlers under names of the command table; the
// registry keeps them by table entry.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app_core/commands/common/answer_shape.hpp"
#include "app_core/commands/common/args.hpp"
#include "app_core/commands/common/command_table.hpp"
#include "app_core/events.hpp"
#include "app_core/state.hpp"
#include "audio_engine/capture_backend.hpp"
#include "jsonrec/jsonrec.hpp"
#include "jsonrec/shape.hpp"

namespace app_core::commands {

struct Binary {
    std::vector<std::uint8_t> bytes;
};
// An answer already written as compact JSON text (by a record's writer), passed on as it is.
struct JsonText {
    std::string text;
};
using Value = std::variant<nlohmann::ordered_json, Binary, JsonText>;
// The JSON value an answer holds, its written text parsed; null for raw bytes.
nlohmann::ordered_json answer_value(const Value& value);
// The error is an argument error's text or a command error's object, whose keys keep their order.
using Answer = std::expected<Value, nlohmann::ordered_json>;

// What a command may reach besides its arguments. Unset members mean the facility is absent.
struct Context {
    state::AppState& app;
    state::VaultState& vault;
    events::EventBus& bus;
    std::shared_ptr<audio_engine::CaptureBackend> audio;
    // Whether a recording is held right now.
    std::function<bool()> recording_active;
    // Sends one frame of the caller's channel N to the calling page alone; unset: no page to send to.
    std::function<bool(std::uint64_t channel, std::string_view frame_json)> to_caller = {};
};

Answer error_answer(const error::AppError& error);

// What a body that says what it answers returns: the record T, or the operation's error; or (Outcome)
// an error already in the answer's form, such as a missing state's text (failure() makes one of an AppError).
template <class T>
using Reply = std::expected<T, error::AppError>;
template <class T>
using Outcome = std::expected<T, nlohmann::ordered_json>;
std::unexpected<nlohmann::ordered_json> failure(const error::AppError& error);

// The answer of a body that returns R (answer_shape.hpp): itself when it is an Answer; else the error,
// or the record written compactly.
template <class R>
Answer to_answer(R&& result) {
    using Plain = std::remove_cvref_t<R>;
    if constexpr (!TypedReply<Plain>::value) {
        return std::forward<R>(result);
    } else {
        using T = typename TypedReply<Plain>::type;
        if (!result) {
            if constexpr (std::is_same_v<typename Plain::error_type, error::AppError>)
                return error_answer(result.error());
            else
                return std::unexpected(nlohmann::ordered_json(std::move(result.error())));
        }
        if constexpr (std::is_void_v<T>) {
            return Value(nlohmann::ordered_json(nullptr));
        } else if constexpr (std::is_same_v<T, Binary>) {
            return Value(std::move(*result));
        } else {
            auto text = jsonrec::write_compact(*result);
            if (!text) return error_answer(error::AppError::config(text.error()));
            return Value(JsonText{std::move(*text)});
        }
    }
}

using Handler = std::function<Answer(Context&, const nlohmann::json& args)>;
// A body that takes its arguments as a record, read for it (with_args).
struct ArgsHandler {
    std::function<Answer(std::string_view command, Context&, const nlohmann::json& args)> run;
    ArgsShape shape;
    AnswerShape answer = nullptr;
};
// BODY(Context&, Args&) runs with the arguments read into ARGS, the record of this command's keys; a
// failed read answers the argument error without running it.
template <class Args, class Body>
ArgsHandler with_args(Body body) {
    using Result = std::remove_cvref_t<std::invoke_result_t<Body&, Context&, Args&>>;
    return {[body = std::move(body)](std::string_view command, Context& ctx, const nlohmann::json& args) -> Answer {
                auto read = read_args<Args>(command, args);
                if (!read) return std::unexpected(std::move(read.error()));
                return to_answer(body(ctx, *read));
            },
            &args_shape<Args>, answer_shape_of<Result>()};
}
// BODY(Context&) takes no arguments.
template <class Body>
ArgsHandler no_args(Body body) {
    return with_args<NoArgs>([body = std::move(body)](Context& ctx, const NoArgs&) { return body(ctx); });
}

struct Command {
    CommandName name;
    Handler run;
    ArgsShape args = nullptr;      // unset: the handler reads its own (a test's stand-in)
    AnswerShape answer = nullptr;  // unset: the body does not say what it answers

    Command(CommandName n, Handler h) : name(n), run(std::move(h)) {}
    Command(CommandName n, ArgsHandler h)
        : name(n), run([command = n.entry().name, body = std::move(h.run)](Context& ctx, const nlohmann::json& a) { return body(command, ctx, a); }),
          args(h.shape), answer(h.answer) {}
};

// Replaces the handlers of the commands named (a test's stand-ins).
void register_commands(std::vector<Command> commands);
// The names that have a handler here, sorted.
std::vector<std::string> command_names();
// Runs the named command; an unknown name answers the error "unknown command `<name>`".
Answer run_command(std::string_view name, Context& ctx, const nlohmann::json& args);
// The handler registered for ENTRY; empty when there is none. The shell's dispatcher runs these.
Handler find_handler(const CommandEntry& entry);
// The shape of ENTRY's argument record (jsonrec/shape.hpp); null when its handler reads its own.
ArgsShape find_args_shape(const CommandEntry& entry);
// The shape of ENTRY's answer as written; null when its body does not say.
AnswerShape find_answer_shape(const CommandEntry& entry);
// Where the families' tables and the command table disagree, one line each: a command registered by
// a family the table does not name, or by two, and a table entry of a family that registers no handler
// for it. Empty when they agree.
std::vector<std::string> command_table_faults();
// One family's handler of a command, as the registry is filled with it.
struct Registration {
    std::string_view family;
    const CommandEntry* entry;
};
// The same lines for REGISTRATIONS, in their order, then the entries none of them has.
std::vector<std::string> command_table_faults(std::span<const Registration> registrations);

}  // namespace app_core::commands
