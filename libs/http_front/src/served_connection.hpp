#pragma once
// One whole request as the HTTP library reads it on a worker: the bytes the front gathered, then the
// socket for the answer.
#include <httplib.h>

#include <chrono>
#include <optional>
#include <string>

#include "http_front/httplib_version.hpp"

namespace http_front {

class ServedConnection : public httplib::Stream {
public:
    // HEAD as the library is to read it, then BODY, the bytes its Content-Length announces; a CODED
    // body (one with a Content-Encoding) is only read through the library, which decodes it.
    ServedConnection(int fd, std::string head, std::string body, bool coded, int write_ms)
        : fd_(fd), head_(std::move(head)), body_(std::move(body)), coded_(coded), write_ms_(write_ms) {}

    bool is_readable() const override { return taken_ < head_.size() + body_.size(); }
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

    // The body whole, if it is not coded and the library has read none of it; from then on the stream
    // ends after the head.
    std::optional<std::string> take_body();

private:
    int fd_;
    std::string head_;
    std::string body_;
    bool coded_;
    std::size_t taken_ = 0;  // of the head, then of the body
    int write_ms_;
    std::chrono::steady_clock::time_point opened_ = std::chrono::steady_clock::now();
};

// While it lives, take_body() on this thread reaches STREAM's body.
class ServingScope {
public:
    explicit ServingScope(ServedConnection& stream);
    ~ServingScope();
    ServingScope(const ServingScope&) = delete;
    ServingScope& operator=(const ServingScope&) = delete;

private:
    ServedConnection* outer_;
};

}  // namespace http_front
