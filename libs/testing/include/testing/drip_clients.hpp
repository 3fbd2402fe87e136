#pragma once
// Slow clients: many connections to 127.0.0.1 that each send the start of a request and then one more
// byte now and then, never finishing it. They once held every worker of a server; renewed as soon as
// the server closes them, they are a flood of new slow clients past its connection cap.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
    enum class Renewal { None, WhenClosed };

    // Opens COUNT connections, each sending START at once, then a byte of padding header every
    // PACE on each until destroyed. WhenClosed: a connection the server answers or closes is
    // replaced at once by a new one that sends START again.
    DripClients(std::uint16_t port, std::size_t count, std::string start, std::chrono::milliseconds pace = std::chrono::milliseconds(500),
                Renewal renewal = Renewal::None)
        : port_(port), start_(std::move(start)) {
        for (std::size_t i = 0; i < count; ++i)
            if (const int fd = open_one(); fd >= 0) fds_.push_back(fd);
        if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
        dripper_ = std::thread([this, pace, renewal] { drip(pace, renewal == Renewal::WhenClosed); });
    }
    ~DripClients() {
        (void)!::write(wake_[1], "x", 1);
        dripper_.join();
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    DripClients(const DripClients&) = delete;
    DripClients& operator=(const DripClients&) = delete;

    std::size_t connected() const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::ranges::count_if(fds_, [](int fd) { return fd >= 0; }));
    }
    // Connections the server has neither answered nor closed.
    std::size_t still_waiting() const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (int fd : fds_) {
            pollfd p{fd, POLLIN, 0};
            if (fd >= 0 && ::poll(&p, 1, 0) == 0) ++n;
        }
        return n;
    }
    // Connections opened again after the server closed one (WhenClosed).
    std::size_t renewed() const { return renewed_.load(); }

private:
    int open_one() const {
        const int fd = connect_to_loopback(port_);
        if (fd >= 0) (void)::send(fd, start_.data(), start_.size(), MSG_NOSIGNAL);
        return fd;
    }

    void drip(std::chrono::milliseconds pace, bool renew) {
        using Clock = std::chrono::steady_clock;
        auto next = Clock::now() + pace;
        std::vector<pollfd> polled;
        for (;;) {
            polled.assign(1, pollfd{wake_[0], POLLIN, 0});
            if (renew) {
                std::lock_guard lock(mutex_);
                for (int fd : fds_) polled.push_back({fd, POLLIN, 0});
            }
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
            ::poll(polled.data(), polled.size(), static_cast<int>(std::max<long long>(wait, 0)));
            if (polled[0].revents != 0) return;
            std::lock_guard lock(mutex_);
            for (std::size_t i = 1; i < polled.size(); ++i) {
                int& fd = fds_[i - 1];
                // Answered or closed by the server, or never opened: a new slow client takes its place.
                if (polled[i].revents == 0 && fd >= 0) continue;
                if (fd >= 0) ::close(fd);
                fd = open_one();
                ++renewed_;
            }
            if (Clock::now() < next) continue;
            next = Clock::now() + pace;
            for (int fd : fds_)
                if (fd >= 0) (void)::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }

    std::uint16_t port_;
    std::string start_;
    mutable std::mutex mutex_;
    std::vector<int> fds_;
    int wake_[2] = {-1, -1};
    std::atomic<std::size_t> renewed_{0};
    std::thread dripper_;
};

}  // namespace testing_support
