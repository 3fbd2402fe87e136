// Streamed answers through the caller's channel: 200 pieces paced 5 ms apart from the fake provider
// through live_chat_send_stream over the loopback bridge, each timed from the provider writing it to
// the page's event stream holding its channel frame, beside the same piece sent as a plain event at
// the moment it was written, in the same run. Target: the channel adds at most 1 ms at the median.
// (The WebKitGTK transport is not measured here.)
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "app_core/settings.hpp"
#include "app_core/state.hpp"
#include "syncsafe/syncsafe.hpp"
#include "tamsu_app/app_handle.hpp"
#include "tamsu_app/dispatcher.hpp"
#include "tamsu_app/loopback_bridge.hpp"
#include "testing/fake_provider.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace tamsu_app;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr std::size_t kPieces = 200;
constexpr std::uint64_t kChannel = 42;

struct Times {
    std::mutex mutex;
    std::map<std::size_t, Clock::time_point> written, framed, plain;
};

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5))];
}

}  // namespace

int main() {
    testing_support::TempDir dir;
    const auto profile = dir.path() / "profile";
    std::filesystem::create_directories(profile / "sessions" / "s1");
    (void)syncsafe::write(profile / "sessions" / "s1" / "transcript.md", "\n# Standup\n\n[00:00:01] **Me:** Ship it.\n\n");
    testing_support::FakeProvider fake;
    auto state = std::make_shared<app_core::state::AppState>(profile);
    auto vault = std::make_shared<app_core::state::VaultState>();
    app_core::state::DecryptedKeys keys;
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
    std::promise<void> ready;
    std::thread loop([&] { bridge.run([&](DesktopShell&) { ready.set_value(); }, {}); });
    ready.get_future().wait();

    Times t;
    std::vector<std::string> chunks;
    for (std::size_t i = 0; i < kPieces; ++i) chunks.push_back(testing_support::sse_token_line("p" + std::to_string(i) + " "));
    chunks.push_back("data: [DONE]\n\n");
    auto reply = testing_support::sse_reply(chunks);
    reply.pace = std::chrono::milliseconds(5);
    reply.written = [&](std::size_t i) {
        if (i >= kPieces) return;
        {
            std::lock_guard lock(t.mutex);
            t.written[i] = Clock::now();
        }
        bridge.emit("piece", std::to_string(i));
    };
    fake.on("POST", "/v1/chat/completions", {reply});

    // The page's event stream.
    std::atomic<bool> done{false};
    std::promise<void> open;
    std::thread reader([&] {
        httplib::Client c("127.0.0.1", bridge.port());
        c.set_read_timeout(60, 0);
        std::string buffer;
        bool opened = false;
        c.Get(("/events?window=main&token=" + bridge.token()).c_str(), [&](const char* data, size_t n) {
            const auto now = Clock::now();
            buffer.append(data, n);
            if (!opened && buffer.find(": open") != std::string::npos) {
                opened = true;
                open.set_value();
            }
            for (auto at = buffer.find("data: "); at != std::string::npos; at = buffer.find("data: ")) {
                const auto eol = buffer.find('\n', at);
                if (eol == std::string::npos) break;
                const json frame = json::parse(buffer.substr(at + 6, eol - at - 6), nullptr, false);
                buffer.erase(0, eol + 1);
                if (frame.is_discarded()) continue;
                std::lock_guard lock(t.mutex);
                if (frame["event"] == "piece") t.plain[frame["payload"].get<std::size_t>()] = now;
                if (frame["event"] == channel_event(kChannel) && frame["payload"].contains("index"))
                    t.framed[frame["payload"]["index"].get<std::size_t>()] = now;
            }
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
    for (;;) {
        {
            std::lock_guard lock(t.mutex);
            if (t.framed.size() >= kPieces && t.plain.size() >= kPieces) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    done = true;
    bridge.emit("bye", "null");
    reader.join();
    bridge.exit(0);
    loop.join();

    std::vector<double> channel_ms, plain_ms;
    for (std::size_t i = 0; i < kPieces; ++i) {
        const auto w = t.written.at(i);
        channel_ms.push_back(std::chrono::duration<double, std::milli>(t.framed.at(i) - w).count());
        plain_ms.push_back(std::chrono::duration<double, std::milli>(t.plain.at(i) - w).count());
    }
    const double added = percentile(channel_ms, 0.5) - percentile(plain_ms, 0.5);
    std::printf("loopback bridge, %zu pieces paced 5 ms:\n", kPieces);
    std::printf("  channel frame: median %.3f ms, p99 %.3f ms\n", percentile(channel_ms, 0.5), percentile(channel_ms, 0.99));
    std::printf("  plain event:   median %.3f ms, p99 %.3f ms\n", percentile(plain_ms, 0.5), percentile(plain_ms, 0.99));
    std::printf("  added by the channel at the median: %.3f ms (target at most 1 ms): %s\n", added, added <= 1.0 ? "met" : "MISSED");
    return 0;
}
