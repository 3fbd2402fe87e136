/*
 * Runs the application without a display: window, tray, clipboard and theme calls fail with one
 * fixed error, while events and commands still flow. Emitted events go to a single callback, and
 * invoke passes commands to the dispatcher set earlier. The mutex guards the dispatcher, the
 * restart count and the exit code, and run blocks until exit supplies that code.
 */
#include "tamsu_app/headless_shell.hpp"

namespace tamsu_app {
namespace {

constexpr const char* NO_WINDOWS = "the headless shell has no windows";

std::unexpected<std::string> no_windows() { return std::unexpected(std::string(NO_WINDOWS)); }

}  // namespace

HeadlessShell::HeadlessShell(EventCallback on_event, std::function<void()> on_restart)
    : on_event_(std::move(on_event)), on_restart_(std::move(on_restart)) {}

ShellResult<void> HeadlessShell::create_window(const WindowConfig&) { return no_windows(); }
ShellResult<void> HeadlessShell::show_window(std::string_view) { return no_windows(); }
ShellResult<void> HeadlessShell::hide_window(std::string_view) { return no_windows(); }
ShellResult<void> HeadlessShell::focus_window(std::string_view) { return no_windows(); }
ShellResult<void> HeadlessShell::move_window(std::string_view, double, double) { return no_windows(); }
ShellResult<void> HeadlessShell::resize_window(std::string_view, double, double) { return no_windows(); }
ShellResult<WindowState> HeadlessShell::window_state(std::string_view) { return no_windows(); }
ShellResult<MonitorInfo> HeadlessShell::window_monitor(std::string_view) { return no_windows(); }

void HeadlessShell::emit(std::string_view event, std::string_view payload_json) {
    if (on_event_) on_event_(event, payload_json);
}
// Without windows, what is addressed to one window goes to the one listener.
ShellResult<void> HeadlessShell::emit_to(std::string_view, std::string_view event, std::string_view payload_json) {
    if (on_event_) on_event_(event, payload_json);
    // Success is returned even when no listener is set, so the caller cannot tell whether the
    // event was received.
    return {};
}

void HeadlessShell::set_dispatcher(Dispatcher dispatcher) {
    std::lock_guard lock(mutex_);
    dispatcher_ = std::move(dispatcher);
}

void HeadlessShell::invoke(Invoke call) {
    // The dispatcher is copied under the lock and called outside it, so a command may itself call
    // exit or restart without deadlocking on the mutex.
    Dispatcher d;
    {
        std::lock_guard lock(mutex_);
        d = dispatcher_;
    }
    if (d) d(std::move(call));
    else call.responder.reject("Command " + call.name + " not found");
}

ShellResult<void> HeadlessShell::set_tray(TrayConfig) { return no_windows(); }
ShellResult<void> HeadlessShell::set_tray_tooltip(std::string_view) { return no_windows(); }
ShellResult<void> HeadlessShell::write_clipboard_text(std::string_view) { return no_windows(); }
void HeadlessShell::show_dialog(DialogRequest, DialogCallback done) { done("null"); }
ShellResult<std::optional<std::string>> HeadlessShell::window_theme(std::string_view) { return no_windows(); }
ShellResult<void> HeadlessShell::set_window_theme(std::string_view, std::optional<std::string>) { return no_windows(); }
ShellResult<void> HeadlessShell::set_zoom(std::string_view, double) { return no_windows(); }
ShellResult<void> HeadlessShell::start_dragging(std::string_view) { return no_windows(); }
ShellResult<void> HeadlessShell::toggle_maximize(std::string_view) { return no_windows(); }

void HeadlessShell::restart() {
    {
        std::lock_guard lock(mutex_);
        ++restarts_;
    }
    // Called after the lock is released, so the callback may read restarts().
    if (on_restart_) on_restart_();
}

std::size_t HeadlessShell::restarts() const {
    std::lock_guard lock(mutex_);
    return restarts_;
}

void HeadlessShell::exit(int code) {
    {
        std::lock_guard lock(mutex_);
        // The first code wins: exit(0) followed by exit(3) leaves run returning 0.
        if (!exit_code_) exit_code_ = code;
    }
    exited_.notify_all();
}

int HeadlessShell::run(std::function<void(DesktopShell&)> ready, std::function<void(const RunEvent&)>) {
    // ready runs before the wait and without the lock, so it may call exit itself; the wait's
    // condition then already holds and run returns at once.
    if (ready) ready(*this);
    std::unique_lock lock(mutex_);
    exited_.wait(lock, [this] { return exit_code_.has_value(); });
    return *exit_code_;
}

}  // namespace tamsu_app
