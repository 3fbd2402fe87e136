#pragma once
// The desktop shell on GTK 3 and WebKitGTK: one window and web view per label, the pages and the
// command bridge under the "tamsu" scheme, events into the pages, the tray through AppIndicator.
//
// Pages call commands with POST tamsu://localhost/ipc/<name> (the argument record as the body);
// 200 carries the answer, 400 the error value. Events reach a page as a call of its function
// window.__TAMSU_EVENT__(name, payload); the window's label is in window.__TAMSU_LABEL__ from the
// first line of every page. A page reports its first render with POST tamsu://localhost/shell/ready.
#include <chrono>
#include <memory>
#include <string>

#include "tamsu_app/desktop_shell.hpp"

namespace platform_linux {

using tamsu_app::ShellResult;

class WebKitShell final : public tamsu_app::DesktopShell {
public:
    // What the web processes read from the environment they inherit, set unless the user set it: one
    // GPU painting worker each (each further worker holds a GL context and painting caches of its own,
    // some 17 MB, and one keeps up with the program's windows), and on a machine without a GPU render
    // node the shared-memory renderer. Call while the process has one thread.
    static void prepare_environment();
    // Initialises GTK on the calling thread, which must later call run(). Fails without a display.
    static ShellResult<std::unique_ptr<WebKitShell>> create(const tamsu_app::AppContext& context);
    ~WebKitShell() override;

    ShellResult<void> create_window(const tamsu_app::WindowConfig& config) override;
    ShellResult<void> show_window(std::string_view label) override;
    ShellResult<void> hide_window(std::string_view label) override;
    ShellResult<void> focus_window(std::string_view label) override;
    ShellResult<void> move_window(std::string_view label, double x, double y) override;
    ShellResult<void> resize_window(std::string_view label, double width, double height) override;
    ShellResult<tamsu_app::WindowState> window_state(std::string_view label) override;
    ShellResult<tamsu_app::MonitorInfo> window_monitor(std::string_view label) override;
    std::vector<std::string> window_labels() override;
    void set_close_handler(std::function<bool(const std::string&)> prevent) override;
    void emit(std::string_view event, std::string_view payload_json) override;
    ShellResult<void> emit_to(std::string_view label, std::string_view event, std::string_view payload_json) override;
    void set_dispatcher(tamsu_app::Dispatcher dispatcher) override;
    ShellResult<void> set_tray(tamsu_app::TrayConfig tray) override;
    ShellResult<void> set_tray_tooltip(std::string_view text) override;
    ShellResult<void> write_clipboard_text(std::string_view text) override;
    void show_dialog(tamsu_app::DialogRequest request, tamsu_app::DialogCallback done) override;
    ShellResult<std::optional<std::string>> window_theme(std::string_view label) override;
    ShellResult<void> set_window_theme(std::string_view label, std::optional<std::string> theme) override;
    ShellResult<void> set_zoom(std::string_view label, double factor) override;
    ShellResult<void> start_dragging(std::string_view label) override;
    ShellResult<void> toggle_maximize(std::string_view label) override;
    void restart() override;
    void exit(int code) override;
    int run(std::function<void(tamsu_app::DesktopShell&)> ready,
            std::function<void(const tamsu_app::RunEvent&)> on_event) override;

    // Checks and tools (any thread while the loop runs):
    // waits until the window's page has finished loading;
    ShellResult<void> wait_until_loaded(std::string_view label, std::chrono::milliseconds timeout);
    // runs BODY as an async function in the page and answers its result as JSON text;
    ShellResult<std::string> call_page_function(std::string_view label, std::string_view body);
    // the visible part of the page as a PNG image;
    ShellResult<std::string> snapshot_png(std::string_view label);
    // the text the clipboard holds;
    ShellResult<std::string> read_clipboard_text();
    // a close request as the window manager sends it;
    ShellResult<void> request_close(std::string_view label);
    // a tray menu item activated as a click on it does.
    ShellResult<void> activate_tray_item(std::string_view id);

    struct Impl;

private:
    explicit WebKitShell(const tamsu_app::AppContext& context);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform_linux
