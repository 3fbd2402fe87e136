#pragma once
// The front of a loopback HTTP server. One thread accepts every connection and reads each request's
// head and body as they arrive, under deadlines; a request is screened from its head alone (refused at
// once, its body unread) and reaches a worker only when it is whole. Slow or idle clients hold a
// socket, never a worker, so complete requests are served however many clients drip.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http_front/answer.hpp"
#include "http_front/head.hpp"
#include "http_front/router.hpp"

namespace http_front {

// What a server decides from a head alone.
struct Verdict {
    std::optional<Answer> refusal;  // answered at once; the body is never read
    std::size_t body_limit = 0;     // the longest body taken, as announced or as a chunked body arrives
    Answer too_large;               // the answer to a body past the limit
};
using Screen = std::function<Verdict(const Head&)>;

struct FrontOptions {
    std::size_t workers = 8;
    // A connection waits this long for the first byte of a request (its first or the next one).
    std::chrono::milliseconds idle_limit{5000};
    // From a request's first byte to the end of its head, and from there to the end of its body:
    // a client that has not sent them by then gets 408 and the connection closes.
    std::chrono::milliseconds head_deadline{10000};
    std::chrono::milliseconds body_deadline{15000};
    std::size_t head_limit = 16 * 1024;  // request line and fields; 431 past it
    std::size_t chunk_line_limit = 64;
    std::chrono::milliseconds write_timeout{5000};
    std::size_t requests_per_connection = 5;  // as the HTTP library's Keep-Alive header says
    // Open connections at most: 512, or a quarter of the process's open-file limit when that is less,
    // so that clients can never take the files the rest of the program needs. A connection past the
    // cap closes the one that holds the least for the longest: a refused one still sending, then the
    // partial head held longest, then the idle one quiet longest, then the body quiet longest. One
    // accepted under 100 ms ago and not heard yet is spared: while only such ones could go, new
    // connections wait in the listen queue. With every one being served, the new one closes at once.
    std::size_t max_connections = 512;
    // Body bytes held by all requests together, from the head that announces them until their answer
    // has gone out: a length as announced, a chunked body as the room its buffer takes (128 KiB, or
    // its limit when less, then half again as it grows); a body that would pass it gets 503 and the
    // connection closes.
    std::size_t bodies_in_flight_limit = 64 * 1024 * 1024;
    // A body with a Content-Encoding other than identity gets 415: the HTTP library would inflate it
    // past every limit above. A server whose handlers read bodies through a content reader, held to
    // their own cap as they inflate, may take them.
    bool coded_bodies = false;
};

class Front {
public:
    // Serves LISTEN_FD (a listening socket, owned from here on) with ROUTER, which must outlive it.
    Front(int listen_fd, Router& router, Screen screen, FrontOptions options = {});
    ~Front();
    Front(const Front&) = delete;
    Front& operator=(const Front&) = delete;

    // Serves on the calling thread until stop(). Then the listening socket closes (LISTENER_CLOSED
    // runs), idle connections end, requests already begun are answered, and run() returns once every
    // connection has closed and the workers have ended. False when it could not start.
    bool run(const std::function<void()>& listener_closed = {});
    // From any thread, also before run(); never waits.
    void stop();
    // Open connections, those being served included.
    std::size_t connections() const { return connections_.load(); }
    // Requests whose first bytes have been read, since the start.
    std::size_t requests_begun() const { return requests_begun_.load(); }
    // Requests a worker has served whose connection the front has back (kept or closed), since the start.
    std::size_t requests_served() const { return requests_served_.load(); }
    // Times accepting stopped because the process had no descriptor left, since the start; the
    // listener is watched again shortly after each.
    std::size_t accept_stalls() const { return accept_stalls_.load(); }
    // Body bytes counted against bodies_in_flight_limit now.
    std::size_t bodies_in_flight() const { return bodies_in_flight_.load(); }

private:
    struct Loop;
    std::unique_ptr<Loop> loop_;
    std::atomic<std::size_t> connections_{0};
    std::atomic<std::size_t> requests_begun_{0};
    std::atomic<std::size_t> requests_served_{0};
    std::atomic<std::size_t> accept_stalls_{0};
    std::atomic<std::size_t> bodies_in_flight_{0};
};

}  // namespace http_front
