// The loopback bridge: pages, commands and events over HTTP on 127.0.0.1.
#include "tamsu_app/loopback_bridge.hpp"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <list>
#include <map>
#include <nlohmann/json.hpp>
#include <chrono>
#include <thread>

#include "http_front/front.hpp"
#include "http_front/loopback_socket.hpp"
#include "http_front/router.hpp"
#include "logging/log.hpp"
#include "tamsu_app/shell_router.hpp"
#include "text/unicode.hpp"

namespace tamsu_app {
namespace {

constexpr std::string_view kLogTarget = "tamsu_app::bridge";
constexpr const char* kHost = "127.0.0.1";
// A command that has not answered by then is reported to the page as failed.
constexpr auto kCommandTimeout = std::chrono::minutes(10);
// Longest time an idle event stream waits before it writes a keep-alive line; a write that fails
// is how a stream with nothing to send learns that its peer has left.
constexpr auto kEventPoll = std::chrono::milliseconds(500);
// The largest body a command takes is a text the page hands over (a summary or notes edit, the text
// a file is saved with, a chat turn's transcript tail): a few MB for a day-long meeting. No command
// takes more; a larger body is refused (413) before it is read.
constexpr std::size_t kMaxBody = std::size_t{16} << 20;
// A command holds its worker until it is answered or times out, so this also bounds how many
// commands can be waiting at once.
constexpr std::size_t kWorkers = 32;
// The one monitor reported for every window; create_window centres against the same numbers.
const MonitorInfo kMonitor{"loopback", 0, 0, 1920, 1080, 1.0};

using json = nlohmann::ordered_json;

// Gives 64 hex characters from 32 random bytes, high half first: the byte 0x3f becomes "3f".
std::string random_token() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();  // no entropy: never run with a guessable token
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) out += {hex[b >> 4], hex[b & 15]};
    return out;
}

// The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
// sides. Its running time does not depend on where the contents differ.
bool same_secret(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

ShellResult<void> no_window(std::string_view label) { return std::unexpected("window not found: " + std::string(label)); }

// One open event stream: the events queued for it until the connection takes them.
struct Subscriber {
    // Label the page gave when it opened the stream; events addressed to another label are not
    // queued here.
    std::string window;
    std::deque<std::string> queue;
};

}  // namespace

BridgeOptions BridgeOptions::from_environment() {
    BridgeOptions o;
    // Text that is not a number becomes 0, and start() clamps negative ports to 0 as well.
    if (const char* p = std::getenv("TAMSU_BRIDGE_PORT")) o.port = std::atoi(p);
    if (const char* t = std::getenv("TAMSU_BRIDGE_TOKEN")) {
        o.token = t;
        // Read once: the children this process starts (a browser among them) must not inherit it.
        ::unsetenv("TAMSU_BRIDGE_TOKEN");
    }
    return o;
}

// State shared by shell callers, request handlers and event streams. The mutex guards the fields
// declared after it. Callbacks stored here are copied out under the lock and called without it,
// because they may call shell methods that lock the same non-recursive mutex.
struct LoopbackBridge::Impl {
    LoopbackBridge& self;
    const AppContext& context;
    BridgeOptions options;
    ShellRouter router;
    http_front::Router server;
    std::unique_ptr<http_front::Front> front;
    std::thread server_thread;
    // Stays 0 until start() has bound the socket; origin() and the Host check both depend on it.
    int port = 0;
    bool started = false;

    std::mutex mutex;
    // Event streams and run() wait on this one condition for different things, so notifiers use
    // notify_all; notify_one could wake the wrong waiter and leave the right one asleep.
    std::condition_variable changed;
    std::map<std::string, WindowState> windows;
    // A list, because each stream keeps an iterator to its own entry, which must stay valid while
    // other streams come and go.
    std::list<Subscriber> subscribers;
    std::optional<TrayConfig> tray;
    std::optional<std::string> clipboard;
    // Answers posted ahead of time, used up in order, one for each show_dialog call.
    std::deque<std::string> dialog_answers;
    std::function<bool(const std::string&)> close_handler;
    std::function<void(const RunEvent&)> on_event;
    std::optional<int> exit_code;
    bool stopping = false;

    Impl(LoopbackBridge& s, const AppContext& ctx, BridgeOptions o)
        : self(s), context(ctx), options(std::move(o)), router(s, *ctx.authority) {
        if (options.token.empty()) options.token = random_token();
    }

    std::string origin() const { return "http://" + std::string(kHost) + ":" + std::to_string(port); }

    // Requests carrying an Origin must come from the bridge's own pages.
    bool origin_ok(const httplib::Request& req) const {
        // A request without an Origin header passes here and is still held to the token where
        // screen() asks for one.
        return !req.has_header("Origin") || req.get_header_value("Origin") == origin();
    }
    // Only the bridge's own address: a page of another site whose name resolves to 127.0.0.1 sends its
    // own name here.
    bool host_ok(const httplib::Request& req) const {
        // Host names ignore case, but the port must be present and equal: on port 8080
        // "LocalHost:8080" passes, while "localhost" alone does not.
        const std::string host = text::ascii_lower(req.get_header_value("Host"));
        const std::string port_part = ":" + std::to_string(port);
        return host == kHost + port_part || host == "localhost" + port_part;
    }
    // Everything is decided from the request line and headers, before any body is read: a refused
    // request costs no memory however large a body it announces.
    http_front::Verdict screen(const http_front::Head& head) const {
        const httplib::Request& req = head.request;
        auto refuse_early = [](int status, std::string why) {
            return http_front::Verdict{http_front::Answer{status, std::move(why), "text/plain", {}}, 0, {}};
        };
        // This check comes before the split into pages, events and commands, so it applies to page
        // requests too.
        if (!host_ok(req)) return refuse_early(403, "foreign host");
        // Only page requests go without the token, and they carry no body.
        const bool commands = req.method != "GET" || req.path.starts_with("/ipc/") || req.path.starts_with("/shell/");
        const bool events = req.path == "/events";
        if ((commands || events) && !origin_ok(req)) return refuse_early(403, "foreign origin");
        if (commands && !bearer_ok(req)) return refuse_early(401, "missing or wrong token");
        // A browser's EventSource cannot set request headers, so the event stream brings its token
        // in the query instead of in Authorization.
        if (events && !same_secret(req.get_param_value("token"), options.token)) return refuse_early(401, "missing or wrong token");
        // Pages and event streams pass with a body limit of 0, and the 413 is the answer for a
        // request that sends a body anyway.
        if (!commands) return {std::nullopt, 0, {413, "a page request takes no body", "text/plain", {}}};
        const http_front::Answer too_large{413, "body larger than 16 MiB", "text/plain", {}};
        // A declared length is judged at once: 16777216 bytes pass, 16777217 are refused. A body
        // of undeclared length cannot be judged yet, so the limit and its refusal travel with the
        // verdict below.
        if (head.framing.kind == http_front::Framing::Kind::Length && head.framing.length > kMaxBody) return {too_large, 0, {}};
        return {std::nullopt, kMaxBody, too_large};
    }
    bool bearer_ok(const httplib::Request& req) const {
        const std::string auth = req.get_header_value("Authorization");
        // The 7 skips "Bearer " with its space. The view points into auth, which therefore has to
        // be a named local that lives through the comparison.
        return auth.starts_with("Bearer ") && same_secret(std::string_view(auth).substr(7), options.token);
    }
    static void refuse(httplib::Response& res, int status, std::string_view why) {
        res.status = status;
        res.set_content(std::string(why), "text/plain");
    }

    // Queues one frame for each matching stream and wakes them; the streams do the writing on
    // their own threads. A null only means a broadcast. Streams opened later do not see the event.
    void deliver(const std::string& event, const std::string& payload, const std::string* only) {
        json frame = {{"event", event}, {"payload", json::parse(payload, nullptr, false)}};
        // The payload is embedded as JSON, not as quoted text, so one that does not parse is sent
        // as null and the event itself still arrives.
        if (frame["payload"].is_discarded()) frame["payload"] = nullptr;
        std::lock_guard lock(mutex);
        for (auto& s : subscribers)
            if (!only || s.window == *only) s.queue.push_back(frame.dump());
        changed.notify_all();
    }

    // The callback is copied under the lock and run after it, so it may call back into the shell.
    // Before run() has stored one, events reported here are dropped.
    void report(RunEvent e) {
        std::function<void(const RunEvent&)> cb;
        {
            std::lock_guard lock(mutex);
            cb = on_event;
        }
        if (cb) cb(e);
    }

    // Turns an asynchronous command into a blocking request: the responder fulfils a promise, from
    // whatever thread answers, and this thread waits for it.
    void on_ipc(const httplib::Request& req, httplib::Response& res, std::string body) {
        std::promise<Answer> promise;
        auto answer = promise.get_future();
        // The command name is the rest of the path, so /ipc/save_notes calls save_notes. The
        // promise is move-only, so it sits in a shared_ptr to make the responder's lambda
        // copyable; that pointer also keeps it alive after this function has returned.
        Invoke call{req.matches[1].str(),
                    Payload{req.get_header_value("Content-Type") == "application/octet-stream", std::move(body)},
                    Responder([p = std::make_shared<std::promise<Answer>>(std::move(promise))](Answer a) { p->set_value(std::move(a)); }),
                    req.get_header_value("X-Tamsu-Window"), true};
        router.handle(std::move(call));
        // A timeout does not cancel the command. A late answer goes into the promise the responder
        // still owns, and nobody reads it.
        if (answer.wait_for(kCommandTimeout) != std::future_status::ready) return refuse(res, 504, "command timed out");
        Answer a = answer.get();
        // A command's own error is a 400 with its body passed on as JSON, which tells it apart
        // from the plain-text refusals.
        res.status = a.kind == Answer::Kind::Error ? 400 : 200;
        http_front::set_uncompressed_content(res, std::move(a.body), a.kind == Answer::Kind::Bytes ? "application/octet-stream" : "application/json");
    }

    void on_events(const httplib::Request& req, httplib::Response& res) {
        std::list<Subscriber>::iterator sub;
        {
            std::lock_guard lock(mutex);
            // The stream is registered before its first byte is sent, so events emitted from here
            // on are queued for it even while the connection is still being set up.
            sub = subscribers.insert(subscribers.end(), Subscriber{req.get_param_value("window"), {}});
        }
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, sub, first = true](size_t, httplib::DataSink& sink) mutable {
                std::unique_lock lock(mutex);
                // The first call writes a comment line at once, so the page sees the stream open
                // without waiting for an event or the half-second poll.
                if (first) {
                    first = false;
                    lock.unlock();
                    static constexpr std::string_view hello = ": open\n\n";
                    return sink.write(hello.data(), hello.size());
                }
                // The lock is released while waiting. The stream wakes for a queued event, for
                // shutdown or after 500 ms, and an empty queue then leads to the keep-alive.
                changed.wait_for(lock, kEventPoll, [&] { return stopping || !sub->queue.empty(); });
                // Returning false ends the stream, and events still queued are not sent.
                if (stopping) return false;
                std::string out;
                while (!sub->queue.empty()) {
                    // dump() escapes line breaks inside strings, so a frame is one line and fits
                    // one data field; the blank line ends the event.
                    out += "data: " + sub->queue.front() + "\n\n";
                    sub->queue.pop_front();
                }
                // The write happens without the lock, so a slow reader holds up neither deliver()
                // nor the other streams.
                lock.unlock();
                if (out.empty()) out = ": keep-alive\n\n";
                return sink.write(out.data(), out.size());
            },
            [this, sub](bool) {
                // Runs once the response is over, however it ended. The iterator is dead after
                // this, so the provider must not be called again.
                std::lock_guard lock(mutex);
                subscribers.erase(sub);
            });
    }

    // The whole snapshot is built under one lock, so windows, tray and clipboard belong to the
    // same moment. A missing tray or clipboard text appears as null.
    json state_json() {
        std::lock_guard lock(mutex);
        json ws = json::array();
        for (const auto& [label, w] : windows)
            ws.push_back({{"label", label}, {"title", w.title}, {"x", w.x}, {"y", w.y}, {"width", w.width}, {"height", w.height},
                          {"visible", w.visible}, {"focused", w.focused}, {"maximized", w.maximized},
                          {"theme", w.theme ? json(*w.theme) : json(nullptr)}, {"zoom", w.zoom}});
        json t = nullptr;
        if (tray) {
            json items = json::array();
            for (const auto& i : tray->items) items.push_back({{"id", i.id}, {"text", i.text}});
            t = {{"tooltip", tray->tooltip}, {"items", items}};
        }
        return {{"windows", ws}, {"tray", t}, {"clipboard", clipboard ? json(*clipboard) : json(nullptr)}};
    }

    void routes() {
        server.set_payload_max_length(kMaxBody);
        // The body becomes the command's payload as the front gathered it: a large one is not held twice.
        server.Post(R"(/ipc/(.+))", [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
            std::string body;
            // When the front has already gathered the body it is moved out; otherwise it is read
            // here piece by piece.
            if (auto whole = http_front::take_body()) {
                body = std::move(*whole);
            } else if (!read([&](const char* data, std::size_t size) {
                           body.append(data, size);
                           return true;
                       })) {
                return refuse(res, 400, "body not read");
            }
            on_ipc(req, res, std::move(body));
        });
        server.Get("/events", [this](const httplib::Request& req, httplib::Response& res) { on_events(req, res); });
        server.Get("/shell/state", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(state_json().dump(), "application/json");
        });
        server.Post("/shell/ready", [this](const httplib::Request& req, httplib::Response& res) {
            report({RunEventKind::PageReady, req.get_header_value("X-Tamsu-Window"), 0});
            res.set_content("null", "application/json");
        });
        server.Post("/shell/dialog", [this](const httplib::Request& req, httplib::Response& res) {
            // Parsing only checks the answer; the text is stored exactly as it was sent and handed
            // to a later show_dialog.
            if (json::parse(req.body, nullptr, false).is_discarded()) return refuse(res, 400, "answer is not JSON");
            std::lock_guard lock(mutex);
            dialog_answers.push_back(req.body);
            res.set_content("null", "application/json");
        });
        server.Post("/shell/close", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string label = req.get_param_value("window");
            bool closed = false;
            {
                std::unique_lock lock(mutex);
                if (!windows.contains(label)) return refuse(res, 404, "window not found");
                auto handler = close_handler;
                // Both the event callback and the close handler may call shell methods, so they
                // run unlocked.
                lock.unlock();
                report({RunEventKind::CloseRequested, label, 0});
                const bool prevented = handler && handler(label);
                lock.lock();
                // The window may have gone while the lock was released. erase then returns 0, so
                // of two overlapping close requests only one reports the window as destroyed.
                if (!prevented) closed = windows.erase(label) > 0;
            }
            if (closed) report({RunEventKind::WindowDestroyed, label, 0});
            res.set_content(json{{"closed", closed}}.dump(), "application/json");
        });
        server.Post("/shell/tray", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string id = req.get_param_value("item");
            std::function<void(const std::string&)> cb;
            {
                std::lock_guard lock(mutex);
                if (tray)
                    for (const auto& i : tray->items)
                        if (i.id == id) cb = tray->on_item;
            }
            // Covers an unknown id, no tray at all, and a tray whose on_item is empty.
            if (!cb) return refuse(res, 404, "tray item not found");
            cb(id);
            res.set_content("null", "application/json");
        });
        // This pattern matches every path, so it is registered after the specific GET routes.
        server.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            // The policy is built for each request because the origin contains the port, which is
            // unknown when the routes are registered.
            const std::string policy = policy_text(origin(), options.dev_policy);
            ServedAsset a = serve_asset(*context.assets, req.path, policy);
            res.status = a.status;
            if (a.csp) res.set_header("Content-Security-Policy", *a.csp);
            http_front::set_uncompressed_content(res, std::move(a.body), a.content_type);
        });
    }
};

// The context is kept by reference and must outlive the bridge. Routes are in place before start()
// lets a request in.
LoopbackBridge::LoopbackBridge(const AppContext& context, BridgeOptions options)
    : impl_(std::make_unique<Impl>(*this, context, std::move(options))) {
    impl_->routes();
}

LoopbackBridge::~LoopbackBridge() {
    {
        // Streams must be told to stop before the join, as an open one would otherwise keep
        // sending keep-alives. The flag is set under the lock so a stream about to wait cannot
        // miss it.
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->changed.notify_all();
    // A bridge that was never started has neither a front nor a thread to join.
    if (impl_->started) {
        impl_->front->stop();
        impl_->server_thread.join();
    }
}

ShellResult<void> LoopbackBridge::start() {
    // A repeated start succeeds and changes nothing, so run() may follow an explicit start().
    if (impl_->started) return {};
    auto fd = http_front::listen_loopback(static_cast<std::uint16_t>(std::max(impl_->options.port, 0)), 128);
    if (!fd) return std::unexpected("cannot listen on 127.0.0.1");
    // Read back from the socket, since the bound port can differ from the requested one. It must
    // be set before the server thread starts, because screening compares Host and Origin with it.
    impl_->port = http_front::bound_port(*fd);
    impl_->front = std::make_unique<http_front::Front>(
        *fd, impl_->server, [impl = impl_.get()](const http_front::Head& head) { return impl->screen(head); },
        http_front::FrontOptions{.workers = kWorkers});
    impl_->started = true;
    // The socket listens already; a stop that comes before the loop runs ends it as soon as it starts.
    impl_->server_thread = std::thread([this] {
        pthread_setname_np(pthread_self(), "tamsu-bridge");
        if (!impl_->front->run()) logging::warn(kLogTarget, "loopback bridge: cannot serve connections");
    });
    logging::info(kLogTarget, "loopback bridge on {}", impl_->origin());
    return {};
}

int LoopbackBridge::port() const { return impl_->port; }
const std::string& LoopbackBridge::token() const { return impl_->options.token; }
std::string LoopbackBridge::origin() const { return impl_->origin(); }
// The token goes in the fragment, which browsers keep out of the request they send; script on the
// page can still read it.
std::string LoopbackBridge::page_url(std::string_view label) const {
    return impl_->origin() + "/?window=" + std::string(label) + "#token=" + impl_->options.token;
}

ShellResult<void> LoopbackBridge::create_window(const WindowConfig& config) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->windows.contains(config.label)) return std::unexpected("a window labelled " + config.label + " already exists");
    WindowState w;
    w.label = config.label;
    w.title = config.title;
    w.width = config.width;
    w.height = config.height;
    // An explicit position wins over centring, and with neither the window sits at 0. Centred, a
    // 1200 by 800 window gets x = (1920 - 1200) / 2 = 360 and y = (1080 - 800) / 2 = 140.
    w.x = config.x.value_or(config.center ? (kMonitor.width - config.width) / 2 : 0);
    w.y = config.y.value_or(config.center ? (kMonitor.height - config.height) / 2 : 0);
    w.visible = config.visible;
    // A window created hidden does not start focused, whatever the config asks.
    w.focused = config.visible && config.focus;
    w.theme = config.theme;
    impl_->windows[config.label] = w;
    return {};
}

namespace {
// Looks up a window and lets fn change it under the lock. fn must not call a shell method that
// locks, or it deadlocks.
template <typename F>
ShellResult<void> with_window(LoopbackBridge::Impl& impl, std::string_view label, F fn) {
    std::lock_guard lock(impl.mutex);
    auto it = impl.windows.find(std::string(label));
    if (it == impl.windows.end()) return no_window(label);
    fn(it->second);
    return {};
}
}  // namespace

ShellResult<void> LoopbackBridge::show_window(std::string_view label) {
    return with_window(*impl_, label, [](WindowState& w) { w.visible = true; });
}
ShellResult<void> LoopbackBridge::hide_window(std::string_view label) {
    // A hidden window gives up focus too; show_window does not give it back.
    return with_window(*impl_, label, [](WindowState& w) { w.visible = false, w.focused = false; });
}
ShellResult<void> LoopbackBridge::focus_window(std::string_view label) {
    std::lock_guard lock(impl_->mutex);
    // Checked before the loop, so an unknown label leaves the present focus alone. The loop then
    // clears every other window's flag.
    if (!impl_->windows.contains(std::string(label))) return no_window(label);
    for (auto& [l, w] : impl_->windows) w.focused = l == label;
    return {};
}
ShellResult<void> LoopbackBridge::move_window(std::string_view label, double x, double y) {
    return with_window(*impl_, label, [&](WindowState& w) { w.x = x, w.y = y; });
}
ShellResult<void> LoopbackBridge::resize_window(std::string_view label, double width, double height) {
    return with_window(*impl_, label, [&](WindowState& w) { w.width = width, w.height = height; });
}
ShellResult<WindowState> LoopbackBridge::window_state(std::string_view label) {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->windows.find(std::string(label));
    // no_window() returns a ShellResult<void>, so its error text is taken out and wrapped again
    // for this result type.
    if (it == impl_->windows.end()) return std::unexpected(no_window(label).error());
    return it->second;
}
ShellResult<MonitorInfo> LoopbackBridge::window_monitor(std::string_view label) {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->windows.contains(std::string(label))) return std::unexpected(no_window(label).error());
    return kMonitor;
}
std::vector<std::string> LoopbackBridge::window_labels() {
    std::lock_guard lock(impl_->mutex);
    std::vector<std::string> out;
    for (const auto& [l, w] : impl_->windows) out.push_back(l);
    return out;
}
void LoopbackBridge::set_close_handler(std::function<bool(const std::string&)> prevent) {
    std::lock_guard lock(impl_->mutex);
    impl_->close_handler = std::move(prevent);
}
void LoopbackBridge::emit(std::string_view event, std::string_view payload_json) {
    impl_->deliver(std::string(event), std::string(payload_json), nullptr);
}
// An unknown label is not an error: the event simply matches no stream.
ShellResult<void> LoopbackBridge::emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
    const std::string target(label);
    impl_->deliver(std::string(event), std::string(payload_json), &target);
    return {};
}
void LoopbackBridge::set_dispatcher(Dispatcher dispatcher) { impl_->router.set_dispatcher(std::move(dispatcher)); }
ShellResult<void> LoopbackBridge::set_tray(TrayConfig tray) {
    std::lock_guard lock(impl_->mutex);
    // Replaces the previous tray whole, with its items, tooltip and callback.
    impl_->tray = std::move(tray);
    return {};
}
ShellResult<void> LoopbackBridge::set_tray_tooltip(std::string_view text) {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->tray) return std::unexpected("no tray icon");
    impl_->tray->tooltip = std::string(text);
    return {};
}
ShellResult<void> LoopbackBridge::write_clipboard_text(std::string_view text) {
    std::lock_guard lock(impl_->mutex);
    impl_->clipboard = std::string(text);
    return {};
}
// No dialog appears. The oldest posted answer is used up, or null is given when none is waiting.
void LoopbackBridge::show_dialog(DialogRequest, DialogCallback done) {
    std::string answer = "null";
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->dialog_answers.empty()) {
            answer = std::move(impl_->dialog_answers.front());
            impl_->dialog_answers.pop_front();
        }
    }
    // Called after the lock is released, so the callback may use the shell, even to show another
    // dialog.
    done(std::move(answer));
}
ShellResult<std::optional<std::string>> LoopbackBridge::window_theme(std::string_view label) {
    // window_state() takes the lock itself, so it must not be held here.
    auto w = window_state(label);
    if (!w) return std::unexpected(w.error());
    return w->theme;
}
ShellResult<void> LoopbackBridge::set_window_theme(std::string_view label, std::optional<std::string> theme) {
    return with_window(*impl_, label, [&](WindowState& w) { w.theme = theme; });
}
ShellResult<void> LoopbackBridge::set_zoom(std::string_view label, double factor) {
    return with_window(*impl_, label, [&](WindowState& w) { w.zoom = factor; });
}
ShellResult<void> LoopbackBridge::start_dragging(std::string_view label) {
    return with_window(*impl_, label, [](WindowState&) {});  // records have no pointer to follow
}
ShellResult<void> LoopbackBridge::toggle_maximize(std::string_view label) {
    return with_window(*impl_, label, [](WindowState& w) { w.maximized = !w.maximized; });
}

void LoopbackBridge::restart() {
    // The new process serves on the same port with the same token, so open pages reconnect.
    setenv("TAMSU_BRIDGE_PORT", std::to_string(impl_->port).c_str(), 1);
    // from_environment() removed this variable after reading it, so it has to be put back for the
    // new process to find.
    setenv("TAMSU_BRIDGE_TOKEN", impl_->options.token.c_str(), 1);
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->changed.notify_all();
    // Closes the listener now. No join: the server's workers wait for their requests' answers, and the
    // request that asked for this restart is one of them, so a join here never returns; exec ends them.
    if (impl_->front) impl_->front->stop();
    reexecute_self();
    // Reached only if the process was not replaced; it ends at once, running no destructors.
    std::_Exit(1);
}

void LoopbackBridge::exit(int code) {
    {
        std::lock_guard lock(impl_->mutex);
        // Only the first code is kept, so a later exit cannot change what run() returns.
        if (!impl_->exit_code) impl_->exit_code = code;
    }
    impl_->changed.notify_all();
}

int LoopbackBridge::run(std::function<void(DesktopShell&)> ready, std::function<void(const RunEvent&)> on_event) {
    {
        // Stored before start(), so a page that connects right away is already reported.
        std::lock_guard lock(impl_->mutex);
        impl_->on_event = std::move(on_event);
    }
    if (auto s = start(); !s) {
        logging::error(kLogTarget, "{}", s.error());
        return 1;
    }
    // The configured windows exist before Ready is reported, so callbacks can find them.
    for (const auto& w : impl_->context.config.app.windows)
        if (w.create) (void)create_window(w);
    impl_->report({RunEventKind::Ready, "", 0});
    if (ready) ready(*this);
    int code;
    {
        std::unique_lock lock(impl_->mutex);
        // If ready already called exit, the condition holds and the wait ends at once.
        impl_->changed.wait(lock, [&] { return impl_->exit_code.has_value(); });
        code = *impl_->exit_code;
    }
    // Reported after the lock is released, in this order. The server keeps answering until the
    // bridge is destroyed.
    impl_->report({RunEventKind::ExitRequested, "", code});
    impl_->report({RunEventKind::Exit, "", code});
    return code;
}

}  // namespace tamsu_app
