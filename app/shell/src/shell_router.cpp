// Access check and the shell operations reachable from the pages.
#include "tamsu_app/shell_router.hpp"

#include <nlohmann/json.hpp>

#include "jsonrec/nesting.hpp"
#include "logging/log.hpp"

namespace tamsu_app {
namespace {

constexpr std::string_view kLogTarget = "tamsu_app::ipc";
constexpr std::string_view kUnsupported = "not supported on this platform";

using json = nlohmann::json;

std::string json_string(std::string_view s) { return json(std::string(s)).dump(); }

// A success without a value still needs a JSON body, so the page receives null.
void answer(Responder& r, const ShellResult<void>& result) {
    if (result) r.json("null");
    else r.reject(result.error());
}

}  // namespace

// Copies of a responder share this state, so they all stand for one request and whichever answers
// first settles it.
Responder::Responder(std::function<void(Answer)> deliver) : state_(std::make_shared<State>()) {
    state_->deliver = std::move(deliver);
}

// The message is sent as a JSON string, quoted and escaped, so the page can parse an error just
// like a result.
void Responder::reject(std::string_view message) { error(json_string(message)); }

bool Responder::answered() const { return state_->done.load(); }

void Responder::answer(Answer a) {
    // The exchange makes the first answer win even between threads; later ones are dropped
    // silently.
    if (state_->done.exchange(true)) return;
    // Moved out of the shared state, so what the callback captured is let go when this call ends,
    // even if copies of the responder live on.
    auto deliver = std::move(state_->deliver);
    if (deliver) deliver(std::move(a));
}

ShellRouter::ShellRouter(DesktopShell& shell, const RuntimeAuthority& authority) : shell_(shell), authority_(authority) {}

void ShellRouter::set_dispatcher(Dispatcher dispatcher) {
    std::lock_guard lock(mutex_);
    dispatcher_ = std::move(dispatcher);
}

// Every call passes the authority's check before its arguments are parsed. Names starting with
// "plugin:" are handled here and never reach the dispatcher; the rest go to it.
void ShellRouter::handle(Invoke call) {
    // Names only: argument records can carry passphrases.
    logging::debug(kLogTarget, "invoke {} from {}", call.name, call.window);
    auto admitted = authority_.check(call.name, CallOrigin{call.window, call.window, call.own_page});
    if (!admitted) {
        logging::debug(kLogTarget, "refused {} from {}", call.name, call.window);
        call.responder.reject(admitted.error());
        return;
    }
    if (call.name.starts_with("plugin:")) return run_shell_operation(std::move(call));
    Dispatcher d;
    {
        // Copied under the lock but called outside it, so a long command holds up neither other
        // calls nor set_dispatcher.
        std::lock_guard lock(mutex_);
        d = dispatcher_;
    }
    // Until a dispatcher is set, a command is answered with "not found" instead of being left
    // without a reply.
    if (!d) d = not_found_dispatcher();
    d(std::move(call));
}

// Each branch answers the responder itself, and a dialog does so later from its callback. A raw or
// empty payload leaves args as an empty object, so operations that need an argument refuse it on
// their own.
void ShellRouter::run_shell_operation(Invoke call) {
    const std::string& name = call.name;
    Responder& r = call.responder;
    json args = json::object();
    if (!call.payload.raw && !call.payload.data.empty()) {
        // An event's payload is written out again, recursively: past the budget it could end the stack.
        if (jsonrec::too_deep_member(call.payload.data)) return r.reject("invalid arguments of " + name);
        // Parsing without exceptions yields a discarded value on bad JSON. Arrays and bare values
        // are refused too, since the lookups below need an object.
        args = json::parse(call.payload.data, nullptr, false);
        if (args.is_discarded() || !args.is_object()) return r.reject("invalid arguments of " + name);
    }
    // A missing key and a value that is not a string look the same to the caller: nothing.
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = args.find(key);
        if (it == args.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    // The payload stays JSON text, so a string keeps its quotes, and a missing payload becomes
    // null.
    auto payload_text = [&]() { return args.contains("payload") ? args["payload"].dump() : std::string("null"); };
    const std::string& label = call.window;

    if (name == "plugin:event|listen") {
        auto event = text("event");
        if (!event) return r.reject("invalid arguments of " + name);
        // The lock covers the counter and the table together, so two listeners cannot get the same
        // id. The page hands that id back as eventId to unlisten.
        std::lock_guard lock(mutex_);
        const uint64_t id = next_listener_++;
        listeners_[id] = {label, *event};
        return r.json(std::to_string(id));
    }
    if (name == "plugin:event|unlisten") {
        auto id = args.find("eventId");
        // Only whole numbers from 0 up pass: -1 and 3.0 are refused. An id that is not in the
        // table erases nothing and still gets null.
        if (id == args.end() || !id->is_number_unsigned()) return r.reject("invalid arguments of " + name);
        std::lock_guard lock(mutex_);
        listeners_.erase(id->get<uint64_t>());
        return r.json("null");
    }
    if (name == "plugin:event|emit") {
        auto event = text("event");
        if (!event) return r.reject("invalid arguments of " + name);
        shell_.emit(*event, payload_text());
        return r.json("null");
    }
    if (name == "plugin:event|emit_to") {
        auto event = text("event");
        auto target = text("target");
        if (!event || !target) return r.reject("invalid arguments of " + name);
        return answer(r, shell_.emit_to(*target, *event, payload_text()));
    }
    if (name == "plugin:window|theme") {
        auto theme = shell_.window_theme(label);
        if (!theme) return r.reject(theme.error());
        // Two layers: an error was rejected above, while a success may still carry no theme, which
        // becomes null.
        return r.json(*theme ? json_string(**theme) : "null");
    }
    if (name == "plugin:window|set_theme") {
        // A missing or null value is passed on as no theme; a string must be light or dark.
        std::optional<std::string> theme = text("value");
        if (theme && *theme != "light" && *theme != "dark") return r.reject("invalid arguments of " + name);
        return answer(r, shell_.set_window_theme(label, theme));
    }
    if (name == "plugin:webview|set_webview_zoom") {
        auto v = args.find("value");
        // Zero and negative factors are refused; whole numbers are accepted as well as fractions.
        if (v == args.end() || !v->is_number() || v->get<double>() <= 0) return r.reject("invalid arguments of " + name);
        return answer(r, shell_.set_zoom(label, v->get<double>()));
    }
    if (name == "plugin:clipboard-manager|write_text") {
        auto t = text("text");
        if (!t) return r.reject("invalid arguments of " + name);
        return answer(r, shell_.write_clipboard_text(*t));
    }
    if (name == "plugin:window|start_dragging") return answer(r, shell_.start_dragging(label));
    if (name == "plugin:window|internal_toggle_maximize") return answer(r, shell_.toggle_maximize(label));
    if (name == "plugin:dialog|open" || name == "plugin:dialog|save" || name == "plugin:dialog|message") {
        const DialogKind kind = name.ends_with("open") ? DialogKind::Open : name.ends_with("save") ? DialogKind::Save : DialogKind::Message;
        // Older and newer argument shapes both work: a nested options object is used if present,
        // otherwise the whole argument record is.
        auto options = args.contains("options") ? args["options"].dump() : args.dump();
        // The answer comes after this function may have returned, so the kind, label and responder
        // are captured by copy.
        shell_.show_dialog(DialogRequest{kind, std::move(options), label}, [this, kind, label, r](std::string a) mutable {
            // Recorded before the page gets its answer, so a command it then sends with the chosen
            // path finds it on record. A message box yields no path.
            if (kind != DialogKind::Message) shell_.chosen_paths().record_answer(kind, label, a);
            r.json(std::move(a));
        });
        return;
    }
    r.reject(kUnsupported);
}

Dispatcher not_found_dispatcher() {
    return [](Invoke call) { call.responder.reject("Command " + call.name + " not found"); };
}

}  // namespace tamsu_app
