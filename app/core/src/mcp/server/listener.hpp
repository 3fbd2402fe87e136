#pragma once
// One start of the MCP listener: a socket bound on 127.0.0.1 and the HTTP server that serves /mcp on it.
// A thread of its own ("tamsu-mcp") reads every connection's requests under deadlines and screens each
// from its head; whole requests go to a pool of workers. It is told to stop without waiting: the
// listening socket closes, idle connections end, requests already begun are answered, then
// "mcp: stopped" is logged.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "app_core/mcp/server.hpp"

namespace http_front {
class Front;
class Router;
}  // namespace http_front

namespace app_core::mcp::server {

inline constexpr int LISTEN_BACKLOG = 128;
inline constexpr std::size_t WORKER_POOL = 64;

// A listening socket on 127.0.0.1:PORT, or the operating system's text for the failure. Port 0 is
// refused: the system would choose a port the settings do not show.
std::expected<int, std::string> bind_loopback(std::uint16_t port);

class Listener : public std::enable_shared_from_this<Listener> {
public:
    // Takes over FD, a socket from bind_loopback.
    Listener(int fd, std::uint16_t port);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Starts serving CTX on the listener's thread; the text of the failure when the thread cannot start.
    std::expected<void, std::string> serve(std::shared_ptr<const McpServerCtx> ctx);
    // Stops accepting and closes the listening socket soon after; never waits.
    void stop();
    bool stopping() const { return stopping_.load(); }
    std::uint16_t port() const { return port_; }
    // Waits at most LIMIT until the listening socket is closed.
    bool wait_socket_closed(std::chrono::milliseconds limit);
    // Waits at most LIMIT until the serving thread has ended.
    bool wait_ended(std::chrono::milliseconds limit);

private:
    void close_socket();
    void mark_ended();

    std::unique_ptr<http_front::Router> router_;
    // Made by serve(), owning the socket from then on.
    std::unique_ptr<http_front::Front> front_;
    int fd_;
    std::uint16_t port_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool socket_closed_ = false;
    bool ended_ = false;
};

}  // namespace app_core::mcp::server
