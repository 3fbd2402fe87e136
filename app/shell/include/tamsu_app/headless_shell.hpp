/*
 * Lets command handlers run against the DesktopShell interface with no display behind it. Calls
 * enter through invoke() and go to the dispatcher, so set_dispatcher() has to come first; events
 * and restarts leave through the two callbacks given at construction. run() blocks its thread
 * until an exit code is stored, so exit() must be reachable from elsewhere, such as another
 * thread.
 */
#pragma once
// A shell without windows, for tools and tests that run commands: events and restart requests go to
// callbacks, every window operation fails, and run() waits until exit().
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "tamsu_app/desktop_shell.hpp"

namespace tamsu_app {

class HeadlessShell final : public DesktopShell {
public:
    using EventCallback = std::function<void(std::string_view event, std::string_view payload_json)>;
    // Both callbacks may be left out. An empty std::function throws std::bad_function_call when
    // called, so each needs a test before use.
    HeadlessShell(EventCallback on_event = {}, std::function<void()> on_restart = {});

    ShellResult<void> create_window(const WindowConfig& config) override;
    ShellResult<void> show_window(std::string_view label) override;
    ShellResult<void> hide_window(std::string_view label) override;
    ShellResult<void> focus_window(std::string_view label) override;
    ShellResult<void> move_window(std::string_view label, double x, double y) override;
    ShellResult<void> resize_window(std::string_view label, double width, double height) override;
    ShellResult<WindowState> window_state(std::string_view label) override;
    ShellResult<MonitorInfo> window_monitor(std::string_view label) override;
    std::vector<std::string> window_labels() override { return {}; }
    // The handler is dropped: with no windows, there is no close request to ask it about.
    void set_close_handler(std::function<bool(const std::string&)>) override {}
    void emit(std::string_view event, std::string_view payload_json) override;
    // EventCallback has no label parameter, so a listener cannot tell from its arguments which
    // window an event was meant for.
    ShellResult<void> emit_to(std::string_view label, std::string_view event, std::string_view payload_json) override;
    void set_dispatcher(Dispatcher dispatcher) override;
    ShellResult<void> set_tray(TrayConfig tray) override;
    ShellResult<void> set_tray_tooltip(std::string_view text) override;
    ShellResult<void> write_clipboard_text(std::string_view text) override;
    void show_dialog(DialogRequest request, DialogCallback done) override;
    ShellResult<std::optional<std::string>> window_theme(std::string_view label) override;
    ShellResult<void> set_window_theme(std::string_view label, std::optional<std::string> theme) override;
    ShellResult<void> set_zoom(std::string_view label, double factor) override;
    ShellResult<void> start_dragging(std::string_view label) override;
    ShellResult<void> toggle_maximize(std::string_view label) override;
    void restart() override;
    void exit(int code) override;
    int run(std::function<void(DesktopShell&)> ready, std::function<void(const RunEvent&)> on_event) override;

    // Hands CALL to the registered dispatcher, as a page's call would be.
    void invoke(Invoke call);
    std::size_t restarts() const;

private:
    EventCallback on_event_;
    std::function<void()> on_restart_;
    // Mutable so that const members such as restarts() can lock it.
    mutable std::mutex mutex_;
    std::condition_variable exited_;
    // Empty until an exit is asked for. exit(0) is a real result, so a waiter tests whether a
    // value is present, not whether it is nonzero.
    std::optional<int> exit_code_;
    Dispatcher dispatcher_;
    std::size_t restarts_ = 0;
};

}  // namespace tamsu_app
