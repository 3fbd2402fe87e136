#pragma once
// Loopback ports for tests that need a port number rather than a server of their own.
#include <cstdint>

namespace testing_support {

// A port on which every connection is refused for as long as this lives. The socket stays bound and
// never listens: a port merely found free and closed again can be taken by another test's server at
// once, and the request meant to be refused then reaches that server.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A port free on 127.0.0.1 now, for a server that must be given a fixed port (the MCP server). It
// lies below the kernel's ephemeral range, which every port-0 bind and every outgoing connection on
// the machine draws from, so only another test picking the same way can take it meanwhile (a caller
// that must be sure retries on "Address already in use").
std::uint16_t unused_fixed_port();

}  // namespace testing_support
