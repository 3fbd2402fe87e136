#pragma once
// A mock logind on a private message bus for tests of sleep inhibition: its own dbus-daemon in a fresh
// temporary folder and python-dbusmock's logind template on it. Both are stopped by their pids when the
// object goes away.
#include <sys/types.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "testing/temp_dir.hpp"

namespace testing_support {

class LogindMock {
public:
    static std::expected<std::unique_ptr<LogindMock>, std::string> start();
    ~LogindMock();
    LogindMock(const LogindMock&) = delete;
    LogindMock& operator=(const LogindMock&) = delete;

    // "unix:path=<folder>/bus": what a client connects to.
    const std::string& address() const { return address_; }
    // The inhibitors the mock holds now, each as "what|who|why|mode".
    std::expected<std::vector<std::string>, std::string> inhibitors() const;

private:
    LogindMock() = default;
    TempDir dir_;
    std::string address_;
    pid_t bus_pid_ = -1;
    pid_t mock_pid_ = -1;
};

}  // namespace testing_support
