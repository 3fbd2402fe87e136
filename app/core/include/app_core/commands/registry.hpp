#pragma once
// The named commands of the command surface: JSON arguments in, a JSON (or binary) answer or the
// error's JSON out. Each area contributes one table; the registry looks a name up across them.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app_core/events.hpp"
#include "app_core/state.hpp"
#include "audio_engine/capture_backend.hpp"
#include "jsonrec/jsonrec.hpp"

namespace app_core::commands {

struct Binary {
    std::vector<std::uint8_t> bytes;
};
using Value = std::variant<nlohmann::ordered_json, Binary>;
using Answer = std::expected<Value, nlohmann::json>;

// What a command may reach besides its arguments. Unset members mean the facility is absent.
struct Context {
    state::AppState& app;
    state::VaultState& vault;
    events::EventBus& bus;
    std::shared_ptr<audio_engine::CaptureBackend> audio;
    // Whether a recording is held right now.
    std::function<bool()> recording_active;
};

using Handler = std::function<Answer(Context&, const nlohmann::json& args)>;
struct Command {
    std::string name;
    Handler run;
};

// Adds commands to the process's table; a later entry of the same name replaces the earlier one.
void register_commands(std::vector<Command> commands);
// The built-in tables plus everything registered, sorted by name.
std::vector<std::string> command_names();
// Runs the named command; an unknown name answers the error "unknown command `<name>`".
Answer run_command(std::string_view name, Context& ctx, const nlohmann::json& args);

// Helpers for command bodies.
std::unexpected<nlohmann::json> arg_error(std::string_view command, std::string_view arg, std::string_view reason);
// A required argument read with the command surface's reader.
template <class T>
std::expected<T, nlohmann::json> required_arg(std::string_view command, const nlohmann::json& args, const char* key) {
    auto it = args.is_object() ? args.find(key) : args.end();
    if (it == args.end()) return arg_error(command, key, std::string("command ") + std::string(command) + " missing required key " + key);
    auto value = jsonrec::read_ipc<T>(*it);
    if (!value) return arg_error(command, key, value.error());
    return std::move(*value);
}
Answer error_answer(const error::AppError& error);

}  // namespace app_core::commands
