#pragma once
// Slow clients: many connections to 127.0.0.1 that each send the start of a request and then one more
// byte now and then, never finishing it. They once held every worker of a server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// A blocking TCP connection to 127.0.0.1:PORT; -1 when refused.
inline int connect_to_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

class DripClients {
public:
    // Opens COUNT connections, each sending START at once, then a byte of padding header every
    // PACE on each until destroyed.
    DripClients(std::uint16_t port, std::size_t count, const std::string& start, std::chrono::milliseconds pace = std::chrono::milliseconds(500)) {
        for (std::size_t i = 0; i < count; ++i) {
            const int fd = connect_to_loopback(port);
            if (fd < 0) continue;
            (void)::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
            fds_.push_back(fd);
        }
        dripper_ = std::thread([this, pace] {
            std::unique_lock lock(mutex_);
            while (!done_.wait_for(lock, pace, [&] { return ending_; }))
                for (int fd : fds_) (void)::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        });
    }
    ~DripClients() {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        done_.notify_all();
        dripper_.join();
        for (int fd : fds_) ::close(fd);
    }
    DripClients(const DripClients&) = delete;
    DripClients& operator=(const DripClients&) = delete;

    std::size_t connected() const { return fds_.size(); }
    // Connections the server has neither answered nor closed.
    std::size_t still_waiting() const {
        std::size_t n = 0;
        for (int fd : fds_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) == 0) ++n;
        }
        return n;
    }

private:
    std::vector<int> fds_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool ending_ = false;
    std::thread dripper_;
};

}  // namespace testing_support
