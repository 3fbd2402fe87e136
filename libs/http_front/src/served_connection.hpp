#pragma once
// One whole request as the HTTP library reads it on a worker: the bytes the front gathered, then the
// socket for the answer.
#include <httplib.h>

#include <chrono>
#include <string>

#include "http_front/httplib_version.hpp"

namespace http_front {

class ServedConnection : public httplib::Stream {
public:
    ServedConnection(int fd, std::string request, int write_ms) : fd_(fd), request_(std::move(request)), write_ms_(write_ms) {}

    bool is_readable() const override { return taken_ < request_.size(); }
#if TAMSU_HTTPLIB_SPLIT_WAITS
    // The whole request is already here: waiting for more cannot bring any.
    bool wait_readable() const override { return is_readable(); }
    bool wait_writable() const override;
    time_t duration() const override;
#else
    bool is_writable() const override;
#endif
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return fd_; }

private:
    int fd_;
    std::string request_;
    std::size_t taken_ = 0;
    int write_ms_;
    std::chrono::steady_clock::time_point opened_ = std::chrono::steady_clock::now();
};

}  // namespace http_front
