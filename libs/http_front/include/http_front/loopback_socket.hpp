#pragma once
// Listening sockets on 127.0.0.1 for the front.
#include <cstdint>
#include <expected>
#include <string>

namespace http_front {

// A listening TCP socket on 127.0.0.1:PORT (0: any free port), or the operating system's text.
std::expected<int, std::string> listen_loopback(std::uint16_t port, int backlog);
// The port FD is bound to; 0 when it cannot be told.
std::uint16_t bound_port(int fd);

}  // namespace http_front
