// The front over real sockets: what is refused from a head alone, bodies and their limits, deadlines,
// and slow clients that never reach a worker.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "http_front/front.hpp"
#include "http_front/loopback_socket.hpp"
#include "testing/ambiguous_framings.hpp"
#include "testing/drip_clients.hpp"
#include "testing/eventually.hpp"
#include "testing/open_file_limit.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::connect_to_loopback;

// A front on a free port serving GET /hello, POST /echo and POST /take from one worker; /refuse is
// refused from its head, and bodies are taken up to 1 KiB (/take: 1 MiB). /take answers how its
// handler got the body: "whole:" and the body taken, or "read:" and what the reader gave when none
// was taken, with " again" if a second take gave anything.
class RunningFront {
public:
    explicit RunningFront(http_front::FrontOptions options = {.workers = 1}) {
        router_.Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
        router_.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
            ++served_;
            http_front::set_uncompressed_content(res, req.body, "text/plain");
        });
        router_.Post("/take", [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& read) {
            const auto whole = http_front::take_body();
            const bool again = http_front::take_body().has_value();
            std::string rest;
            if (!whole) read([&](const char* data, std::size_t size) {
                rest.append(data, size);
                return true;
            });
            res.set_content((whole ? "whole:" + *whole : "read:" + rest) + (again ? " again" : ""), "text/plain");
        });
        auto fd = http_front::listen_loopback(0, 128);
        EXPECT_TRUE(fd.has_value());
        port_ = http_front::bound_port(*fd);
        front_ = std::make_unique<http_front::Front>(
            *fd, router_,
            [](const http_front::Head& head) {
                const http_front::Answer too_large{413, "too large", "text/plain", {}};
                if (head.request.path == "/refuse") return http_front::Verdict{http_front::Answer{403, "no", "text/plain", {}}, 0, {}};
                return http_front::Verdict{std::nullopt, head.request.path == "/take" ? std::size_t{1} << 20 : 1024, too_large};
            },
            options);
        thread_ = std::thread([this] { front_->run(); });
    }
    ~RunningFront() {
        front_->stop();
        thread_.join();
    }
    std::uint16_t port() const { return port_; }
    http_front::Front& front() { return *front_; }
    int served() const { return served_.load(); }

private:
    http_front::Router router_;
    std::unique_ptr<http_front::Front> front_;
    std::thread thread_;
    std::uint16_t port_ = 0;
    std::atomic<int> served_{0};
};

// A client connection; reads are bounded so that a fault fails the test instead of hanging it.
class Client {
public:
    explicit Client(std::uint16_t port) : fd_(connect_to_loopback(port)) {
        timeval limit{30, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~Client() { ::close(fd_); }
    void send(const std::string& bytes) { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // One answer: its status line, or "" when the connection ended first.
    std::string answer() {
        std::size_t end;
        while ((end = in_.find("\r\n\r\n")) == std::string::npos)
            if (!fill()) return "";
        const std::string head = in_.substr(0, end);
        in_.erase(0, end + 4);
        std::size_t length = 0;
        if (const auto at = head.find("Content-Length: "); at != std::string::npos) length = std::stoul(head.substr(at + 16));
        while (in_.size() < length)
            if (!fill()) return "";
        body_ = in_.substr(0, length);
        in_.erase(0, length);
        return head.substr(0, head.find("\r\n"));
    }
    const std::string& body() const { return body_; }
    // True once the server has closed the connection (nothing more to read).
    bool closed() {
        while (fill()) {
        }
        return true;
    }

    // True when the server has ended the connection; false when it still holds it open (the read
    // times out).
    bool ended() {
        char piece[4096];
        ssize_t n;
        while ((n = ::recv(fd_, piece, sizeof piece, 0)) > 0) {
        }
        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }

private:
    bool fill() {
        char piece[4096];
        const ssize_t n = ::recv(fd_, piece, sizeof piece, 0);
        if (n <= 0) return false;
        in_.append(piece, static_cast<std::size_t>(n));
        return true;
    }
    int fd_;
    std::string in_;
    std::string body_;
};

std::string post(std::string_view path, const std::string& body) {
    return "POST " + std::string(path) + " HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(Front, AnswersFromTheHeadBeforeAnyOfTheBody) {
    RunningFront f;
    struct Row {
        std::string what, head, status;
    };
    const Row rows[] = {
        {"refused by the screen", "POST /refuse HTTP/1.1\r\nHost: h\r\nContent-Length: 314572800\r\n\r\n", "HTTP/1.1 403 Forbidden"},
        {"refused chunked", "POST /refuse HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 403 Forbidden"},
        {"announced past the limit", "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 1025\r\n\r\n", "HTTP/1.1 413 Payload Too Large"},
        {"both framings", "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"unknown coding", "POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"malformed head", "POST /echo HTTP/9\r\n\r\n", "HTTP/1.1 400 Bad Request"},
    };
    for (const auto& row : rows) {
        Client c(f.port());
        c.send(row.head);
        EXPECT_EQ(c.answer(), row.status) << row.what;
        EXPECT_TRUE(c.closed()) << row.what;
    }
    EXPECT_EQ(f.served(), 0);
}

// Framings that readers could split differently: each one refused before any handler runs, by the
// connection reading it as it arrives.
TEST(Front, FramingsOtherReadersCouldSplitDifferentlyGet400) {
    RunningFront f;
    for (const auto& row : testing_support::ambiguous_framings("POST /echo HTTP/1.1\r\nHost: h\r\n")) {
        Client c(f.port());
        c.send(row.wire);
        EXPECT_EQ(c.answer(), "HTTP/1.1 400 Bad Request") << row.what;
        EXPECT_TRUE(c.closed()) << row.what;
    }
    EXPECT_EQ(f.served(), 0);
    Client lf(f.port());
    lf.send("POST /echo HTTP/1.1\nHost: h\nContent-Length: 2\n\nab");
    EXPECT_EQ(lf.answer(), "HTTP/1.1 200 OK") << "a bare LF may end a head line";
}

TEST(Front, ACodedBodyIsRefusedUnread) {
    RunningFront f;
    for (const char* coding : {"gzip", "deflate", "br", "identity, gzip"}) {
        Client c(f.port());
        c.send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Encoding: " + std::string(coding) + "\r\nContent-Length: 4\r\n\r\nabcd");
        EXPECT_EQ(c.answer(), "HTTP/1.1 415 Unsupported Media Type") << coding;
    }
    Client plain(f.port());
    plain.send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Encoding: identity\r\nContent-Length: 4\r\n\r\nabcd");
    EXPECT_EQ(plain.answer(), "HTTP/1.1 200 OK");
    EXPECT_EQ(f.served(), 1);
}

// The body reaches a handler whole as the front gathered it, however it came: nothing of it is read
// again, and the connection goes on to its next request.
TEST(Front, AHandlerTakesTheBodyWhole) {
    RunningFront f;
    std::string large;
    for (int i = 0; large.size() < 300 * 1024; ++i) large += std::to_string(i) + ',';
    const auto in_pieces = [](const std::string& body, std::size_t piece) {
        std::string out;
        for (std::size_t at = 0; at < body.size(); at += piece) {
            char line[32];
            out += std::string(line, static_cast<std::size_t>(std::snprintf(line, sizeof line, "%zx\r\n", std::min(piece, body.size() - at))));
            out += body.substr(at, piece) + "\r\n";
        }
        return out + "0\r\n\r\n";
    };
    struct Row {
        std::string what, body, wire;
        std::size_t send_piece;  // the client sends the request this many bytes at a time
    };
    const std::string chunked = "POST /take HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
    const Row rows[] = {
        {"a length", "hello", post("/take", "hello"), 1 << 20},
        {"chunked", "hello world", chunked + "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", 1 << 20},
        {"a large length in uneven pieces", large, post("/take", large), 7001},
        {"large, in many chunks", large, chunked + in_pieces(large, 4093), 65536},
    };
    for (const auto& row : rows) {
        Client c(f.port());
        for (int round = 0; round < 2; ++round) {
            for (std::size_t at = 0; at < row.wire.size(); at += row.send_piece) c.send(row.wire.substr(at, row.send_piece));
            EXPECT_EQ(c.answer(), "HTTP/1.1 200 OK") << row.what;
            EXPECT_TRUE(c.body() == "whole:" + row.body) << row.what << ": " << c.body().substr(0, 80);
        }
    }
    Client empty(f.port());
    empty.send(post("/take", ""));
    EXPECT_EQ(empty.answer(), "HTTP/1.1 200 OK");
    EXPECT_EQ(empty.body(), "read:");
}

TEST(Front, BodiesInFlightTogetherAreHeldToTheirLimit) {
    RunningFront f({.workers = 1, .bodies_in_flight_limit = 2100});
    // Two bodies begun hold 2,024 bytes of the 2,100 until they are whole and answered: the length
    // announced, and the room the chunked one's buffer takes, here its whole limit of 1 KiB.
    Client first(f.port());
    first.send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\nab");
    Client second(f.port());
    second.send("POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n190\r\n" + std::string(400, 'c') + "\r\n");
    ASSERT_TRUE(testing_support::eventually([&] { return f.front().bodies_in_flight() == 2024; }, 30s));
    {
        Client announced(f.port());
        announced.send(post("/echo", std::string(101, 'x')));
        EXPECT_EQ(announced.answer(), "HTTP/1.1 503 Service Unavailable");
        Client growing(f.port());
        growing.send("POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n65\r\n" + std::string(101, 'c') + "\r\n");
        EXPECT_EQ(growing.answer(), "HTTP/1.1 503 Service Unavailable");
    }
    first.send(std::string(998, 'b'));
    EXPECT_EQ(first.answer(), "HTTP/1.1 200 OK");
    // Its bytes count until the worker has handed the connection back, just after the answer.
    ASSERT_TRUE(testing_support::eventually([&] { return f.front().bodies_in_flight() == 1024; }, 30s));
    Client after(f.port());
    after.send(post("/echo", std::string(101, 'x')));
    EXPECT_EQ(after.answer(), "HTTP/1.1 200 OK");
    second.send("0\r\n\r\n");
    EXPECT_EQ(second.answer(), "HTTP/1.1 200 OK");
    EXPECT_EQ(second.body(), std::string(400, 'c'));
    EXPECT_TRUE(testing_support::eventually([&] { return f.front().bodies_in_flight() == 0; }, 30s));
}

TEST(Front, PastTheConnectionCapTheConnectionHoldingLeastMakesRoom) {
    RunningFront f({.workers = 1, .idle_limit = 60s, .head_deadline = 60s, .max_connections = 3});
    const std::string hello = "GET /hello HTTP/1.1\r\nHost: h\r\n\r\n";
    Client kept(f.port());
    kept.send(hello);
    ASSERT_EQ(kept.answer(), "HTTP/1.1 200 OK");
    Client older_head(f.port());
    older_head.send("POST /echo HTTP/1.1\r\n");
    ASSERT_TRUE(testing_support::eventually([&] { return f.front().requests_begun() == 2; }, 30s));
    Client newer_head(f.port());
    newer_head.send("POST /echo HTTP/1.1\r\n");
    // Every slot holds a connection heard from, the kept-alive one handed back by its worker.
    ASSERT_TRUE(testing_support::eventually([&] { return f.front().requests_begun() == 3 && f.front().requests_served() == 1; }, 30s));
    // Partial heads go first, the one held longest first, however recently it was heard.
    older_head.send("X-Pad: a\r\n");
    Client first(f.port());
    first.send(hello);
    EXPECT_EQ(first.answer(), "HTTP/1.1 200 OK");
    EXPECT_TRUE(older_head.ended());
    ASSERT_TRUE(testing_support::eventually([&] { return f.front().requests_served() == 2; }, 30s));
    Client second(f.port());
    second.send(hello);
    EXPECT_EQ(second.answer(), "HTTP/1.1 200 OK");
    EXPECT_TRUE(newer_head.ended());
    ASSERT_TRUE(testing_support::eventually([&] { return f.front().requests_served() == 3; }, 30s));
    // Then the idle connection quiet longest.
    Client third(f.port());
    third.send(hello);
    EXPECT_EQ(third.answer(), "HTTP/1.1 200 OK");
    EXPECT_TRUE(kept.ended());
    EXPECT_LE(f.front().connections(), 3u);
}

// A body under way outlasts idle connections and partial heads.
TEST(Front, PastTheConnectionCapABodyUnderWayIsKept) {
    RunningFront f({.workers = 1, .idle_limit = 60s, .head_deadline = 60s, .body_deadline = 60s, .max_connections = 2});
    Client body(f.port());
    body.send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nab");
    Client head(f.port());
    head.send("POST /echo HTTP/1.1\r\n");
    ASSERT_TRUE(testing_support::eventually([&] { return f.front().requests_begun() == 2; }, 30s));
    Client good(f.port());
    good.send("GET /hello HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(good.answer(), "HTTP/1.1 200 OK");
    EXPECT_TRUE(head.ended());
    body.send("cd");
    EXPECT_EQ(body.answer(), "HTTP/1.1 200 OK");
    EXPECT_EQ(body.body(), "abcd");
}

// The process's own open-file limit lowered to SPARE more than it has open, for a test.
rlim_t open_files_and(rlim_t spare) {
    rlim_t open = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++open;
    return open + spare;
}

TEST(Front, AListenerOutOfDescriptorsAcceptsAgainOnceAnyIsFree) {
    RunningFront f({.workers = 1, .idle_limit = 60s});
    std::vector<int> taken;
    {
        testing_support::ScopedFileLimit limit(open_files_and(16));
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
        ASSERT_EQ(errno, EMFILE);
        // One descriptor left: the client's end of a connection takes it, the front's end finds none.
        ::close(taken.back());
        taken.pop_back();
        Client client(f.port());
        ASSERT_TRUE(testing_support::eventually([&] { return f.front().accept_stalls() == 1; }, 30s));
        // Descriptors freed elsewhere in the process, none of them the front's.
        for (int fd : taken) ::close(fd);
        client.send("GET /hello HTTP/1.1\r\nHost: h\r\n\r\n");
        EXPECT_EQ(client.answer(), "HTTP/1.1 200 OK");
    }
}

TEST(Front, ChunkedBodiesAreHeldToTheLimitAndTheirLinesAsTheyArrive) {
    RunningFront f;
    const std::string head = "POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
    {
        Client c(f.port());
        c.send(head + "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
        EXPECT_EQ(c.answer(), "HTTP/1.1 200 OK");
        EXPECT_EQ(c.body(), "hello world");
    }
    {
        // An endless size line is refused once it is longer than a size line can be, while it is sent.
        Client c(f.port());
        c.send(head + std::string(1024, 'a'));
        EXPECT_EQ(c.answer(), "HTTP/1.1 400 Bad Request");
    }
    {
        Client c(f.port());
        c.send(head + "200\r\n" + std::string(512, 'a') + "\r\n200\r\n" + std::string(512, 'a') + "\r\n1\r\n");
        EXPECT_EQ(c.answer(), "HTTP/1.1 413 Payload Too Large");
        EXPECT_EQ(c.body(), "too large");
    }
    EXPECT_EQ(f.served(), 1);
}

TEST(Front, KeepsConnectionsAliveAndAnswersPipelinedRequestsInTurn) {
    RunningFront f;
    Client c(f.port());
    c.send(post("/echo", "one") + post("/echo", "two") + "POST /refuse HTTP/1.1\r\nHost: h\r\n\r\n" + "GET /hello HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(c.answer(), "HTTP/1.1 200 OK");
    EXPECT_EQ(c.body(), "one");
    EXPECT_EQ(c.answer(), "HTTP/1.1 200 OK");
    EXPECT_EQ(c.body(), "two");
    // A refusal of a request without a body keeps the connection.
    EXPECT_EQ(c.answer(), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(c.answer(), "HTTP/1.1 200 OK");
    EXPECT_EQ(c.body(), "hi");
}

TEST(Front, AContinueIsSentBeforeTheBodyIsRead) {
    RunningFront f;
    Client c(f.port());
    c.send("POST /echo HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
    EXPECT_EQ(c.answer(), "HTTP/1.1 100 Continue");
    c.send("ok");
    EXPECT_EQ(c.answer(), "HTTP/1.1 200 OK");
    EXPECT_EQ(c.body(), "ok");
}

TEST(Front, ARequestNotWholeByItsDeadlineGets408) {
    RunningFront f({.workers = 1, .idle_limit = 60s, .head_deadline = 200ms, .body_deadline = 200ms});
    Client head(f.port());
    head.send("POST /echo HTTP/1.1\r\nHost: h\r\n");
    Client body(f.port());
    const std::string whole = post("/echo", "abcdef");
    body.send(whole.substr(0, whole.size() - 3));
    EXPECT_EQ(head.answer(), "HTTP/1.1 408 Request Timeout");
    EXPECT_EQ(body.answer(), "HTTP/1.1 408 Request Timeout");
    EXPECT_EQ(f.served(), 0);
}

TEST(Front, AnIdleConnectionEndsWithoutAnAnswer) {
    RunningFront f({.workers = 1, .idle_limit = 200ms});
    Client idle(f.port());
    EXPECT_EQ(idle.answer(), "");
    EXPECT_EQ(f.served(), 0);
}

TEST(Front, SlowClientsHoldNoWorker) {
    RunningFront f({.workers = 1});
    testing_support::DripClients drippers(f.port(), 50, "POST /echo HTTP/1.1\r\nHost: h\r\nX-Pad: ");
    ASSERT_EQ(drippers.connected(), 50u);
    Client good(f.port());
    good.send(post("/echo", "through"));
    EXPECT_EQ(good.answer(), "HTTP/1.1 200 OK");
    EXPECT_EQ(good.body(), "through");
}

TEST(Front, AStopEndsIdleConnectionsAndAnswersTheRequestsBegun) {
    auto f = std::make_unique<RunningFront>();
    Client idle(f->port());
    Client begun(f->port());
    begun.send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nha");
    // Both are open on the front, and the begun one's first bytes have been read, before the stop.
    ASSERT_TRUE(testing_support::eventually([&] { return f->front().connections() == 2 && f->front().requests_begun() == 1; }, 30s));
    f->front().stop();
    EXPECT_EQ(idle.answer(), "");
    begun.send("lf");
    EXPECT_EQ(begun.answer(), "HTTP/1.1 200 OK");
    EXPECT_EQ(begun.body(), "half");
}

}  // namespace
