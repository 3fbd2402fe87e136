/*
 * Builds the context and the bridge, then starts the bridge's loop on a second thread and waits up
 * to 30 s for its ready callback, adding a test failure if none comes. Requests then go over HTTP
 * to the bridge's own port, carrying its token and a window name. Destruction asks the loop to
 * exit before joining the thread.
 */
#pragma once
// A loopback bridge running its loop on a thread of its own for the length of a test.
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <thread>

#include "tamsu_app/loopback_bridge.hpp"

namespace tamsu_app::test {

class RunningBridge {
public:
    explicit RunningBridge(Dispatcher dispatcher = {}) : context_(*build_context_on_thread(embedded_assets())) {
        bridge_ = std::make_unique<LoopbackBridge>(context_);
        // Set before the loop starts, so no request can arrive ahead of it; an empty dispatcher is
        // not handed on.
        if (dispatcher) bridge_->set_dispatcher(std::move(dispatcher));
        std::promise<void> ready;
        auto up = ready.get_future();
        loop_ = std::thread([this, &ready] { code_ = bridge_->run([&](DesktopShell&) { ready.set_value(); }, {}); });
        if (up.wait_for(std::chrono::seconds(30)) != std::future_status::ready) ADD_FAILURE() << "bridge did not start";
    }
    ~RunningBridge() {
        bridge_->exit(0);
        loop_.join();
    }
    LoopbackBridge& bridge() { return *bridge_; }
    const std::string& bridge_token() const { return bridge_->token(); }
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", bridge_->port());
        c.set_read_timeout(30, 0);
        return c;
    }
    httplib::Headers auth(std::string_view window = "main") const {
        return {{"Authorization", "Bearer " + bridge_->token()}, {"X-Tamsu-Window", std::string(window)}};
    }
    // POSTs one command as the page of WINDOW would.
    httplib::Result invoke(std::string_view name, std::string_view body, std::string_view window = "main") const {
        auto c = client();
        return c.Post(("/ipc/" + std::string(name)).c_str(), auth(window), std::string(body), "application/json");
    }

private:
    // Declared before the bridge built from it, so it is destroyed after the bridge.
    AppContext context_;
    std::unique_ptr<LoopbackBridge> bridge_;
    std::thread loop_;
    int code_ = -1;
};

}  // namespace tamsu_app::test
