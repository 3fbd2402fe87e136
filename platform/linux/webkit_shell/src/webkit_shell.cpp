// The WebKitGTK shell. Every GTK and WebKit call runs on the thread that runs the loop; calls from
// other threads are posted to it and waited for (bounded).
#include "platform_linux/webkit_shell.hpp"

#include <cairo.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "logging/log.hpp"
#include "tamsu_app/shell_router.hpp"

namespace platform_linux {

using namespace tamsu_app;

namespace {

constexpr std::string_view kLogTarget = "platform_linux::webkit_shell";
constexpr std::string_view kOrigin = "tamsu://localhost";
// Bounds three waits: for the loop to take up a call, for a page function's answer and for a
// snapshot. Work the loop has already started is waited for without a limit.
constexpr auto kLoopWait = std::chrono::seconds(30);
constexpr std::string_view kReadyPath = "/shell/ready";

using json = nlohmann::json;

// Gives every lookup the same error text. Methods that answer a value take its error() and wrap it
// again, because their result type differs from this one.
ShellResult<void> no_window(std::string_view label) { return std::unexpected("window not found: " + std::string(label)); }

// The latest plain button press in a window's view, kept because GTK needs its button, root
// position and time to begin a move drag.
struct Press {
    guint button = 0;
    gint x_root = 0, y_root = 0;
    guint32 time = 0;
};

// The context's window icon as a pixbuf over its read-only bytes; null when it has none.
GdkPixbuf* window_icon(const AppContext& context) {
    const auto& icon = context.default_window_icon;
    // The bytes must be exactly width x height x 4 (RGBA): a 32 x 32 icon needs 4096. The sizes
    // are widened to size_t before multiplying, and any other length gives null instead of a
    // pixbuf that reads past the data.
    if (icon.rgba.size() != static_cast<size_t>(icon.width) * static_cast<size_t>(icon.height) * 4u) return nullptr;
    // The row stride is width x 4 with no padding. With no destroy function the pixbuf only
    // borrows the bytes, so the context has to outlive every user of it.
    return gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4, nullptr, nullptr);
}

// The indicator reads its icon from a file: the window icon written to a folder of this user's
// runtime directory, or the desktop's microphone icon when it cannot be written.
constexpr const char* kTrayIconName = "tamsu-tray";
// Answers the folder, not the file, since the indicator is given a folder and an icon name
// separately. It answers nothing when there is no icon, the folder cannot be made or the save
// fails, and set_tray then picks the themed icon.
std::optional<std::string> write_tray_icon(const AppContext& context) {
    GdkPixbuf* icon = window_icon(context);
    if (!icon) return std::nullopt;
    const std::string dir = std::string(g_get_user_runtime_dir()) + "/tamsu/icons";
    GError* error = nullptr;
    bool saved = false;
    // An existing folder also counts as success here, so later starts write over the same file.
    // Mode 0700 keeps a newly made folder to this user.
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) logging::warn(kLogTarget, "tray icon: cannot create {}", dir);
    else saved = gdk_pixbuf_save(icon, (dir + "/" + kTrayIconName + ".png").c_str(), "png", &error, nullptr);
    // Released before the error check, so both the failed and the successful save pass through it.
    // The context's bytes stay, as the pixbuf does not own them.
    g_object_unref(icon);
    if (error) {
        logging::warn(kLogTarget, "tray icon: {}", error->message);
        g_error_free(error);
    }
    return saved ? std::optional(dir) : std::nullopt;
}

}  // namespace

// One record per open window, owned by Impl::windows and passed as raw data to the signal
// handlers. It sits on the heap, so its address holds while the map changes, and on_destroy frees
// it. The theme is empty while the window follows the system.
struct Window {
    WebKitShell::Impl* impl = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::optional<std::string> theme;
    std::optional<Press> last_press;
};

// Holds all state behind the shell. Members above the mutex belong to the loop thread; the ones
// under it are read and written with the mutex held. Callers on other threads reach the first
// group through on_loop or post_live, which move the work to the loop.
struct WebKitShell::Impl {
    WebKitShell& self;
    const AppContext& context;
    ShellRouter router;
    // Starts as the constructing thread and is set again by run(), so calls made between the two
    // on that thread run directly.
    std::thread::id loop_thread = std::this_thread::get_id();
    WebKitWebContext* web_context = nullptr;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;  // loop thread only
    AppIndicator* indicator = nullptr;
    std::optional<TrayConfig> tray;
    // Pairs each menu item of the current tray menu with its id. The widgets belong to the menu,
    // so the list is cleared whenever a new menu is built.
    std::vector<std::pair<GtkWidget*, std::string>> tray_items;
    int exit_code = 0;
    bool quit_requested = false;
    // Turns true once and stays so: at the main page's ready report, or when the main window is
    // destroyed before that. Until then the pages of hidden windows go to deferred_loads.
    bool main_ready = false;
    std::vector<std::pair<std::string, std::string>> deferred_loads;  // label, page

    // Shared with other threads.
    std::mutex mutex;
    std::condition_variable loaded_changed;
    // False from the creation of a window until its load ends, and false again when a new load
    // begins. An entry goes away with its window.
    std::map<std::string, bool, std::less<>> loaded;
    std::function<bool(const std::string&)> close_handler;
    std::function<void(const RunEvent&)> on_event;

    // Work posted to the loop outlives a shell whose loop has ended (a meter's last level, an exit asked
    // during the exit event): it waits in the thread's main context and would run in the next loop on
    // it, on a freed shell. It holds this token's weak side and does nothing once the shell is gone; the
    // token goes in the destructor, on the loop's thread, where that work runs.
    std::shared_ptr<const bool> alive = std::make_shared<const bool>(true);

    // The router gets the shell itself and the context's authority by reference, so both the shell
    // and the context must outlive it.
    Impl(WebKitShell& s, const AppContext& ctx) : self(s), context(ctx), router(s, *ctx.authority) {}

    bool on_loop_thread() const { return std::this_thread::get_id() == loop_thread; }
    // Set once run()'s loop has returned: work posted from another thread then waits for a next loop.
    std::atomic<bool> loop_ended{false};

    // Runs FN on the loop thread and waits for its result. FN borrows the caller's frame, so a call
    // given up on before the loop took it is withdrawn; once the loop runs it, the caller waits it out.
    template <typename R>
    ShellResult<R> on_loop(std::function<ShellResult<R>()> fn) {
        // On the loop thread the function runs directly. Posting and then waiting would block the
        // very loop that has to do the work.
        if (on_loop_thread()) return fn();
        if (loop_ended.load()) return std::unexpected("the shell's loop has ended");
        // Shared by the caller and the posted work, so it stays valid for whichever finishes last,
        // for example when the loop reaches a withdrawn call after the caller has returned.
        struct Call {
            std::function<ShellResult<R>()> fn;
            std::mutex mutex;
            std::condition_variable done_changed;
            bool started = false, withdrawn = false;
            std::optional<ShellResult<R>> result;
        };
        auto call = std::make_shared<Call>();
        call->fn = std::move(fn);
        post([call] {
            {
                std::lock_guard lock(call->mutex);
                // Both flags change under the call's mutex, so exactly one side wins: either the
                // work sees the withdrawal and leaves the caller's dead frame alone, or the caller
                // sees that it started and stays.
                if (call->withdrawn) return;
                call->started = true;
            }
            // Runs without the call's mutex, so a long function does not keep the caller from
            // checking its time limit.
            auto r = call->fn();
            std::lock_guard lock(call->mutex);
            call->result.emplace(std::move(r));
            call->done_changed.notify_all();
        });
        std::unique_lock lock(call->mutex);
        // Starting does not notify, but wait_for checks the condition once more when the time is
        // up. Work taken up after 29 seconds that needs 10 is therefore seen as started at 30, and
        // the caller goes on to the wait without a limit.
        if (!call->done_changed.wait_for(lock, kLoopWait, [&] { return call->started; })) {
            call->withdrawn = true;
            return std::unexpected("the shell's loop did not answer");
        }
        call->done_changed.wait(lock, [&] { return call->result.has_value(); });
        return std::move(*call->result);
    }
    // Posts FN to the loop thread without waiting; FN runs only while this shell exists.
    void post_live(std::function<void()> fn) const { post_while(alive, std::move(fn)); }
    // The token is checked when the work runs, not when it is posted. The shell is destroyed on
    // the same thread, so it cannot vanish between the check and the call.
    static void post_while(std::weak_ptr<const bool> token, std::function<void()> fn) {
        post([token = std::move(token), fn = std::move(fn)] {
            if (!token.expired()) fn();
        });
    }
    // Posts FN to the loop thread without waiting. Only the thread running the loop runs it at once:
    // once the loop has ended nobody holds the main context, and an invoke would take it and run FN on
    // the calling thread (a command's answer from a worker at exit), where GTK and WebKit abort.
    static void post(std::function<void()> fn) {
        // GLib passes only a plain pointer, so the function moves to the heap. The direct branch
        // deletes it itself; on the queued branch the destroy notify does.
        auto* held = new std::function<void()>(std::move(fn));
        if (g_main_context_is_owner(g_main_context_default())) {
            (*held)();
            delete held;
            return;
        }
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                (*static_cast<std::function<void()>*>(p))();
                // Makes the source run once. GLib then calls the destroy notify, which frees the
                // function.
                return G_SOURCE_REMOVE;
            },
            held, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    }

    // Loop thread only. The map's transparent comparison looks a string_view up without building a
    // string. The pointer holds until that window is destroyed, and an unknown label gives null.
    Window* find(std::string_view label) {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second.get();
    }

    // Copies the callback under the mutex and calls it without, so that the callback may use shell
    // methods that take the same mutex. Before run() has stored a callback, events are dropped.
    void report(RunEvent e) {
        std::function<void(const RunEvent&)> cb;
        {
            std::lock_guard lock(mutex);
            cb = on_event;
        }
        if (cb) cb(e);
    }

    // The asset protocol and the command bridge.
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        static_cast<Impl*>(data)->handle_request(request);
    }

    // Builds the whole response in memory and hands it to WebKit. Assets, command answers and
    // refusals all end here, on the loop thread. Only the asset route passes a content security
    // policy.
    static void finish(WebKitURISchemeRequest* request, int status, const std::string& type, std::string body,
                       const std::optional<std::string>& csp) {
        const gsize size = body.size();
        // The body is copied because WebKit reads the stream after this function has returned and
        // its string is gone. The bytes object owns the copy and the stream keeps a reference to
        // the bytes.
        GBytes* bytes = g_bytes_new_take(g_memdup2(body.data(), size), size);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
        g_object_unref(stream);
        // The reason phrase is only chosen for 200 and 400. Other statuses, such as the 405 for a
        // command that is not posted, carry "Error".
        webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), status == 200 ? "OK" : status == 400 ? "Bad Request" : "Error");
        webkit_uri_scheme_response_set_content_type(response, type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", type.c_str());
        // Keeps answers out of the cache, so repeated requests for one path come back to this
        // handler.
        soup_message_headers_append(headers, "Cache-Control", "no-store");
        if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
        // The response takes over the headers, so they are not freed here.
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
    }

    // Finds the window by comparing view pointers, since a request names only its view. The label
    // is empty when no window owns the view, for instance after it was removed from the map.
    std::string label_of(WebKitWebView* view) const {
        for (const auto& [l, w] : windows)
            if (w->view == view) return l;
        return {};
    }

    // Sorts a request by its path: the ready report, a command under "/ipc/", or otherwise an
    // asset. The first and last are answered before returning; a command is answered through its
    // Responder, which may happen later and on another thread.
    void handle_request(WebKitURISchemeRequest* request) {
        const char* path_c = webkit_uri_scheme_request_get_path(request);
        const std::string path = path_c ? path_c : "/";
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        if (path == kReadyPath) {
            // A page's first render; only the program's own pages reach this scheme.
            if (method && std::strcmp(method, "POST") == 0) {
                // The view tells which window reports, so the page does not have to send its own
                // label.
                const std::string label = label_of(webkit_uri_scheme_request_get_web_view(request));
                report({RunEventKind::PageReady, label, 0});
                if (label == "main" && !main_ready) load_deferred();
            }
            // Other methods on this path get the same answer but cause no event and release no
            // deferred page.
            return finish(request, 200, "application/json", "null", std::nullopt);
        }
        if (!path.starts_with("/ipc/")) {
            ServedAsset a = serve_asset(*context.assets, path, context.config.app.security.production);
            // The asset's own status goes through, and its body is moved, not copied, into the
            // call.
            return finish(request, a.status, a.content_type, std::move(a.body), a.csp);
        }
        // Checked before the body is read or a Responder made, so a refused request holds no extra
        // reference.
        if (!method || std::strcmp(method, "POST") != 0) return finish(request, 405, "text/plain", "commands are POSTed", std::nullopt);

        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
        const std::string label = label_of(view);
        const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
        // Tells the router whether the view's current address lies under the origin. The slash is
        // part of the prefix, and a view without an address counts as false.
        const bool own_page = page && std::string_view(page).starts_with(std::string(kOrigin) + "/");

        std::string body;
        // A request without a body gives a null stream and leaves the body empty. The stream is
        // owned here and released after the loop.
        if (GInputStream* in = webkit_uri_scheme_request_get_http_body(request)) {
            char buf[16384];
            // Each pass appends up to 16384 bytes, and a pass that yields none ends the loop. A
            // body of 40000 bytes arrives as 16384, 16384 and 7232, and the fourth read gives 0.
            gsize n = 0;
            while (g_input_stream_read_all(in, buf, sizeof buf, &n, nullptr, nullptr) && n > 0) body.append(buf, n);
            g_object_unref(in);
        }
        bool raw = false;
        if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
            const char* type = soup_message_headers_get_one(h, "Content-Type");
            // A prefix test, so parameters after the type do not matter. Without this type the
            // payload is marked as not raw.
            raw = type && std::string_view(type).starts_with("application/octet-stream");
        }
        // WebKit's own reference lasts only for this callback, while the answer may come much
        // later. This one keeps the request until the posted answer has run.
        g_object_ref(request);
        // An answer that comes after the shell's end only drops the request.
        Invoke call{percent_decode(path.substr(5)), Payload{raw, std::move(body)}, Responder([token = std::weak_ptr<const bool>(alive), request](Answer a) {
                        // Answers may come from a worker thread, so both the reply and the release
                        // are posted to the loop. post_while would not do here: it skips its
                        // function once the shell is gone, and the request must be released even
                        // then.
                        post([token, request, a = std::move(a)]() mutable {
                            if (!token.expired()) {
                                // Only an error answer becomes 400. Bytes answers are 200 as an
                                // octet stream; the other kinds, errors included, go out as JSON.
                                const int status = a.kind == Answer::Kind::Error ? 400 : 200;
                                finish(request, status, a.kind == Answer::Kind::Bytes ? "application/octet-stream" : "application/json",
                                       std::move(a.body), std::nullopt);
                            }
                            // Matches the reference taken before the call was built and runs on
                            // both paths, with a reply or without.
                            g_object_unref(request);
                        });
                    }),
                    label, own_page};
        // The call is moved away, so neither the body nor the label may be used after this.
        // "/ipc/save" has reached it as the command "save", since the first five characters were
        // cut off.
        router.handle(std::move(call));
    }

    // Pages never leave the application's origin; other addresses are refused.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
        // Other decisions, such as those about a response, return FALSE and so fall to WebKit's
        // default handling.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string_view u = uri ? uri : "";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (u.starts_with(std::string(kOrigin) + "/") || u == kOrigin)) {
            webkit_policy_decision_use(decision);
        } else {
            logging::debug(kLogTarget, "navigation refused");
            webkit_policy_decision_ignore(decision);
        }
        // TRUE says the decision was made here, so WebKit does not apply its default as well.
        return TRUE;
    }

    // Keeps the loaded map in step with WebKit and wakes wait_until_loaded on other threads.
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* w = static_cast<Window*>(data);
        Impl* impl = w->impl;
        std::lock_guard lock(impl->mutex);
        // Each earlier stage of a load writes false, so a reload makes the page count as not
        // loaded again. WebKit ends a failed load with the same finished event, so true means that
        // loading is over.
        impl->loaded[w->label] = event == WEBKIT_LOAD_FINISHED;
        impl->loaded_changed.notify_all();
    }

    // The hidden windows' pages, held back until the main page has drawn (its ready report; the page's
    // load ends before its application's script has run): they share its web process, and the main
    // window is the one the user waits for.
    void load_deferred() {
        // Set before the loads start, so that a hidden window created from now on loads its page
        // directly.
        main_ready = true;
        // The list is emptied before the first load. A window closed in the meantime is no longer
        // found by its label and is skipped.
        auto pending = std::move(deferred_loads);
        deferred_loads.clear();
        for (const auto& [label, uri] : pending)
            if (Window* w = find(label)) webkit_web_view_load_uri(w->view, uri.c_str());
    }

    static gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer data) {
        auto* w = static_cast<Window*>(data);
        // A double click sends extra events of other types beside the plain presses; only plain
        // presses are stored. start_dragging uses the stored press when the page asks for a move.
        if (e->type == GDK_BUTTON_PRESS) w->last_press = Press{e->button, static_cast<gint>(e->x_root), static_cast<gint>(e->y_root), e->time};
        // FALSE passes the event on, so the page still gets its click.
        return FALSE;
    }

    // Runs when a window is asked to close, by the window manager or by request_close. The event
    // is reported first, then the close handler decides. TRUE keeps the window; FALSE, also the
    // answer when no handler is set, lets it be destroyed.
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* w = static_cast<Window*>(data);
        Impl* impl = w->impl;
        // Copied before the report, because a callback may destroy this window and free the record
        // that holds the label.
        const std::string label = w->label;
        impl->report({RunEventKind::CloseRequested, label, 0});
        std::function<bool(const std::string&)> handler;
        {
            std::lock_guard lock(impl->mutex);
            // Copied out so that the handler runs without the mutex and may call set_close_handler
            // or other locking methods itself.
            handler = impl->close_handler;
        }
        return handler && handler(label) ? TRUE : FALSE;
    }

    // The one place where a window record is freed, whichever way the window goes: closing,
    // restart or the shell's destructor. The label is copied first because it is still needed
    // after the record has gone.
    static void on_destroy(GtkWidget*, gpointer data) {
        auto* w = static_cast<Window*>(data);
        Impl* impl = w->impl;
        const std::string label = w->label;
        {
            std::lock_guard lock(impl->mutex);
            impl->loaded.erase(label);
        }
        impl->windows.erase(label);  // frees W
        // Reported after the erase, so a callback that lists the windows no longer sees this one.
        impl->report({RunEventKind::WindowDestroyed, label, 0});
        // Without a main page no ready report can come any more, and the held-back pages would
        // stay blank. They are loaded now instead.
        if (label == "main" && !impl->main_ready) impl->load_deferred();
    }

    // Builds the view, then the window around it, connects the signals, records both and starts or
    // defers the page. It runs on the loop thread: create_window brings it there, and run() calls
    // it directly for the configured windows.
    ShellResult<void> create(const WindowConfig& c) {
        // Labels are the map's keys, so a second window of the same label would replace and free a
        // record that the first one's signal handlers still use.
        if (find(c.label)) return std::unexpected("a window labelled " + c.label + " already exists");
        auto w = std::make_unique<Window>();
        w->impl = this;
        w->label = c.label;
        w->theme = c.theme;

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        // The label is written as a JSON string, which quotes and escapes it: a label a"b becomes
        // "a\"b" and cannot end the literal early. The script runs in the top frame only, not in
        // frames inside the page.
        const std::string label_script = "window.__TAMSU_LABEL__ = " + json(c.label).dump() + ";";
        WebKitUserScript* script = webkit_user_script_new(label_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_enable_developer_extras(settings, c.devtools.value_or(false));
        webkit_settings_set_enable_javascript(settings, !c.javascript_disabled);
        // Later windows share the main window's web process (a related view) instead of starting their
        // own; each keeps its own scripts, so its label stays its own.
        Window* main = find("main");
        // A related view takes its web context from the main view, so only the other branch names
        // one. Both must end in the shell's context, because the "tamsu" scheme is registered
        // there.
        w->view = main ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", main->view, "user-content-manager", content,
                                                      "settings", settings, nullptr))
                       : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content,
                                                      "settings", settings, nullptr));
        // The view holds its own references to the content manager and the settings, so the local
        // ones are dropped.
        g_object_unref(content);
        g_object_unref(settings);

        w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* win = GTK_WINDOW(w->window);
        gtk_window_set_title(win, c.title.c_str());
        // Sizes and positions arrive as doubles and lose their fraction: a width of 800.9 becomes
        // 800.
        gtk_window_set_default_size(win, static_cast<gint>(c.width), static_cast<gint>(c.height));
        // A position needs both coordinates. With only one of them set, placement is left to the
        // window manager.
        if (c.x && c.y) gtk_window_move(win, static_cast<gint>(*c.x), static_cast<gint>(*c.y));
        if (c.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
        // A window GTK may not resize takes its child's natural size, and a web view's is 200 x 200 whatever
        // the page: a fixed-size window is held to its size by equal minimum and maximum hints instead.
        gtk_window_set_resizable(win, TRUE);
        if (!c.resizable) {
            GdkGeometry g{};
            g.min_width = g.max_width = static_cast<gint>(c.width);
            g.min_height = g.max_height = static_cast<gint>(c.height);
            gtk_window_set_geometry_hints(win, nullptr, &g, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
        }
        gtk_window_set_decorated(win, c.decorations);
        gtk_window_set_deletable(win, c.closable);
        gtk_window_set_keep_above(win, c.always_on_top);
        gtk_window_set_keep_below(win, c.always_on_bottom);
        gtk_window_set_skip_taskbar_hint(win, c.skip_taskbar);
        gtk_window_set_accept_focus(win, c.focusable);
        gtk_window_set_focus_on_map(win, c.focus);
        if (c.visible_on_all_workspaces) gtk_window_stick(win);
        if (c.maximized) gtk_window_maximize(win);
        if (c.fullscreen) gtk_window_fullscreen(win);
        // Only for resizable windows: setting hints again would replace the equal minimum and
        // maximum of a fixed-size one. If just one minimum is given, the other is 0; a minimum
        // width of 400 alone gives 400 x 0.
        if (c.resizable && (c.min_width || c.min_height)) {
            GdkGeometry g{};
            g.min_width = static_cast<gint>(c.min_width.value_or(0));
            g.min_height = static_cast<gint>(c.min_height.value_or(0));
            gtk_window_set_geometry_hints(win, nullptr, &g, GDK_HINT_MIN_SIZE);
        }
        // The window takes ownership of the view, so destroying the window also releases the view.
        gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));

        // The record moves into the map below, which leaves the local pointer empty. The address
        // stays the same, so the signal handlers and the rest of this function use this pointer.
        Window* raw = w.get();
        g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
        g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), raw);
        g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_button_press), raw);
        g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), raw);
        g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), raw);
        {
            std::lock_guard lock(mutex);
            // The entry exists before the load starts, so the load's own events change it and are
            // not overwritten afterwards.
            loaded[c.label] = false;
        }
        windows[c.label] = std::move(w);
        // Changes the preference for the whole process, so the window created last decides it
        // until another theme is set.
        apply_theme(raw->theme);
        const std::string page = std::string(kOrigin) + "/" + (c.url.starts_with("/") ? c.url.substr(1) : c.url);
        // Deferred only when all of this holds: the window is hidden, it is not the main one, and
        // a main window exists whose page is not ready yet. Without a main window nothing would
        // release the list, so the page loads at once.
        if (!c.visible && c.label != "main" && find("main") && !main_ready) deferred_loads.emplace_back(c.label, page);
        else webkit_web_view_load_uri(raw->view, page.c_str());
        // For a hidden window only the view is marked visible, so it appears as soon as its window
        // is shown.
        if (c.visible) gtk_widget_show_all(raw->window);
        else gtk_widget_show(GTK_WIDGET(raw->view));
        return {};
    }

    // The desktop's own choice, read once before the program sets the preference: its dark preference
    // or a dark theme name ("Adwaita-dark").
    static bool system_prefers_dark() {
        // The static is set on the first call and kept. Later the preference holds what this
        // program has set, so reading it again would no longer tell the desktop's choice.
        static const bool dark = [] {
            gboolean prefer = FALSE;
            gchar* name = nullptr;
            g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer, "gtk-theme-name", &name, nullptr);
            const bool named_dark = name && std::string_view(name).find("-dark") != std::string_view::npos;
            // The name was returned as a copy and is freed here, after the comparison; g_free also
            // accepts null.
            g_free(name);
            return prefer || named_dark;
        }();
        return dark;
    }

    static void apply_theme(const std::optional<std::string>& theme) {
        // GTK follows one preference per process: the window's theme, or the desktop's when it follows the system.
        const bool system_dark = system_prefers_dark();  // read before the first change
        // Only the exact text "dark" gives dark. Any other stated theme gives light, and no theme
        // gives the desktop's value.
        const bool dark = theme ? *theme == "dark" : system_dark;
        // Each set reloads the theme's style sheets, even to the same value: only a change is set.
        GtkSettings* settings = gtk_settings_get_default();
        gboolean current = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
        if (static_cast<bool>(current) != dark) g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
    }

    // Starts the call in the page and returns without waiting for it. The payload must be JSON
    // text. A page that has not defined the receiving function drops the event quietly.
    void deliver(Window& w, const std::string& event, const std::string& payload) {
        // Name and payload travel as arguments: event data never becomes script text.
        GVariantBuilder args;
        // WebKit makes each dictionary entry a named argument of the function body, so the keys
        // "name" and "payload" must match the names used in that script.
        g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(event.c_str()));
        g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
        static constexpr const char* kBody =
            "if (typeof window.__TAMSU_EVENT__ === 'function') window.__TAMSU_EVENT__(name, JSON.parse(payload));";
        // The length -1 marks a script that ends in a null byte. The arguments are a floating
        // variant that the call takes over, so nothing is freed here.
        webkit_web_view_call_async_javascript_function(
            w.view, kBody, -1, g_variant_builder_end(&args), nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer) {
                // Finishing collects the result or the error, for example when JSON.parse rejects
                // the payload or the window closed first. Either way the event is only logged as
                // not delivered, and the sender is not told.
                GError* error = nullptr;
                JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (v) g_object_unref(v);
                if (error) {
                    logging::debug(kLogTarget, "event not delivered: {}", error->message);
                    g_error_free(error);
                }
            },
            nullptr);
    }
};

// Only the state is set up here. The parts that need a display come from create(), which opens GTK
// first.
WebKitShell::WebKitShell(const AppContext& context) : impl_(std::make_unique<Impl>(*this, context)) {}

namespace {
// Whether the machine has a GPU render node for WebKit's DMA-BUF renderer to draw with.
bool has_render_node() {
    // With an error code, a missing or unreadable folder gives an empty range instead of an
    // exception, and the answer is false. An entry such as "renderD128" gives true.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
        if (entry.path().filename().string().starts_with("renderD")) return true;
    return false;
}
}  // namespace

// Must come before the first web view, because a web process gets its environment when it starts
// and does not see later changes.
void WebKitShell::prepare_environment() {
    ::setenv("WEBKIT_SKIA_GPU_PAINTING_THREADS", "1", 0);
    // Without a render node the DMA-BUF renderer composites through a software GL, and on a busy
    // machine the pages then draw a frame or two a second for seconds on end: animation frames and
    // transitions (the level bar's) stand still. The shared-memory renderer keeps up.
    if (!has_render_node()) ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

ShellResult<std::unique_ptr<WebKitShell>> WebKitShell::create(const AppContext& context) {
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
    // The constructor is private, so make_unique cannot reach it. From here on the unique_ptr also
    // cleans up.
    std::unique_ptr<WebKitShell> shell(new WebKitShell(context));
    Impl& impl = *shell->impl_;
    // An ephemeral context keeps website data in memory only, so nothing of it is left on disk
    // after the program ends.
    impl.web_context = webkit_web_context_new_ephemeral();
    // The handler keeps a pointer to the Impl, which lives on the heap. It stays valid when the
    // shell's unique_ptr is handed to the caller.
    webkit_web_context_register_uri_scheme(impl.web_context, "tamsu", &Impl::on_scheme_request, &impl, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.web_context);
    // Pages of the scheme then count as a secure context, as https pages do, and may use the web
    // features limited to it.
    webkit_security_manager_register_uri_scheme_as_secure(security, "tamsu");
    // Lets pages send cross-origin style requests to the scheme, which the engine otherwise allows
    // for a few built-in schemes only.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tamsu");
    // Every window of the program carries the brand's icon.
    if (GdkPixbuf* icon = window_icon(context)) {
        // GTK keeps its own reference to the pixbuf, whose pixels are still the context's bytes.
        // The context therefore has to stay alive as long as windows use the icon.
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }
    return shell;
}

// Has to run on the loop's thread. The Impl is freed only after this body, so the destroy handlers
// can still use it, and they still report WindowDestroyed to the stored callback.
WebKitShell::~WebKitShell() {
    // Goes first, so work still queued finds the token expired and does nothing, even if it runs
    // while the windows are being taken down.
    impl_->alive.reset();
    // Destroying a window removes it from the map.
    while (!impl_->windows.empty()) gtk_widget_destroy(impl_->windows.begin()->second->window);
    if (impl_->indicator) g_object_unref(impl_->indicator);
    // Released after the windows, whose views were made in this context.
    if (impl_->web_context) g_object_unref(impl_->web_context);
}

ShellResult<void> WebKitShell::create_window(const WindowConfig& config) {
    // Capturing by reference is enough: on_loop returns only when the function has finished or has
    // been withdrawn before it began.
    return impl_->on_loop<void>([&] { return impl_->create(config); });
}

namespace {
// Looks the window up on the loop thread and runs the function there, or answers that the label is
// unknown. The reference is good only inside the function, because a later turn of the loop may
// destroy the window.
template <typename F>
ShellResult<void> on_window(WebKitShell::Impl& impl, std::string_view label, F fn) {
    return impl.on_loop<void>([&]() -> ShellResult<void> {
        Window* w = impl.find(label);
        if (!w) return no_window(label);
        return fn(*w);
    });
}
}  // namespace

ShellResult<void> WebKitShell::show_window(std::string_view label) {
    return on_window(*impl_, label, [](Window& w) -> ShellResult<void> {
        gtk_widget_show_all(w.window);
        return {};
    });
}
// Hiding keeps the window, its record and its page, so the label stays in use and show_window
// brings the same page back.
ShellResult<void> WebKitShell::hide_window(std::string_view label) {
    return on_window(*impl_, label, [](Window& w) -> ShellResult<void> {
        gtk_widget_hide(w.window);
        return {};
    });
}
// Presenting also shows a hidden window and brings back a minimised one. Whether it really gets
// the focus is up to the window manager.
ShellResult<void> WebKitShell::focus_window(std::string_view label) {
    return on_window(*impl_, label, [](Window& w) -> ShellResult<void> {
        gtk_window_present(GTK_WINDOW(w.window));
        return {};
    });
}
// Fractions are cut towards zero, so 10.7 becomes 10 and -10.7 becomes -10.
ShellResult<void> WebKitShell::move_window(std::string_view label, double x, double y) {
    return on_window(*impl_, label, [&](Window& w) -> ShellResult<void> {
        gtk_window_move(GTK_WINDOW(w.window), static_cast<gint>(x), static_cast<gint>(y));
        return {};
    });
}
// Both sizes must still be at least 1 after the fraction is cut: 0.5 becomes 0, which GTK rejects.
ShellResult<void> WebKitShell::resize_window(std::string_view label, double width, double height) {
    return on_window(*impl_, label, [&](Window& w) -> ShellResult<void> {
        gtk_window_resize(GTK_WINDOW(w.window), static_cast<gint>(width), static_cast<gint>(height));
        return {};
    });
}

// Collects everything in one turn of the loop, so the values belong together. The result is a copy
// and may be out of date as soon as the loop goes on.
ShellResult<WindowState> WebKitShell::window_state(std::string_view label) {
    return impl_->on_loop<WindowState>([&]() -> ShellResult<WindowState> {
        Window* w = impl_->find(label);
        if (!w) return std::unexpected(no_window(label).error());
        GtkWindow* win = GTK_WINDOW(w->window);
        gint x = 0, y = 0, width = 0, height = 0;
        gtk_window_get_position(win, &x, &y);
        gtk_window_get_size(win, &width, &height);
        WindowState s;
        s.label = w->label;
        // GTK gives null for a window without a title, which a string cannot be built from.
        s.title = gtk_window_get_title(win) ? gtk_window_get_title(win) : "";
        s.x = x, s.y = y, s.width = width, s.height = height;
        s.visible = gtk_widget_get_visible(w->window);
        s.focused = gtk_window_is_active(win);
        s.maximized = gtk_window_is_maximized(win);
        // The stored setting as it is: empty while the window follows the system. window_theme is
        // the one that turns this into "dark" or "light".
        s.theme = w->theme;
        s.zoom = webkit_web_view_get_zoom_level(w->view);
        return s;
    });
}

ShellResult<MonitorInfo> WebKitShell::window_monitor(std::string_view label) {
    return impl_->on_loop<MonitorInfo>([&]() -> ShellResult<MonitorInfo> {
        Window* w = impl_->find(label);
        if (!w) return std::unexpected(no_window(label).error());
        GdkDisplay* display = gtk_widget_get_display(w->window);
        GdkWindow* gw = gtk_widget_get_window(w->window);
        // A window that has not been realised has no GdkWindow, so the primary monitor stands in
        // for it. The primary may be null as well, and then the first monitor is tried before
        // giving up.
        GdkMonitor* m = gw ? gdk_display_get_monitor_at_window(display, gw) : gdk_display_get_primary_monitor(display);
        if (!m) m = gdk_display_get_monitor(display, 0);
        if (!m) return std::unexpected("no monitor");
        GdkRectangle r;
        // GDK measures in application pixels: a screen 3840 device pixels wide at scale factor 2
        // gives a width of 1920 and a scale of 2.
        gdk_monitor_get_geometry(m, &r);
        const char* model = gdk_monitor_get_model(m);
        return MonitorInfo{model ? model : "", r.x, r.y, r.width, r.height, static_cast<double>(gdk_monitor_get_scale_factor(m))};
    });
}

// The labels come in the map's sorted order, not in order of creation. A call the loop does not
// take gives an empty list, which looks the same as having no windows.
std::vector<std::string> WebKitShell::window_labels() {
    auto r = impl_->on_loop<std::vector<std::string>>([&]() -> ShellResult<std::vector<std::string>> {
        std::vector<std::string> out;
        for (const auto& [l, w] : impl_->windows) out.push_back(l);
        return out;
    });
    return r ? *r : std::vector<std::string>{};
}

// May be called from any thread and replaces the former handler. The handler itself runs on the
// loop thread inside on_delete, and its true keeps the window open.
void WebKitShell::set_close_handler(std::function<bool(const std::string&)> prevent) {
    std::lock_guard lock(impl_->mutex);
    impl_->close_handler = std::move(prevent);
}

void WebKitShell::emit(std::string_view event, std::string_view payload_json) {
    // The texts are copied because emit may return before the loop reaches the work. The raw
    // pointer to the Impl is enough, since post_live runs nothing after the shell has gone.
    impl_->post_live([impl = impl_.get(), e = std::string(event), p = std::string(payload_json)] {
        for (auto& [l, w] : impl->windows) impl->deliver(*w, e, p);
    });
}

// Unlike emit it reports an unknown label, and so it waits for the loop. Success means that the
// script was handed to WebKit, not that the page has handled the event.
ShellResult<void> WebKitShell::emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
    return on_window(*impl_, label, [&](Window& w) -> ShellResult<void> {
        impl_->deliver(w, std::string(event), std::string(payload_json));
        return {};
    });
}

// Goes straight to the router on the calling thread, without a turn of the loop.
void WebKitShell::set_dispatcher(Dispatcher dispatcher) { impl_->router.set_dispatcher(std::move(dispatcher)); }

// The first call creates the indicator; later calls keep it and only replace its menu, its title
// and the stored configuration. The configuration is moved into place last, because the menu and
// the title are built from it.
ShellResult<void> WebKitShell::set_tray(TrayConfig tray) {
    return impl_->on_loop<void>([&]() -> ShellResult<void> {
        Impl& impl = *impl_;
        if (!impl.indicator) {
            // Written once, when the indicator is made, so later calls do not touch the icon file.
            const auto icons = write_tray_icon(impl.context);
            // Without a status-notifier host the indicator falls back to a status icon and looks its folder
            // up in the icon theme's search path, reading past the list's end when the folder is not in it:
            // the folder goes first in the list.
            if (icons) gtk_icon_theme_prepend_search_path(gtk_icon_theme_get_default(), icons->c_str());
            // Newer releases of the indicator library mark both constructors deprecated and offer no other.
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            impl.indicator = icons ? app_indicator_new_with_path(impl.context.config.identifier.c_str(), kTrayIconName,
                                                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icons->c_str())
                                   : app_indicator_new(impl.context.config.identifier.c_str(), "audio-input-microphone",
                                                       APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
            G_GNUC_END_IGNORE_DEPRECATIONS
            app_indicator_set_status(impl.indicator, APP_INDICATOR_STATUS_ACTIVE);
        }
        GtkWidget* menu = gtk_menu_new();
        // The old pairs point to items of the menu about to be replaced, so they go before that
        // menu is released.
        impl.tray_items.clear();
        for (const auto& item : tray.items) {
            GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
            impl.tray_items.emplace_back(mi, item.id);
            // One handler serves all items and finds the id by comparing the widget that was
            // activated. It reads the stored configuration at the click, not the one being built
            // here.
            g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer data) {
                                 auto* impl = static_cast<Impl*>(data);
                                 for (const auto& [widget, id] : impl->tray_items)
                                     if (widget == GTK_WIDGET(mi) && impl->tray && impl->tray->on_item) impl->tray->on_item(id);
                             }),
                             &impl);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
        }
        gtk_widget_show_all(menu);
        // The indicator takes hold of the new menu and lets go of the former one.
        app_indicator_set_menu(impl.indicator, GTK_MENU(menu));
        // The indicator has no tooltip of its own, so the title carries that text;
        // set_tray_tooltip does the same.
        app_indicator_set_title(impl.indicator, tray.tooltip.c_str());
        impl.tray = std::move(tray);
        return {};
    });
}

ShellResult<void> WebKitShell::set_tray_tooltip(std::string_view text) {
    return impl_->on_loop<void>([&]() -> ShellResult<void> {
        // Needs a set_tray before it, which makes the indicator and stores the configuration
        // changed here.
        if (!impl_->indicator || !impl_->tray) return std::unexpected("no tray icon");
        impl_->tray->tooltip = std::string(text);
        app_indicator_set_title(impl_->indicator, impl_->tray->tooltip.c_str());
        return {};
    });
}

ShellResult<void> WebKitShell::write_clipboard_text(std::string_view text) {
    return impl_->on_loop<void>([&]() -> ShellResult<void> {
        // The length is passed because a string_view need not end in a null byte. GTK copies the
        // text, so the caller's buffer may go afterwards.
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(), static_cast<gint>(text.size()));
        return {};
    });
}

ShellResult<std::string> WebKitShell::read_clipboard_text() {
    return impl_->on_loop<std::string>([&]() -> ShellResult<std::string> {
        // GTK turns the main loop while it waits for the clipboard's owner, so other events and
        // posted work can run before this returns.
        gchar* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        if (!t) return std::unexpected("the clipboard holds no text");
        std::string out = t;
        g_free(t);
        return out;
    });
}

// Activation emits the same signal as a click, so on_item has already run when this returns. With
// repeated ids the first item is taken.
ShellResult<void> WebKitShell::activate_tray_item(std::string_view id) {
    return impl_->on_loop<void>([&]() -> ShellResult<void> {
        for (const auto& [widget, item] : impl_->tray_items)
            if (item == id) {
                gtk_menu_item_activate(GTK_MENU_ITEM(widget));
                return {};
            }
        return std::unexpected("tray item not found: " + std::string(id));
    });
}

ShellResult<void> WebKitShell::request_close(std::string_view label) {
    // What the window manager's close button does, delivered at once instead of from an idle source.
    return on_window(*impl_, label, [](Window& w) -> ShellResult<void> {
        GtkWidget* window = w.window;
        GdkEvent* event = gdk_event_new(GDK_DELETE);
        // Marks the event as made by the program and not received from the display server.
        event->any.send_event = TRUE;
        gboolean kept = FALSE;
        // Calls on_delete directly and puts its answer in kept, so CloseRequested and the close
        // handler run as for a real close.
        g_signal_emit_by_name(window, "delete-event", event, &kept);
        gdk_event_free(event);
        // GTK destroys a window after an unanswered close only when it dispatches the event
        // itself. Here just the signal was emitted, so that step is done by hand.
        if (!kept) gtk_widget_destroy(window);  // frees W
        return {};
    });
}

// Returns without waiting for the user. The callback later runs on the loop thread with JSON text:
// true or false for a message, and a path, a list of paths or null for a file dialog.
void WebKitShell::show_dialog(DialogRequest request, DialogCallback done) {
    impl_->post_live([impl = impl_.get(), request = std::move(request), done = std::move(done)]() mutable {
        // Parsing without exceptions marks bad text as discarded. That is not an object either, so
        // bad or odd options end as an empty object and the defaults apply.
        json opts = json::parse(request.options, nullptr, false);
        if (!opts.is_object()) opts = json::object();
        // A key that is missing or holds something other than a string gives the fallback.
        auto text = [&](const char* key, const char* fallback) {
            return opts.contains(key) && opts[key].is_string() ? opts[key].get<std::string>() : std::string(fallback);
        };
        // An unknown window label is no error here; the dialog just opens without a parent.
        Window* parent = impl->find(request.window);
        GtkWindow* parent_win = parent ? GTK_WINDOW(parent->window) : nullptr;
        if (request.kind == DialogKind::Message) {
            GtkWidget* d = gtk_message_dialog_new(parent_win, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK_CANCEL, "%s",
                                                  text("message", "").c_str());
            gtk_window_set_title(GTK_WINDOW(d), text("title", "Tamsu").c_str());
            // Moved to the heap because the signal carries only a pointer. The response handler
            // takes it into a unique_ptr and so frees it after the one answer.
            auto* cb = new DialogCallback(std::move(done));
            g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                                 std::unique_ptr<DialogCallback> cb(static_cast<DialogCallback*>(data));
                                 // The dialog goes before the callback runs, so it is off the way
                                 // if the callback opens another. Closing it without a button is a
                                 // response too, and it answers "false" like Cancel.
                                 gtk_widget_destroy(GTK_WIDGET(d));
                                 (*cb)(response == GTK_RESPONSE_OK ? "true" : "false");
                             }),
                             cb);
            gtk_widget_show(d);
            return;
        }
        const bool save = request.kind == DialogKind::Save;
        const bool folder = opts.value("directory", false);
        // Saving wins over the folder option: with save set, "directory" has no effect on the
        // action.
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            text("title", save ? "Save" : "Open").c_str(), parent_win,
            save ? GTK_FILE_CHOOSER_ACTION_SAVE : folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
            nullptr, nullptr);
        GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
        // Several files can be chosen only when opening. The response handler reads this setting
        // back to decide the shape of its answer.
        gtk_file_chooser_set_select_multiple(fc, !save && opts.value("multiple", false));
        if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
        if (opts.contains("defaultPath") && opts["defaultPath"].is_string())
            gtk_file_chooser_set_current_name(fc, opts["defaultPath"].get<std::string>().c_str());
        if (opts.contains("filters") && opts["filters"].is_array())
            for (const auto& f : opts["filters"]) {
                // Each filter entry gets its own choice in the dialog. An extension "png" becomes
                // the pattern "*.png", and entries that are not strings are left out.
                GtkFileFilter* filter = gtk_file_filter_new();
                gtk_file_filter_set_name(filter, f.value("name", "").c_str());
                if (f.contains("extensions") && f["extensions"].is_array())
                    for (const auto& e : f["extensions"])
                        if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
                // The chooser takes over the filter, so it is not released here.
                gtk_file_chooser_add_filter(fc, filter);
            }
        auto* cb = new DialogCallback(std::move(done));
        g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                             std::unique_ptr<DialogCallback> cb(static_cast<DialogCallback*>(data));
                             // Stays null unless the user accepts, so cancelling and closing both
                             // answer "null".
                             json answer = nullptr;
                             if (response == GTK_RESPONSE_ACCEPT) {
                                 GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                                 json paths = json::array();
                                 for (GSList* f = files; f; f = f->next) {
                                     paths.push_back(static_cast<char*>(f->data));
                                     // Each name and then the list itself are owned by this
                                     // handler. The JSON array has already copied the text.
                                     g_free(f->data);
                                 }
                                 g_slist_free(files);
                                 const bool multiple = gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(d));
                                 // One chosen file /tmp/a.txt answers "/tmp/a.txt" as a JSON
                                 // string, or ["/tmp/a.txt"] when several were allowed. An empty
                                 // single choice answers null.
                                 answer = multiple ? paths : paths.empty() ? json(nullptr) : paths[0];
                             }
                             // Drops the reference from the chooser's creation, which kept the
                             // dialog alive while it was open. The choices have been read by now.
                             g_object_unref(d);
                             (*cb)(answer.dump());
                         }),
                         cb);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    });
}

// For a known window the answer holds a theme even if none was set; window_state gives the bare
// setting instead.
ShellResult<std::optional<std::string>> WebKitShell::window_theme(std::string_view label) {
    return impl_->on_loop<std::optional<std::string>>([&]() -> ShellResult<std::optional<std::string>> {
        Window* w = impl_->find(label);
        if (!w) return std::unexpected(no_window(label).error());
        // A window that follows the system shows the desktop's choice.
        if (!w->theme) return std::optional<std::string>(Impl::system_prefers_dark() ? "dark" : "light");
        return w->theme;
    });
}

ShellResult<void> WebKitShell::set_window_theme(std::string_view label, std::optional<std::string> theme) {
    return on_window(*impl_, label, [&](Window& w) -> ShellResult<void> {
        // Stored for this window, while the preference below holds for the process. Setting one
        // window to "dark" and then another to no theme brings the whole program back to the
        // desktop's choice.
        w.theme = theme;
        Impl::apply_theme(theme);
        return {};
    });
}

// A factor of 1.0 is the normal size. window_state reads the value back from the view.
ShellResult<void> WebKitShell::set_zoom(std::string_view label, double factor) {
    return on_window(*impl_, label, [&](Window& w) -> ShellResult<void> {
        webkit_web_view_set_zoom_level(w.view, factor);
        return {};
    });
}

// The drag belongs to the window manager, which wants the button and the time of the press that
// began it. Without a press in this view there is nothing to pass on, and the call fails.
ShellResult<void> WebKitShell::start_dragging(std::string_view label) {
    return on_window(*impl_, label, [](Window& w) -> ShellResult<void> {
        if (!w.last_press) return std::unexpected("no pointer press to drag from");
        gtk_window_begin_move_drag(GTK_WINDOW(w.window), static_cast<gint>(w.last_press->button), w.last_press->x_root,
                                   w.last_press->y_root, w.last_press->time);
        return {};
    });
}

ShellResult<void> WebKitShell::toggle_maximize(std::string_view label) {
    return on_window(*impl_, label, [](Window& w) -> ShellResult<void> {
        GtkWindow* win = GTK_WINDOW(w.window);
        // Reads the state GTK last learned from the window manager. A change asked for just before
        // may not show in it yet.
        if (gtk_window_is_maximized(win)) gtk_window_unmaximize(win);
        else gtk_window_maximize(win);
        return {};
    });
}

// Destroys the windows on the loop thread first, so their handlers run and their events are
// reported. The result of that step is ignored, and the restart goes on even if the loop did not
// answer.
void WebKitShell::restart() {
    (void)impl_->on_loop<void>([&]() -> ShellResult<void> {
        while (!impl_->windows.empty()) gtk_widget_destroy(impl_->windows.begin()->second->window);
        return {};
    });
    reexecute_self();
    // Reached only if reexecute_self returns. It ends the process with status 1 and runs no
    // destructors or exit handlers.
    std::_Exit(1);
}

void WebKitShell::exit(int code) {
    // Always through the loop: an exit asked for once the loop has ended (a signal during the exit
    // event) has nothing left to do, and must not touch the loop's state from another thread.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>([impl = impl_.get(), token = std::weak_ptr<const bool>(impl_->alive), code] {
            // Tested on the loop thread before the Impl is touched, since the shell may have been
            // destroyed while this work was queued.
            if (token.expired()) return;
            impl->exit_code = code;
            // The flag covers a quit handled while no main loop is running, when there is nothing
            // for gtk_main_quit to end: run() sees it and does not enter the loop.
            impl->quit_requested = true;
            if (gtk_main_level() > 0) gtk_main_quit();
        }),
        [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Stores the callback, creates the configured windows, reports Ready, queues the ready function
// and then stays in the loop until exit() ends it. The callback comes first so that events during
// window creation already reach it.
int WebKitShell::run(std::function<void(DesktopShell&)> ready, std::function<void(const RunEvent&)> on_event) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->on_event = std::move(on_event);
    }
    // Set before the windows are created, so that calls made on this thread from here on run
    // directly.
    impl_->loop_thread = std::this_thread::get_id();
    for (const auto& w : impl_->context.config.app.windows)
        if (w.create)
            if (auto r = impl_->create(w); !r) logging::error(kLogTarget, "window {}: {}", w.label, r.error());
    impl_->report({RunEventKind::Ready, "", 0});
    // READY runs first thing in the loop, so the pages' web process starts while it works.
    if (ready)
        g_idle_add_full(
            G_PRIORITY_HIGH,
            [](gpointer p) -> gboolean {
                (*static_cast<std::function<void()>*>(p))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>([this, ready = std::move(ready)] { ready(*this); }),
            [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    impl_->loop_ended.store(false);
    if (!impl_->quit_requested) gtk_main();
    // From here on_loop refuses calls from other threads at once, instead of letting each wait 30
    // seconds for a loop that has ended. Calls on this thread still run, so the exit callbacks
    // below can use the shell.
    impl_->loop_ended.store(true);
    impl_->report({RunEventKind::ExitRequested, "", impl_->exit_code});
    impl_->report({RunEventKind::Exit, "", impl_->exit_code});
    // The code from the last exit() the loop handled, or 0 if none was given.
    return impl_->exit_code;
}

// Blocks the calling thread, so it belongs on a thread other than the loop's: the load events that
// end the wait are handled there. The mutex is free while it waits.
ShellResult<void> WebKitShell::wait_until_loaded(std::string_view label, std::chrono::milliseconds timeout) {
    std::unique_lock lock(impl_->mutex);
    const bool ok = impl_->loaded_changed.wait_for(lock, timeout, [&] {
        // An unknown label is no error at once. A window created and loaded within the time limit
        // still counts; otherwise the wait runs out.
        auto it = impl_->loaded.find(label);
        return it != impl_->loaded.end() && it->second;
    });
    if (!ok) return std::unexpected("the page of " + std::string(label) + " did not load");
    return {};
}

// Starts the function on the loop thread, then waits on the calling thread for the page's answer.
// It has to be called from another thread than the loop's, because that loop delivers the answer.
ShellResult<std::string> WebKitShell::call_page_function(std::string_view label, std::string_view body) {
    // Shared because the caller may give up after 30 seconds while the page still works. The late
    // callback then fills a promise that still exists, and nobody reads it.
    auto promise = std::make_shared<std::promise<ShellResult<std::string>>>();
    auto result = promise->get_future();
    auto posted = on_window(*impl_, label, [&](Window& w) -> ShellResult<void> {
        webkit_web_view_call_async_javascript_function(
            w.view, body.data(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* res, gpointer data) {
                // Takes over the heap-held pointer made for the call, so it is freed on every way
                // out of the callback.
                std::unique_ptr<std::shared_ptr<std::promise<ShellResult<std::string>>>> p(
                    static_cast<std::shared_ptr<std::promise<ShellResult<std::string>>>*>(data));
                GError* error = nullptr;
                JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
                // No value means that the script threw, or could not be run. The error's text goes
                // to the caller, with a fixed text if there is none.
                if (!v) {
                    (*p)->set_value(std::unexpected(std::string(error ? error->message : "script failed")));
                    if (error) g_error_free(error);
                    return;
                }
                // The default for a function that returns nothing, and for a value that has no
                // JSON form. Otherwise 1 + 1 gives 2, and a string comes back in its quotes.
                std::string out = "null";
                if (!jsc_value_is_undefined(v)) {
                    char* text = jsc_value_to_json(v, 0);
                    if (text) out = text;
                    g_free(text);
                }
                g_object_unref(v);
                (*p)->set_value(std::move(out));
            },
            new std::shared_ptr<std::promise<ShellResult<std::string>>>(promise));
        return {};
    });
    // The script was never started, for example because the window is unknown, so there is no
    // answer to wait for.
    if (!posted) return std::unexpected(posted.error());
    // Counts from the moment the script was handed over, on top of the time the loop took to
    // accept the call.
    if (result.wait_for(kLoopWait) != std::future_status::ready) return std::unexpected("the page did not answer");
    return result.get();
}

// Works like call_page_function: the request starts on the loop thread, a shared promise carries
// the image back, and the caller waits on a different thread.
ShellResult<std::string> WebKitShell::snapshot_png(std::string_view label) {
    auto promise = std::make_shared<std::promise<ShellResult<std::string>>>();
    auto result = promise->get_future();
    auto posted = on_window(*impl_, label, [&](Window& w) -> ShellResult<void> {
        webkit_web_view_get_snapshot(
            w.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* res, gpointer data) {
                std::unique_ptr<std::shared_ptr<std::promise<ShellResult<std::string>>>> p(
                    static_cast<std::shared_ptr<std::promise<ShellResult<std::string>>>*>(data));
                GError* error = nullptr;
                cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &error);
                if (!surface) {
                    (*p)->set_value(std::unexpected(std::string(error ? error->message : "snapshot failed")));
                    if (error) g_error_free(error);
                    return;
                }
                std::string png;
                // Encodes within this call, so the local string may serve as its target.
                cairo_surface_write_to_png_stream(
                    surface,
                    [](void* closure, const unsigned char* bytes, unsigned int n) {
                        // Cairo hands over the image in pieces, each added to the end. The length
                        // is passed because PNG data contains null bytes.
                        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(bytes), n);
                        return CAIRO_STATUS_SUCCESS;
                    },
                    &png);
                // The finished snapshot is owned by this callback and is released once the image
                // has been encoded.
                cairo_surface_destroy(surface);
                (*p)->set_value(std::move(png));
            },
            new std::shared_ptr<std::promise<ShellResult<std::string>>>(promise));
        return {};
    });
    if (!posted) return std::unexpected(posted.error());
    if (result.wait_for(kLoopWait) != std::future_status::ready) return std::unexpected("the snapshot did not finish");
    return result.get();
}

}  // namespace platform_linux
