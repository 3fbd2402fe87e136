#pragma once
// The command dispatcher: the one path from a page's (or a tool's) call to a command's handler. A name
// of the command table runs its handler, inside the call or spawned on the async runtime as the table
// says, and is answered exactly once; a name whose operation is not built answers at once with
// Config "<name> is not available in this build yet".
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_core/commands/common/command_table.hpp"
#include "tamsu_app/app_handle.hpp"
#include "tamsu_app/desktop_shell.hpp"

namespace tamsu_app {

// The entries the dispatcher matches are app_core's command table.
using app_core::commands::command_table;
using app_core::commands::CommandEntry;
using app_core::commands::find_command;
using app_core::commands::Runs;
using app_core::commands::runs_name;

// True when CALL's name is one of the 149 commands; the call has then been moved out and will be
// answered (a spawned command after this returns). False leaves CALL as it was, unanswered.
bool dispatch_command(AppHandle& app, Invoke& call);

// The invoke handler a shell registers: dispatch_command, and "Command <name> not found" otherwise.
Dispatcher make_dispatcher(AppHandle& app);

// Whether the command has a handler here: bound in the shell or registered in app_core's table.
bool command_available(const CommandEntry& entry);
// The shape of the command's argument record (jsonrec/shape.hpp); null when its handler reads its
// arguments one by one.
nlohmann::ordered_json command_args_shape(const CommandEntry& entry);
// The shape of the command's answer as written (app_core/commands/common/answer_shape.hpp); null when
// its body does not say.
nlohmann::ordered_json command_answer_shape(const CommandEntry& entry);
std::string not_available_text(std::string_view name);

// The event that carries the frames of the caller's channel ID to its window: "channel:<id>", each
// payload {"index":I,"message":M} in order from 0, then {"end":COUNT} before the command answers.
std::string channel_event(std::uint64_t id);

}  // namespace tamsu_app
