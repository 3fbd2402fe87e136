#pragma once
// The headless shell: the same pages and dispatcher over HTTP on 127.0.0.1 with a per-run token,
// for browser tests. Windows are records on one 1920x1080 monitor at scale 1; dialogs answer from
// a queue that tests fill.
#include <memory>
#include <string>

#include "tamsu_app/desktop_shell.hpp"

namespace tamsu_app {

struct BridgeOptions {
    int port = 0;       // 0: any free port
    std::string token;  // empty: a fresh random token
    bool dev_policy = false;
    // The port and token a restarted process inherits ("TAMSU_BRIDGE_PORT", "TAMSU_BRIDGE_TOKEN");
    // the token leaves the environment once read.
    static BridgeOptions from_environment();
};

class LoopbackBridge final : public DesktopShell {
public:
    LoopbackBridge(const AppContext& context, BridgeOptions options = {});
    ~LoopbackBridge() override;

    // Binds and serves; idempotent. run() calls it too.
    ShellResult<void> start();
    int port() const;
    const std::string& token() const;
    std::string origin() const;  // "http://127.0.0.1:<port>"
    // The address a page of window LABEL opens at: "/?window=L#token=T".
    std::string page_url(std::string_view label) const;

    ShellResult<void> create_window(const WindowConfig& config) override;
    ShellResult<void> show_window(std::string_view label) override;
    ShellResult<void> hide_window(std::string_view label) override;
    ShellResult<void> focus_window(std::string_view label) override;
    ShellResult<void> move_window(std::string_view label, double x, double y) override;
    ShellResult<void> resize_window(std::string_view label, double width, double height) override;
    ShellResult<WindowState> window_state(std::string_view label) override;
    ShellResult<MonitorInfo> window_monitor(std::string_view label) override;
    std::vector<std::string> window_labels() override;
    void set_close_handler(std::function<bool(const std::string&)> prevent) override;
    void emit(std::string_view event, std::string_view payload_json) override;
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

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tamsu_app
