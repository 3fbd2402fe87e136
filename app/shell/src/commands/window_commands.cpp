// The window and reminder commands. Their failures reach the page as the error text alone.
#include <nlohmann/json.hpp>

#include "commands/call.hpp"
#include "logging/log.hpp"
#include "tamsu_app/tray.hpp"
#include "tamsu_app/windows.hpp"

namespace tamsu_app::commands {
namespace {

Answer text_error(std::string text) { return std::unexpected(nlohmann::json(std::move(text))); }

// On success the pointer is never null, so callers may dereference it once the error check has
// passed. An application without a shell gets the error text.
std::expected<DesktopShell*, nlohmann::json> shell_of(Call& call) {
    if (DesktopShell* s = call.app.shell()) return s;
    return std::unexpected(nlohmann::json("the application has no windows"));
}

// Puts the name of the failed step before the shell's own text: a failure "x" in showing the mini
// window becomes "show mini window: x".
Answer step(const ShellResult<void>& r, std::string_view what) {
    if (!r) return text_error(std::string(what) + r.error());
    return null_answer();
}

}  // namespace

Answer show_main_window(Call& call) {
    auto shell = shell_of(call);
    if (!shell) return std::unexpected(shell.error());
    if (auto r = reveal_main_window(**shell); !r) return text_error(r.error());
    return null_answer();
}

// The mini window is created, shown and focused before the main one is hidden. If an earlier step
// fails, the main window has not been hidden and the user still has it.
Answer show_mini_window(Call& call) {
    auto shell = shell_of(call);
    if (!shell) return std::unexpected(shell.error());
    DesktopShell& s = **shell;
    if (auto r = ensure_mini_window(s); !r) return text_error(r.error());
    if (auto r = step(s.show_window("mini"), "show mini window: "); !r) return r;
    if (auto r = step(s.focus_window("mini"), "focus mini window: "); !r) return r;
    if (has_window(s, "main")) return step(s.hide_window("main"), "hide main window: ");
    return null_answer();
}

Answer show_reminder_window(Call& call, const ReminderArgs& args) {
    auto reminder = call.need<ReminderState>("reminder", "tamsu_app::ReminderState");
    if (!reminder) return std::unexpected(reminder.error());
    auto shell = shell_of(call);
    if (!shell) return std::unexpected(shell.error());
    DesktopShell& s = **shell;
    // Written as a JSON string, so quotes and line breaks are escaped and the log entry stays on
    // one line. The replace handler matters: by default dump throws on invalid UTF-8.
    logging::info("tamsu_app", "reminder: showing popup for {}", nlohmann::json(args.value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    // The window comes first, then the stored payload, then showing and the event. A page still
    // loading can fetch the payload through reminder_payload; one already listening gets it from
    // the event.
    if (auto r = ensure_reminder_window(s); !r) return text_error(r.error());
    (*reminder)->set(args.value);
    // Tries the main window's monitor, then the mini window's, then the reminder's own. If none is
    // known, the popup is shown without being moved.
    ShellResult<MonitorInfo> monitor = s.window_monitor("main");
    if (!monitor) monitor = s.window_monitor("mini");
    if (!monitor) monitor = s.window_monitor("reminder");
    if (monitor) {
        const auto state = s.window_state("reminder");
        const auto [x, y] = reminder_position(*monitor, state ? std::optional<double>(state->width) : std::nullopt);
        (void)s.move_window("reminder", x, y);
    }
    if (auto r = step(s.show_window("reminder"), "show reminder window: "); !r) return r;
    if (auto r = step(s.focus_window("reminder"), "focus reminder window: "); !r) return r;
    (void)s.emit_to("reminder", REMINDER_SHOW_EVENT, nlohmann::json(args.value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return null_answer();
}

// Hides the popup if there is one, and asks for the reminder to be opened only when args.value is
// true. Both results are dropped, so the answer is always null.
Answer reminder_action(Call& call, const ReminderActionArgs& args) {
    if (DesktopShell* s = call.app.shell(); s && has_window(*s, "reminder")) (void)s->hide_window("reminder");
    if (args.value) (void)call.app.bus().emit(REMINDER_OPEN_EVENT, "null");
    return null_answer();
}

Outcome<std::optional<std::string>> reminder_payload(Call& call) {
    auto reminder = call.need<ReminderState>("reminder", "tamsu_app::ReminderState");
    if (!reminder) return std::unexpected(reminder.error());
    return (*reminder)->get();
}

}  // namespace tamsu_app::commands
