/*
 * Lets the HTTP library read a request that is already in memory, while its answer goes straight
 * to the socket. One counter, taken_, runs through the head and then the body as read hands them
 * out. A ServingScope makes the stream known to its thread, so that the free take_body can lift
 * the body out whole before the library has read any of it.
 */
#include "served_connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "http_front/router.hpp"

namespace http_front {
namespace {

// The stream a worker is serving, for take_body.
thread_local ServedConnection* serving = nullptr;

// A signal restarts the wait with the full time-out. An error or hang-up counts as not writable,
// even if POLLOUT is set too.
bool wait_writable(int fd, int timeout_ms) {
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
        const int n = ::poll(&p, 1, timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
    }
}

// On failure, or for an address that is not IPv4, IP and PORT keep what the caller put there.
void address(int fd, int (*query)(int, sockaddr*, socklen_t*), std::string& ip, int& port) {
    sockaddr_in a{};
    socklen_t size = sizeof a;
    if (query(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0 || a.sin_family != AF_INET) return;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(a.sin_port);
}

}  // namespace

#if TAMSU_HTTPLIB_SPLIT_WAITS
bool ServedConnection::wait_writable() const { return http_front::wait_writable(fd_, write_ms_); }
time_t ServedConnection::duration() const {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - opened_).count();
}
#else
bool ServedConnection::is_writable() const { return wait_writable(fd_, write_ms_); }
#endif

// One call never crosses from head to body: with a head of 100 bytes and a body of 50, reads of
// 4096 give 100, then 50, then 0.
ssize_t ServedConnection::read(char* ptr, size_t size) {
    std::size_t n = 0;
    if (taken_ < head_.size()) {
        n = std::min(size, head_.size() - taken_);
        std::memcpy(ptr, head_.data() + taken_, n);
    } else {
        const std::size_t at = taken_ - head_.size();
        n = std::min(size, body_.size() - at);
        std::memcpy(ptr, body_.data() + at, n);
    }
    taken_ += n;
    // Once the library holds the whole body, this copy of it is not kept beside it.
    if (taken_ == head_.size() + body_.size() && !body_.empty()) {
        // taken_ must step back together with the body. Otherwise it would lie past the end, and
        // body_.size() - at would wrap round in the next read.
        taken_ = head_.size();
        body_ = std::string();
    }
    return static_cast<ssize_t>(n);
}

std::optional<std::string> ServedConnection::take_body() {
    // taken_ equal to the head's size is still fine: the head is read, the body untouched.
    if (coded_ || taken_ > head_.size() || body_.empty()) return std::nullopt;
    return std::exchange(body_, {});
}

// The previous pointer is kept and put back by the destructor, so scopes may nest.
ServingScope::ServingScope(ServedConnection& stream) : outer_(std::exchange(serving, &stream)) {}
ServingScope::~ServingScope() { serving = outer_; }

std::optional<std::string> take_body() { return serving ? serving->take_body() : std::nullopt; }

// The socket is non-blocking (the front polls it): a full send buffer is waited out, at most the
// write time-out each time.
ssize_t ServedConnection::write(const char* ptr, size_t size) {
    for (;;) {
        // May send less than SIZE; the count tells the caller how much went. MSG_NOSIGNAL turns a
        // closed peer into an error instead of a SIGPIPE that could end the process.
        const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !http_front::wait_writable(fd_, write_ms_)) return -1;
    }
}

void ServedConnection::get_remote_ip_and_port(std::string& ip, int& port) const { address(fd_, ::getpeername, ip, port); }
void ServedConnection::get_local_ip_and_port(std::string& ip, int& port) const { address(fd_, ::getsockname, ip, port); }

}  // namespace http_front
