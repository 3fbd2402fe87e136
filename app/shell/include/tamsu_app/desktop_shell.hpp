#pragma once
// The desktop shell as the program sees it: windows by label, the IPC bridge's invoke and event
// sides, tray, clipboard, dialogs, theme, zoom, dragging, restart, exit and the event loop.
// Implementations: the WebKitGTK shell (platform/linux) and the loopback bridge (headless).
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "tamsu_app/context.hpp"

namespace tamsu_app {

template <typename T>
using ShellResult = std::expected<T, std::string>;

// A command's argument: a JSON record, or raw bytes sent as application/octet-stream.
struct Payload {
    bool raw = false;
    std::string data;
};

struct Answer {
    enum class Kind { Json, Bytes, Error };
    Kind kind = Kind::Json;
    std::string body;  // JSON text, raw bytes, or the error value as JSON text
};

// Answers one call exactly once; later answers are dropped. Copies share the one answer.
class Responder {
public:
    explicit Responder(std::function<void(Answer)> deliver);
    void json(std::string text) { answer({Answer::Kind::Json, std::move(text)}); }
    void bytes(std::string data) { answer({Answer::Kind::Bytes, std::move(data)}); }
    void error(std::string json_value) { answer({Answer::Kind::Error, std::move(json_value)}); }
    // Rejects with MESSAGE as a JSON string.
    void reject(std::string_view message);
    bool answered() const;

private:
    void answer(Answer a);
    struct State {
        std::atomic<bool> done{false};
        std::function<void(Answer)> deliver;
    };
    std::shared_ptr<State> state_;
};

struct Invoke {
    std::string name;
    Payload payload;
    Responder responder;
    std::string window;     // the caller's label
    bool own_page = false;  // the call comes from one of the application's own pages
};
using Dispatcher = std::function<void(Invoke)>;

struct MonitorInfo {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
    double scale = 1.0;
};

struct WindowState {
    std::string label, title;
    double x = 0, y = 0, width = 0, height = 0;
    bool visible = false, focused = false, maximized = false;
    std::optional<std::string> theme;  // "light", "dark", or following the system
    double zoom = 1.0;
};

struct TrayItem {
    std::string id, text;
};
struct TrayConfig {
    std::string tooltip;
    std::vector<TrayItem> items;
    std::function<void(const std::string& id)> on_item;
};

enum class DialogKind { Open, Save, Message };
struct DialogRequest {
    DialogKind kind = DialogKind::Open;
    std::string options;  // the page's options record, JSON text
    std::string window;
};
// The dialog's answer as JSON text: a path, a list of paths, true/false, or null when cancelled.
using DialogCallback = std::function<void(std::string answer)>;

// The paths each window's save and open dialogs returned in this run. Commands that write or read a
// path the page names accept only these, so a page cannot reach files the user never picked.
class ChosenPaths {
public:
    void record(DialogKind kind, std::string_view window, std::string_view path);
    // Records every path of a dialog's JSON answer (one path or a list); anything else is ignored.
    void record_answer(DialogKind kind, std::string_view window, std::string_view answer_json);
    // Whether KIND's dialog of WINDOW returned exactly PATH.
    bool chosen(DialogKind kind, std::string_view window, std::string_view path) const;

private:
    mutable std::mutex mutex_;
    std::set<std::tuple<DialogKind, std::string, std::string>, std::less<>> paths_;
};

// PageReady: the page of `window` reported its first render.
enum class RunEventKind { Ready, PageReady, CloseRequested, WindowDestroyed, ExitRequested, Exit };
struct RunEvent {
    RunEventKind kind;
    std::string window;
    int code = 0;
};

class DesktopShell {
public:
    virtual ~DesktopShell() = default;

    // What this shell's dialogs returned; the shell router records every answer.
    ChosenPaths& chosen_paths() { return chosen_paths_; }

    virtual ShellResult<void> create_window(const WindowConfig& config) = 0;
    virtual ShellResult<void> show_window(std::string_view label) = 0;
    virtual ShellResult<void> hide_window(std::string_view label) = 0;
    virtual ShellResult<void> focus_window(std::string_view label) = 0;
    virtual ShellResult<void> move_window(std::string_view label, double x, double y) = 0;
    virtual ShellResult<void> resize_window(std::string_view label, double width, double height) = 0;
    virtual ShellResult<WindowState> window_state(std::string_view label) = 0;
    virtual ShellResult<MonitorInfo> window_monitor(std::string_view label) = 0;
    virtual std::vector<std::string> window_labels() = 0;
    // Asked on every close request of a window; answering true keeps the window open.
    virtual void set_close_handler(std::function<bool(const std::string& label)> prevent) = 0;

    // Events to every page, or to the pages of one window.
    virtual void emit(std::string_view event, std::string_view payload_json) = 0;
    virtual ShellResult<void> emit_to(std::string_view label, std::string_view event, std::string_view payload_json) = 0;
    // The one callback for every application command the pages send.
    virtual void set_dispatcher(Dispatcher dispatcher) = 0;

    virtual ShellResult<void> set_tray(TrayConfig tray) = 0;
    virtual ShellResult<void> set_tray_tooltip(std::string_view text) = 0;
    virtual ShellResult<void> write_clipboard_text(std::string_view text) = 0;
    virtual void show_dialog(DialogRequest request, DialogCallback done) = 0;
    virtual ShellResult<std::optional<std::string>> window_theme(std::string_view label) = 0;
    virtual ShellResult<void> set_window_theme(std::string_view label, std::optional<std::string> theme) = 0;
    virtual ShellResult<void> set_zoom(std::string_view label, double factor) = 0;
    virtual ShellResult<void> start_dragging(std::string_view label) = 0;
    virtual ShellResult<void> toggle_maximize(std::string_view label) = 0;

    virtual void restart() = 0;
    virtual void exit(int code) = 0;
    // Opens the configured windows, calls READY once the pages can be served, reports run events,
    // and returns the exit code once exit() was called.
    virtual int run(std::function<void(DesktopShell&)> ready, std::function<void(const RunEvent&)> on_event) = 0;

private:
    ChosenPaths chosen_paths_;
};

// Replaces the process with a fresh run of the same program and arguments; returns only on failure.
void reexecute_self();
// In a run that a restart started: waits, on a thread of its own, for the child processes the previous
// run left (its web and network processes end once it is gone), so none stays behind unreaped. Call
// while the process has one thread.
void reap_children_of_previous_run();

}  // namespace tamsu_app
