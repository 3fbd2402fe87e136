// Streamed answers through the caller's channel: 200 pieces paced 5 ms apart from the fake provider
// through live_chat_send_stream, each timed from the provider writing it to the page holding its
// channel frame, beside the same piece sent as a plain event at the moment it was written, in the
// same run. Two transports: the loopback bridge (its event stream read directly) and the WebKitGTK
// window on a private X server (times taken in the page). Target: the channel adds at most 1 ms at
// the median.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "app_core/settings.hpp"
#include "app_core/startup/wire.hpp"
#include "app_core/state.hpp"
#include "platform_linux/webkit_shell.hpp"
#include "syncsafe/syncsafe.hpp"
#include "tamsu_app/app_handle.hpp"
#include "tamsu_app/dispatcher.hpp"
#include "tamsu_app/loopback_bridge.hpp"
#include "testing/fake_provider.hpp"
#include "testing/private_display.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace tamsu_app;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Also the index of the closing [DONE] chunk, since the pieces are numbered 0 to 199; the callback
// filter, the page's wait and the final loops all rely on this one count.
constexpr std::size_t kPieces = 200;
// Sent as onToken with the request. The loopback reader matches its frames through channel_event,
// while the page script spells the name out as 'channel:42'.
constexpr std::uint64_t kChannel = 42;

// Keyed by piece index. The provider's callback fills written while the reader thread fills framed
// and plain, so each access takes the mutex until the reader has been joined.
struct Times {
    std::mutex mutex;
    std::map<std::size_t, Clock::time_point> written, framed, plain;
};

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5))];
}

// The paced reply of kPieces pieces; `written(i)` runs as piece i leaves the provider.
testing_support::FakeReply paced_pieces(std::function<void(std::size_t)> written) {
    std::vector<std::string> chunks;
    for (std::size_t i = 0; i < kPieces; ++i) chunks.push_back(testing_support::sse_token_line("p" + std::to_string(i) + " "));
    chunks.push_back("data: [DONE]\n\n");
    auto reply = testing_support::sse_reply(chunks);
    reply.pace = std::chrono::milliseconds(5);
    reply.written = [written = std::move(written)](std::size_t i) {
        // The [DONE] chunk has index 200; without this test it would be stamped and emitted as a
        // 201st piece.
        if (i < kPieces) written(i);
    };
    return reply;
}

// Latencies in ms per piece; prints them and whether the target was met.
void report(const char* transport, const std::vector<double>& channel_ms, const std::vector<double>& plain_ms) {
    // This is the difference of the two medians, not the median of the per-piece differences.
    const double added = percentile(channel_ms, 0.5) - percentile(plain_ms, 0.5);
    std::printf("%s, %zu pieces paced 5 ms:\n", transport, kPieces);
    std::printf("  channel frame: median %.3f ms, p99 %.3f ms\n", percentile(channel_ms, 0.5), percentile(channel_ms, 0.99));
    std::printf("  plain event:   median %.3f ms, p99 %.3f ms\n", percentile(plain_ms, 0.5), percentile(plain_ms, 0.99));
    std::printf("  added by the channel at the median: %.3f ms (target at most 1 ms): %s\n", added, added <= 1.0 ? "met" : "MISSED");
}

// Milliseconds since the Unix epoch, to match performance.timeOrigin + performance.now() in the
// page. A steady clock has no epoch shared with the page, so its readings could not be subtracted
// from the page's.
double wall_ms() { return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// The page's script: stamps each piece and each frame of the channel with the wall clock as it
// arrives, asks the chat, and answers the stamps once every plain piece has come.
std::string page_script() {
    const std::string channel = std::to_string(kChannel);
    // The wrapper takes its stamp before doing anything else and then passes the event to the
    // handler it replaced. The closing loop sleeps between checks so that the page can go on
    // receiving events while it waits.
    return "const framed = {}, plain = {}; const deliver = window.__TAMSU_EVENT__;"
           " window.__TAMSU_EVENT__ = (name, payload) => { const t = performance.timeOrigin + performance.now();"
           " if (name === 'piece') plain[payload] = t;"
           " else if (name === 'channel:" + channel + "' && payload && 'index' in payload) framed[payload.index] = t;"
           " deliver?.(name, payload); };"
           " const r = await fetch('tamsu://localhost/ipc/live_chat_send_stream', {method: 'POST', body:"
           " JSON.stringify({req: {session_id: 's1', user_text: 'go'}, onToken: " + channel + "})});"
           " if (r.status !== 200) return {error: await r.text()};"
           " while (Object.keys(plain).length < " + std::to_string(kPieces) + ") await new Promise(r => setTimeout(r, 5));"
           " return {framed, plain};";
}

// The same pieces in the WebKitGTK window on a private X server; both ends use the wall clock.
int measure_webkit(const std::shared_ptr<app_core::state::AppState>& state, const std::shared_ptr<app_core::state::VaultState>& vault,
                   testing_support::FakeProvider& fake) {
    // Declared before the shell, so it is destroyed after it and the display outlasts the window.
    auto display = testing_support::PrivateDisplay::start();
    if (!display) {
        std::fprintf(stderr, "display: %s\n", display.error().c_str());
        return 1;
    }
    auto context = build_context_on_thread(embedded_assets());
    if (!context) return 1;
    auto shell = platform_linux::WebKitShell::create(*context);
    if (!shell) {
        std::fprintf(stderr, "window: %s\n", shell.error().c_str());
        return 1;
    }
    // A fresh handle bound to this shell, but over the same state and vault as the loopback run,
    // so both transports use the same session and provider settings.
    AppHandle app(shell->get());
    app.manage(state);
    app.manage(vault);
    (*shell)->set_dispatcher(make_dispatcher(app));
    std::mutex mutex;
    std::map<std::size_t, double> written;
    // The stamp is taken before the emit, so the plain event's latency includes the cost of
    // emitting. The inner block releases the lock before emit is called.
    fake.on("POST", "/v1/chat/completions", {paced_pieces([&](std::size_t i) {
                {
                    std::lock_guard lock(mutex);
                    written[i] = wall_ms();
                }
                (*shell)->emit("piece", std::to_string(i));
            })});
    nlohmann::json times;
    std::thread driver;
    (*shell)->run(
        [&](DesktopShell&) {
            // Waiting for the page and calling its function both block, so they run on their own
            // thread while run() holds this one. The exit call stands outside the condition so
            // that run() also ends when the page fails to load.
            driver = std::thread([&] {
                if ((*shell)->wait_until_loaded("main", std::chrono::seconds(30))) {
                    if (auto r = (*shell)->call_page_function("main", page_script())) times = nlohmann::json::parse(*r, nullptr, false);
                    else std::fprintf(stderr, "page: %s\n", r.error().c_str());
                }
                (*shell)->exit(0);
            });
        },
        {});
    driver.join();
    // Catches three failures: a page that never loaded or whose call failed (times is still null),
    // an answer that is not JSON (a discarded value), and the script's own {error: ...} object,
    // which has no "framed".
    if (!times.is_object() || !times.contains("framed")) {
        std::fprintf(stderr, "WebKitGTK run failed: %s\n", times.dump().c_str());
        return 1;
    }
    std::vector<double> channel_ms, plain_ms;
    for (std::size_t i = 0; i < kPieces; ++i) {
        const std::string key = std::to_string(i);
        // The page's stamps come back as a JSON object, so the piece indexes are string keys here.
        // at() throws if a piece is missing rather than counting it as zero.
        channel_ms.push_back(times["framed"].at(key).get<double>() - written.at(i));
        plain_ms.push_back(times["plain"].at(key).get<double>() - written.at(i));
    }
    report("WebKitGTK window (times from the page's clock)", channel_ms, plain_ms);
    return 0;
}

}  // namespace

int main() {
    app_core::startup::wire();
    testing_support::TempDir dir;
    const auto profile = dir.path() / "profile";
    std::filesystem::create_directories(profile / "sessions" / "s1");
    (void)syncsafe::write(profile / "sessions" / "s1" / "transcript.md", "\n# Standup\n\n[00:00:01] **Me:** Ship it.\n\n");
    testing_support::FakeProvider fake;
    auto state = std::make_shared<app_core::state::AppState>(profile);
    auto vault = std::make_shared<app_core::state::VaultState>();
    app_core::state::DecryptedKeys keys;
    // Points the provider kind chosen as default below at the fake server, so the chat request
    // reaches the paced reply.
    keys.providers[records::ProviderKind::ollama] = records::ProviderConfig{std::nullopt, "m1", fake.base_url()};
    vault->store_keys(keys);
    records::Settings settings;
    settings.default_summary_provider = records::ProviderKind::ollama;
    (void)app_core::settings::save_settings(settings, state->settings_path());

    auto context = build_context_on_thread(embedded_assets());
    if (!context) {
        std::fprintf(stderr, "context: %s\n", context.error().c_str());
        return 1;
    }
    LoopbackBridge bridge(*context);
    AppHandle app(&bridge);
    app.manage(state);
    app.manage(vault);
    bridge.set_dispatcher(make_dispatcher(app));
    // Fulfilled from run()'s callback; the main thread waits for it before it uses the bridge's
    // port or sends a request.
    std::promise<void> ready;
    std::thread loop([&] { bridge.run([&](DesktopShell&) { ready.set_value(); }, {}); });
    ready.get_future().wait();

    Times t;
    fake.on("POST", "/v1/chat/completions", {paced_pieces([&](std::size_t i) {
                {
                    std::lock_guard lock(t.mutex);
                    t.written[i] = Clock::now();
                }
                bridge.emit("piece", std::to_string(i));
            })});

    // The page's event stream.
    std::atomic<bool> done{false};
    // The request is held back until the event stream is known to be open. Pieces emitted before
    // that could be missed, and the wait for 200 of each would then never end.
    std::promise<void> open;
    std::thread reader([&] {
        httplib::Client c("127.0.0.1", bridge.port());
        c.set_read_timeout(60, 0);
        std::string buffer;
        bool opened = false;
        c.Get(("/events?window=main&token=" + bridge.token()).c_str(), [&](const char* data, size_t n) {
            // One stamp per read, taken before parsing so that parsing time is not counted; frames
            // that arrive in the same read share it.
            const auto now = Clock::now();
            buffer.append(data, n);
            // The flag keeps set_value to a single call, as a second one would throw.
            if (!opened && buffer.find(": open") != std::string::npos) {
                opened = true;
                open.set_value();
            }
            // A read may end in the middle of a line. An unfinished "data: " line stays in the
            // buffer for the next read, and a finished one is erased before its JSON is checked,
            // so a bad frame cannot stall the loop.
            for (auto at = buffer.find("data: "); at != std::string::npos; at = buffer.find("data: ")) {
                const auto eol = buffer.find('\n', at);
                if (eol == std::string::npos) break;
                const json frame = json::parse(buffer.substr(at + 6, eol - at - 6), nullptr, false);
                buffer.erase(0, eol + 1);
                if (frame.is_discarded()) continue;
                std::lock_guard lock(t.mutex);
                if (frame["event"] == "piece") t.plain[frame["payload"].get<std::size_t>()] = now;
                // Channel frames without an index are not pieces and are left out.
                if (frame["event"] == channel_event(kChannel) && frame["payload"].contains("index"))
                    t.framed[frame["payload"]["index"].get<std::size_t>()] = now;
            }
            // Returning false ends the request, but this is evaluated only when data arrives.
            return !done.load();
        });
    });
    open.get_future().wait();

    httplib::Client c("127.0.0.1", bridge.port());
    c.set_read_timeout(120, 0);
    const json args{{"req", {{"session_id", "s1"}, {"user_text", "go"}}}, {"onToken", kChannel}};
    auto answer = c.Post("/ipc/live_chat_send_stream", {{"Authorization", "Bearer " + bridge.token()}, {"X-Tamsu-Window", "main"}},
                         args.dump(), "application/json");
    if (!answer || answer->status != 200) {
        std::fprintf(stderr, "live_chat_send_stream failed: %s\n", answer ? answer->body.c_str() : "no answer");
        return 1;
    }
    bridge.emit("last", "null");  // the stream holds everything before it once this arrives
    // The answer and the events travel over separate connections, so a finished POST does not
    // prove that the reader has seen all the frames.
    for (;;) {
        {
            std::lock_guard lock(t.mutex);
            if (t.framed.size() >= kPieces && t.plain.size() >= kPieces) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Set before the "bye" event, which wakes the reader so that it sees the flag. In the reverse
    // order the reader could handle "bye" with the flag still false and go on waiting for data.
    done = true;
    bridge.emit("bye", "null");
    reader.join();
    bridge.exit(0);
    loop.join();

    std::vector<double> channel_ms, plain_ms;
    for (std::size_t i = 0; i < kPieces; ++i) {
        // No lock is needed once the reader is joined. Each piece was stamped in written before
        // its plain event was emitted, so 200 plain entries imply 200 written ones.
        const auto w = t.written.at(i);
        channel_ms.push_back(std::chrono::duration<double, std::milli>(t.framed.at(i) - w).count());
        plain_ms.push_back(std::chrono::duration<double, std::milli>(t.plain.at(i) - w).count());
    }
    report("loopback bridge", channel_ms, plain_ms);
    // The exit code reflects whether the runs completed; a missed latency target is only printed.
    return measure_webkit(state, vault, fake);
}
