#include "listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <set>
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

// The server's own ends of the connections accepted on 127.0.0.1:PORT, with their client ports. The
// server library keeps no list of them, so they are found among the process's open files.
std::vector<std::pair<int, std::uint16_t>> connections_on(std::uint16_t port, int listening) {
    std::vector<std::pair<int, std::uint16_t>> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const auto name = entry.path().filename().string();
        int fd = -1;
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc() || fd == listening) continue;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        sockaddr_in local{};
        socklen_t size = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 || local.sin_family != AF_INET) continue;
        if (ntohs(local.sin_port) != port || local.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) continue;
        sockaddr_in peer{};
        size = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0) out.emplace_back(fd, ntohs(peer.sin_port));
    }
    return out;
}

// The connections whose request is being read or answered, as (server port, client port), for every
// start of the process: a stop must not cut one that an older start on the same port still answers.
class BusyConnections {
public:
    void add(std::uint16_t port, int client) {
        std::lock_guard lock(mutex_);
        busy_.emplace(port, static_cast<std::uint16_t>(client));
    }
    void remove(std::uint16_t port, int client) {
        std::lock_guard lock(mutex_);
        if (auto at = busy_.find({port, static_cast<std::uint16_t>(client)}); at != busy_.end()) busy_.erase(at);
    }
    // Ends the reading side of every idle connection of PORT.
    void end_idle(std::uint16_t port, int listening) {
        std::lock_guard lock(mutex_);
        for (const auto& [fd, client] : connections_on(port, listening))
            if (!busy_.contains({port, client})) ::shutdown(fd, SHUT_RD);
    }

private:
    std::mutex mutex_;
    std::multiset<std::pair<std::uint16_t, std::uint16_t>> busy_;
};

BusyConnections& busy_connections() {
    static BusyConnections busy;
    return busy;
}

}  // namespace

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

// The HTTP server on a socket of ours: the accept loop reads the protected listening socket.
struct Listener::Server : httplib::Server {
    void adopt(int fd) { svr_sock_ = fd; }
    int take_socket() { return svr_sock_.exchange(INVALID_SOCKET); }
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

Listener::Listener(int fd, std::uint16_t port) : server_(std::make_unique<Server>()), fd_(fd), port_(port) {}

Listener::~Listener() {
    // Never served (or its thread never started): the socket is still ours.
    std::lock_guard lock(mutex_);
    if (!socket_closed_) ::close(fd_);
}

std::expected<void, std::string> Listener::serve(std::shared_ptr<const McpServerCtx> ctx) {
    auto& s = *server_;
    s.new_task_queue = [this] { return new Pool(*this, WORKER_POOL); };
    s.set_tcp_nodelay(true);
    s.set_payload_max_length(BODY_LIMIT);
    // Everything but POST /mcp is answered from the request line, before any body is read.
    // A request counts as busy from its headers until its answer is written (the logger runs then).
    s.set_logger([this](const httplib::Request& req, const httplib::Response&) { busy_connections().remove(port_, req.remote_port); });
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        using Handled = httplib::Server::HandlerResponse;
        busy_connections().add(port_, req.remote_port);
        if (stopping_.load()) {
            // A request that arrives on an open connection after the stop is not served by this start.
            res.status = 503;
            res.set_header("Connection", "close");
            return Handled::Handled;
        }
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
    std::lock_guard lock(mutex_);
    if (socket_closed_) return;
    // Shut down, not closed: the accept loop wakes and the socket is closed on the listener's thread,
    // so its number cannot be reused under a call still in flight.
    if (const int fd = server_->take_socket(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
    // Open connections take no further request: an idle one ends now, so a client's pool does not send
    // its next request into a stopped server; one whose request is being answered keeps it and ends after.
    busy_connections().end_idle(port_, fd_);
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
