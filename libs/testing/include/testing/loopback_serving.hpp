#pragma once
// Runs an httplib server a test made on 127.0.0.1 (a port the kernel picks) from a thread of its own,
// until destroyed. The server's routes belong below `prefix` (testing/private_prefix.hpp), which
// base_url() carries; register them before this starts serving.
#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace testing_support {

class LoopbackServing {
public:
    LoopbackServing(httplib::Server& server, std::string prefix) : server_(server), prefix_(std::move(prefix)) {
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("cannot bind a loopback test server");
        // Connections queue on the bound socket, so requests may start before the loop runs.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // A stop before the loop runs would be lost and leave the loop running for ever.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!server_.is_running() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!server_.is_running()) throw std::runtime_error("a loopback test server did not start");
    }
    ~LoopbackServing() { stop(); }
    LoopbackServing(const LoopbackServing&) = delete;
    LoopbackServing& operator=(const LoopbackServing&) = delete;

    // Ends serving (once); the destructor does it too.
    void stop() {
        if (!thread_.joinable()) return;
        server_.stop();
        thread_.join();
    }

    int port() const { return port_; }
    const std::string& prefix() const { return prefix_; }
    // "http://127.0.0.1:<port><prefix>" ("https" with `tls`), no trailing slash.
    std::string base_url(bool tls = false) const {
        return (tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + prefix_;
    }

private:
    httplib::Server& server_;
    std::string prefix_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace testing_support
