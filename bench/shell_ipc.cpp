// Command round trips of the desktop shell: the page's fetch over the "tamsu" scheme in a real
// WebKitGTK view (target: at most 2 ms per call, median), and a command over the loopback bridge
// beside the same request to a bare HTTP server of the same library.
// The scheme benchmark needs a display: run it as `xvfb-run -a build/bench/bench_shell_ipc`.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "platform_linux/webkit_shell.hpp"
#include "tamsu_app/loopback_bridge.hpp"

namespace {

using namespace tamsu_app;

constexpr int kBatch = 1000;  // the page's clock is coarse: time whole batches

Dispatcher echo() {
    return [](Invoke call) { call.responder.json(call.payload.data); };
}

// The WebKitGTK shell with its loop on a thread of its own, for the whole run.
class ShellThread {
public:
    ShellThread() : context_(*build_context_on_thread(embedded_assets())) {
        std::promise<platform_linux::WebKitShell*> up;
        auto ready = up.get_future();
        thread_ = std::thread([this, &up] {
            auto shell = platform_linux::WebKitShell::create(context_);
            if (!shell) {
                up.set_value(nullptr);
                return;
            }
            owned_ = std::move(*shell);
            owned_->set_dispatcher(echo());
            owned_->run([&](DesktopShell&) { up.set_value(owned_.get()); }, {});
            owned_.reset();  // GTK objects go on the thread that ran the loop
        });
        running_ = ready.get();
        loaded_ = running_ && running_->wait_until_loaded("main", std::chrono::seconds(60));
    }
    ~ShellThread() {
        if (running_) running_->exit(0);
        thread_.join();
    }
    platform_linux::WebKitShell* shell() { return loaded_ ? running_ : nullptr; }

private:
    AppContext context_;
    std::unique_ptr<platform_linux::WebKitShell> owned_;
    platform_linux::WebKitShell* running_ = nullptr;
    bool loaded_ = false;
    std::thread thread_;
};

std::unique_ptr<ShellThread> runner;  // started by the first run, ended before exit

void BM_SchemeRoundTrip(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) return state.SkipWithError("no display (run under xvfb-run -a)");
    if (!runner) runner = std::make_unique<ShellThread>();
    auto* shell = runner->shell();
    if (!shell) return state.SkipWithError("the shell did not start");
    const std::string body = "for (let i = 0; i < " + std::to_string(kBatch) +
                             "; ++i) { const r = await fetch('tamsu://localhost/ipc/echo', {method: 'POST', body: '{\"i\":' + i + '}'});"
                             " if (r.status !== 200) throw new Error('status ' + r.status); await r.text(); } return true;";
    for (auto _ : state) {
        auto r = shell->call_page_function("main", body);
        if (!r || *r != "true") return state.SkipWithError(r ? r->c_str() : r.error().c_str());
    }
    state.counters["per_call"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBatch, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel("batches of 1000 page commands");
}

void bridge_batch(benchmark::State& state, httplib::Client& c, const httplib::Headers& headers) {
    for (auto _ : state)
        for (int i = 0; i < kBatch; ++i) {
            auto r = c.Post("/ipc/echo", headers, "{\"i\":1}", "application/json");
            if (!r || r->status != 200) return state.SkipWithError("request failed");
        }
    state.counters["per_call"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBatch, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BridgeRoundTrip(benchmark::State& state) {
    auto ctx = build_context_on_thread(embedded_assets());
    LoopbackBridge bridge(*ctx);
    bridge.set_dispatcher(echo());
    if (!bridge.start()) return state.SkipWithError("bridge did not start");
    httplib::Client c("127.0.0.1", bridge.port());
    c.set_keep_alive(true);
    c.set_tcp_nodelay(true);
    bridge_batch(state, c, {{"Authorization", "Bearer " + bridge.token()}, {"X-Tamsu-Window", "main"}});
    state.SetLabel("batches of 1000 commands, one keep-alive connection");
}

// The same requests answered by a bare server of the HTTP library: what the bridge adds is the rest.
void BM_BareHttpRoundTrip(benchmark::State& state) {
    httplib::Server server;
    server.set_tcp_nodelay(true);
    server.Post("/ipc/echo", [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.body, "application/json"); });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread t([&] { server.listen_after_bind(); });
    httplib::Client c("127.0.0.1", port);
    c.set_keep_alive(true);
    c.set_tcp_nodelay(true);
    bridge_batch(state, c, {});
    state.SetLabel("batches of 1000 requests, one keep-alive connection");
    server.stop();
    t.join();
}

}  // namespace

BENCHMARK(BM_SchemeRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BridgeRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareHttpRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    runner.reset();
    benchmark::Shutdown();
    return 0;
}
