#include "testing/loopback_ports.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <stdexcept>

namespace testing_support {
namespace {

// Below this lie the well-known ports and those of services a developer's machine may run.
constexpr int FIXED_LOW = 10000;

// The lowest port the kernel hands out on its own (32768 unless configured otherwise).
int ephemeral_low() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    return range >> low && low > FIXED_LOW + 1000 ? low : 32768;
}

// A loopback TCP socket bound to `port` (0: any), or -1.
int bound_socket(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

RefusingPort::RefusingPort() : fd_(bound_socket(0)) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) throw std::runtime_error("cannot bind a loopback port");
    port_ = ntohs(a.sin_port);
}

RefusingPort::~RefusingPort() { ::close(fd_); }

std::uint16_t unused_fixed_port() {
    std::random_device device;
    std::uniform_int_distribution<int> pick(FIXED_LOW, ephemeral_low() - 1);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = static_cast<std::uint16_t>(pick(device));
        const int fd = bound_socket(port);
        if (fd < 0) continue;
        ::close(fd);
        return port;
    }
    throw std::runtime_error("no free loopback port below the ephemeral range");
}

}  // namespace testing_support
