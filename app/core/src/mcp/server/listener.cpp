/*
 * Runs one HTTP front on a bound loopback socket, from its start on a detached thread to its end.
 * serve() wires the route and the head screening to one shared context, builds the front and
 * starts the thread, which reports back through two flags: socket closed, then ended. One mutex
 * guards the flags and front_, and a condition variable wakes those waiting for either flag.
 * stop() may come from another thread, even before the front exists.
 */
#include "listener.hpp"

#include <pthread.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "endpoint.hpp"
#include "http_front/front.hpp"
#include "http_front/loopback_socket.hpp"
#include "logging/log.hpp"

namespace app_core::mcp::server {

std::expected<int, std::string> bind_loopback(std::uint16_t port) {
    if (port == 0) return std::unexpected("port 0 is not a fixed port");
    return http_front::listen_loopback(port, LISTEN_BACKLOG);
}

Listener::Listener(int fd, std::uint16_t port) : router_(std::make_unique<http_front::Router>()), fd_(fd), port_(port) {}

Listener::~Listener() {
    // Never served: the socket is still ours.
    std::lock_guard lock(mutex_);
    if (!front_ && !socket_closed_) ::close(fd_);
}

std::expected<void, std::string> Listener::serve(std::shared_ptr<const McpServerCtx> ctx) {
    auto& r = *router_;
    r.set_payload_max_length(BODY_LIMIT);
    r.Post("/mcp", [ctx](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        handle_mcp_post(*ctx, req, res, reader);
    });
    // An exception that gets as far as the router is answered with a bare 500, so none of its text
    // reaches the client.
    r.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.body.clear();
    });
    {
        std::lock_guard lock(mutex_);
        front_ = std::make_unique<http_front::Front>(
            fd_, r, [ctx](const http_front::Head& head) { return screen_request(*ctx, head); },
            // The handler reads a coded body through the library's reader, held to the limit as it inflates.
            http_front::FrontOptions{.workers = WORKER_POOL, .bodies_in_flight_limit = BODIES_IN_FLIGHT, .coded_bodies = true});
        // A stop() that came before front_ was set found nothing to stop and left only the flag;
        // it is honoured here. A later one finds front_ once this lock is released.
        if (stopping_) front_->stop();
    }
    try {
        // The thread is detached, so its own shared pointer keeps the listener alive until it
        // finishes, even after the handle has dropped the entry.
        std::thread([self = shared_from_this()] {
            pthread_setname_np(pthread_self(), "tamsu-mcp");
            logging::info(LOG_TARGET, "mcp: listening on http://127.0.0.1:{}/mcp", self->port_);
            const bool clean = self->front_->run([&] { self->close_socket(); });
            // Covers a run that returned without calling back; after a call back it does nothing.
            self->close_socket();
            if (!clean) logging::warn(LOG_TARGET, "mcp: server error: {}", "accepting connections failed");
            logging::info(LOG_TARGET, "mcp: stopped");
            self->mark_ended();
        }).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(e.what());
    }
    return {};
}

void Listener::stop() {
    if (stopping_.exchange(true)) return;
    std::lock_guard lock(mutex_);
    if (front_) front_->stop();
}

// Closes no descriptor itself, since that belongs to front_: it records that the socket is closed
// and wakes wait_socket_closed.
void Listener::close_socket() {
    std::lock_guard lock(mutex_);
    if (socket_closed_) return;
    socket_closed_ = true;
    changed_.notify_all();
}

void Listener::mark_ended() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

// True at once if the socket is already closed, false when LIMIT passes first.
bool Listener::wait_socket_closed(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return socket_closed_; });
}

bool Listener::wait_ended(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return ended_; });
}

}  // namespace app_core::mcp::server
