#include "listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "endpoint.hpp"
#include "logging/log.hpp"

namespace app_core::mcp::server {
namespace {

std::string os_text(int err) { return std::system_category().message(err); }

bool announces_body(const httplib::Request& req) {
    return req.get_header_value<std::uint64_t>("Content-Length") > 0 || req.has_header("Transfer-Encoding");
}

// Waits for FD to be ready for EVENTS, at most TIMEOUT_MS; with a STOP event, also false once it fires.
bool wait_ready(int fd, short events, int timeout_ms, int stop = -1) {
    pollfd fds[2] = {{fd, events, 0}, {stop, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(fds, stop >= 0 ? 2 : 1, timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || (stop >= 0 && fds[1].revents != 0)) return false;
        return fds[0].revents != 0;
    }
}

int timeout_ms(time_t sec, time_t usec) { return static_cast<int>(sec * 1000 + usec / 1000); }

thread_local const std::string* current_head = nullptr;

// One connection as the HTTP library reads and writes it, keeping the bytes of the current request's
// head as they came.
class Connection : public httplib::Stream {
public:
    Connection(int fd, int read_ms, int write_ms) : fd_(fd), read_ms_(read_ms), write_ms_(write_ms) {}

    void begin_request() {
        head_.clear();
        head_done_ = false;
    }
    const std::string& head() const { return head_; }

    bool is_readable() const override { return filled_ > taken_ || wait_ready(fd_, POLLIN, read_ms_); }
    bool is_writable() const override { return wait_ready(fd_, POLLOUT, write_ms_); }
    ssize_t read(char* ptr, size_t size) override {
        if (taken_ == filled_) {
            if (!wait_ready(fd_, POLLIN, read_ms_)) return -1;
            ssize_t n;
            do n = ::recv(fd_, buffer_, sizeof buffer_, 0);
            while (n < 0 && errno == EINTR);
            if (n <= 0) return n;
            taken_ = 0;
            filled_ = static_cast<std::size_t>(n);
        }
        const std::size_t n = std::min(size, filled_ - taken_);
        std::memcpy(ptr, buffer_ + taken_, n);
        taken_ += n;
        record(ptr, n);
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        ssize_t n;
        do n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return n;
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
    socket_t socket() const override { return fd_; }

private:
    void record(const char* ptr, std::size_t n) {
        if (head_done_) return;
        head_.append(ptr, n);
        if (head_.find("\r\n\r\n") != std::string::npos || head_.find("\n\n") != std::string::npos || head_.size() > 64 * 1024)
            head_done_ = true;
    }
    void address(int (*query)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
        sockaddr_in a{};
        socklen_t size = sizeof a;
        if (query(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0 || a.sin_family != AF_INET) return;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        ip = text;
        port = ntohs(a.sin_port);
    }

    int fd_;
    int read_ms_;
    int write_ms_;
    char buffer_[4096];
    std::size_t taken_ = 0;
    std::size_t filled_ = 0;
    std::string head_;
    bool head_done_ = false;
};

}  // namespace

const std::string* raw_request_head() { return current_head; }

std::expected<int, std::string> bind_loopback(std::uint16_t port) {
    if (port == 0) return std::unexpected("port 0 is not a fixed port");
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(os_text(errno));
    // Lets a restart on the same port bind while the last listener's connections linger (TIME_WAIT);
    // on Linux it never admits a second listener, so another program's port is still refused.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, LISTEN_BACKLOG) != 0) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(os_text(err));
    }
    return fd;
}

// The HTTP server on a socket of ours, serving each accepted connection itself so that a stop ends the
// idle ones and the head of each request is kept as it came.
struct Listener::Server : httplib::Server {
    explicit Server(Listener& owner) : owner_(owner) {}
    void adopt(int fd) { svr_sock_ = fd; }
    int take_socket() { return svr_sock_.exchange(INVALID_SOCKET); }

private:
    bool process_and_close_socket(socket_t sock) override {
        const int one = 1;
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Connection connection(sock, timeout_ms(read_timeout_sec_, read_timeout_usec_), timeout_ms(write_timeout_sec_, write_timeout_usec_));
        bool served = false;
        // Each request waits for its first byte beside the stop: an idle connection ends with the stop,
        // one whose request has begun is answered first.
        for (std::size_t left = keep_alive_max_count_;
             left > 0 && !owner_.stopping() && wait_ready(sock, POLLIN, static_cast<int>(keep_alive_timeout_sec_ * 1000), owner_.stop_event_);
             --left) {
            connection.begin_request();
            current_head = &connection.head();
            bool closed = false;
            served = process_request(connection, left == 1, closed, nullptr);
            current_head = nullptr;
            if (!served || closed) break;
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return served;
    }

    Listener& owner_;
};

// The connection pool; its shutdown comes right after the accept loop ends, so the listening socket is
// closed there, before the open connections drain.
class Listener::Pool : public httplib::ThreadPool {
public:
    Pool(Listener& owner, std::size_t size) : httplib::ThreadPool(size), owner_(owner) {}
    void shutdown() override {
        owner_.close_socket();
        httplib::ThreadPool::shutdown();
    }

private:
    Listener& owner_;
};

Listener::Listener(int fd, std::uint16_t port)
    : server_(std::make_unique<Server>(*this)), fd_(fd), port_(port), stop_event_(::eventfd(0, EFD_CLOEXEC)) {}

Listener::~Listener() {
    {
        // Never served (or its thread never started): the socket is still ours.
        std::lock_guard lock(mutex_);
        if (!socket_closed_) ::close(fd_);
    }
    if (stop_event_ >= 0) ::close(stop_event_);
}

std::expected<void, std::string> Listener::serve(std::shared_ptr<const McpServerCtx> ctx) {
    if (stop_event_ < 0) return std::unexpected("eventfd: " + os_text(errno));
    auto& s = *server_;
    s.new_task_queue = [this] { return new Pool(*this, WORKER_POOL); };
    s.set_payload_max_length(BODY_LIMIT);
    // Everything but POST /mcp is answered from the request line, before any body is read.
    s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        using Handled = httplib::Server::HandlerResponse;
        if (req.path != "/mcp") {
            res.status = 404;
        } else if (req.method == "POST") {
            return Handled::Unhandled;
        } else {
            res.status = 405;
            if (req.method != "GET" && req.method != "HEAD") res.set_header("Allow", "POST,GET,HEAD");
        }
        if (announces_body(req)) res.set_header("Connection", "close");
        return Handled::Handled;
    });
    s.Post("/mcp", [ctx](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        handle_mcp_post(*ctx, req, res, reader);
    });
    s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.body.clear();
    });
    s.adopt(fd_);
    try {
        std::thread([self = shared_from_this()] {
            pthread_setname_np(pthread_self(), "tamsu-mcp");
            logging::info(LOG_TARGET, "mcp: listening on http://127.0.0.1:{}/mcp", self->port_);
            const bool clean = self->server_->listen_after_bind();
            self->close_socket();
            if (!clean) logging::warn(LOG_TARGET, "mcp: server error: {}", "accepting connections failed");
            logging::info(LOG_TARGET, "mcp: stopped");
            self->mark_ended();
        }).detach();
    } catch (const std::system_error& e) {
        s.take_socket();
        return std::unexpected(e.what());
    }
    return {};
}

void Listener::stop() {
    if (stopping_.exchange(true)) return;
    const std::uint64_t one = 1;
    if (stop_event_ >= 0) (void)!::write(stop_event_, &one, sizeof one);
    std::lock_guard lock(mutex_);
    if (socket_closed_) return;
    // Shut down, not closed: the accept loop wakes and the socket is closed on the listener's thread,
    // so its number cannot be reused under a call still in flight.
    if (const int fd = server_->take_socket(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void Listener::close_socket() {
    std::lock_guard lock(mutex_);
    if (socket_closed_) return;
    // Still set: the accept loop failed and the server closed the socket itself.
    if (server_->take_socket() < 0) ::close(fd_);
    socket_closed_ = true;
    changed_.notify_all();
}

void Listener::mark_ended() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

bool Listener::wait_socket_closed(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return socket_closed_; });
}

bool Listener::wait_ended(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return ended_; });
}

}  // namespace app_core::mcp::server
