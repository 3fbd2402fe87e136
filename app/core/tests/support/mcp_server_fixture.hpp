/*
 * Tests save machine settings with `set_mcp`, let `reconcile` bring the server in line with them,
 * and then talk to it over a plain socket. The tool host is a steerable one, so a test can hold a
 * request open inside a tool call, or make the call throw, while it looks at the server from
 * outside. Application state and vault belong to the fixture and are only lent to the server,
 * which is why teardown has to wait for the listener to end.
 */
#pragma once
// An MCP server over a real profile and vault, with tools that tests steer (a slow one, a throwing one),
// and a raw HTTP/1.1 connection that sends exactly the bytes a test gives it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app_core/commands/settings/settings.hpp"
#include "app_core/machine_settings.hpp"
#include "app_core/mcp/server.hpp"
#include "mcp/server/listener.hpp"
#include "support/outcome_text.hpp"
#include "support/vault_fixture.hpp"
#include "testing/loopback_ports.hpp"
#include "text/unicode.hpp"

namespace app_core_test {

namespace mcp = app_core::mcp;

// "echo" answers its arguments; "slow" waits until released; "throw" throws.
class SteeredTools : public mcp::protocol::ToolHost {
public:
    std::vector<mcp::protocol::ToolDef> tool_catalogue() const override {
        std::vector<mcp::protocol::ToolDef> out;
        for (const char* name : {"echo", "slow", "throw"})
            out.push_back({name, "test tool", nlohmann::json{{"properties", nlohmann::json::object()}, {"type", "object"}}});
        return out;
    }
    // Runs on the caller's thread, so "slow" keeps that thread blocked until `release`. Any name
    // other than "throw" and "slow" is answered like "echo".
    mcp::protocol::ToolOutcome call_tool(std::string_view name, const nlohmann::json& args) const override {
        if (name == "throw") throw std::runtime_error("tool blew up");
        if (name == "slow") {
            std::unique_lock lock(mutex_);
            ++slow_started_;
            // One condition variable serves both sides: this wakes a test in `wait_slow_started`,
            // and `release` wakes the tools. The wait below gives up the mutex, so several slow
            // calls can be counted while all of them are blocked.
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
        }
        return mcp::protocol::ToolOutcome::success(args.dump());
    }
    // True once `count` slow calls in total have begun, finished ones included; false after ten
    // seconds, so a call that never arrives fails the test instead of hanging it.
    bool wait_slow_started(int count) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return slow_started_ >= count; });
    }
    // One-way: the flag is never cleared, so slow calls made after this return at once.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    // Mutable because the const `call_tool` has to lock, count and wait.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int slow_started_ = 0;
    bool released_ = false;
};

// One TCP connection to 127.0.0.1; -1 when refused.
inline int connect_loopback(std::uint16_t port, int family = AF_INET) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int rc = -1;
    if (family == AF_INET) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        a.sin6_addr = in6addr_loopback;
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct RawAnswer {
    int status = 0;
    std::string head;  // status line and headers, lower-cased names kept as sent
    std::string body;
    // Case-sensitive, and the value must run to the end of its line. This also finds the last
    // header, because `head` keeps that line's CRLF.
    bool has_header(std::string_view line) const { return head.find(std::string(line) + "\r\n") != std::string::npos; }
    bool has_header_named(std::string_view name) const;
};

inline bool RawAnswer::has_header_named(std::string_view name) const {
    // The leading CRLF ties the name to the start of a line, so "length" does not match
    // "Content-Length:". Both sides are lower-cased, so the case of the name does not matter.
    return text::ascii_lower(head).find("\r\n" + text::ascii_lower(name) + ":") != std::string::npos;
}

// An HTTP/1.1 connection kept open across requests.
class RawConnection {
public:
    explicit RawConnection(std::uint16_t port) : fd_(connect_loopback(port)) {}
    ~RawConnection() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool open() const { return fd_ >= 0; }
    // Sends BYTES as they are.
    void send(const std::string& bytes) {
        for (std::size_t sent = 0; sent < bytes.size();) {
            // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a
            // connection closed by the peer an error return instead of a SIGPIPE that would end
            // the test process.
            const auto n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
    }
    // Sends REQUEST as is and reads one answer; status 0 when the connection ended first.
    RawAnswer exchange(const std::string& request, bool head_only = false) {
        RawAnswer out;
        send(request);
        std::size_t end;
        // `buffer_` outlives the call: bytes read past this answer are kept and searched first by
        // the next exchange.
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
            if (!fill()) return out;
        // Keeps the last header's CRLF (end + 2), while the erase also drops the blank line (end +
        // 4), leaving the buffer at the first body byte.
        out.head = buffer_.substr(0, end + 2);
        buffer_.erase(0, end + 4);
        // "HTTP/1.1 " is nine characters, so for "HTTP/1.1 200 OK" this reads "200".
        out.status = std::stoi(out.head.substr(9, 3));
        std::size_t length = 0;
        const std::string lowered = text::ascii_lower(out.head);
        // The searched text is 18 characters long, CRLF included, so the number starts at `at +
        // 18`. Without the header the length stays 0 and the body is returned empty.
        if (auto at = lowered.find("\r\ncontent-length: "); at != std::string::npos) length = std::stoul(lowered.substr(at + 18));
        // An answer to HEAD may announce a length but carries no body; waiting for one would
        // block.
        if (head_only) length = 0;
        // If the connection ends inside the body, status and head are returned with an empty body.
        while (buffer_.size() < length)
            if (!fill()) return out;
        out.body = buffer_.substr(0, length);
        buffer_.erase(0, length);
        return out;
    }

private:
    // Blocks until some bytes arrive; false when the peer has closed or the read failed.
    bool fill() {
        char chunk[65536];
        const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    int fd_;
    std::string buffer_;
};

// `headers` is pasted in as it stands, so each header line in it must end with its own CRLF; an
// empty string adds none.
inline std::string post_mcp(std::uint16_t port, const std::string& body, const std::string& headers) {
    return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + headers +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

inline const std::string PING = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
// Keys are in alphabetical order, as nlohmann::json writes them, so an answer can be compared as
// text.
inline const std::string PING_ANSWER = R"({"id":1,"jsonrpc":"2.0","result":{}})";

inline std::string call_body(std::string_view tool) {
    return R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":")" + std::string(tool) + R"(","arguments":{"a":1}}})";
}

// A port nobody listens on right now, and that no port-0 bind or outgoing connection takes meanwhile.
inline std::uint16_t free_port() { return testing_support::unused_fixed_port(); }

// Another program's listener on a port of its own.
class ForeignListener {
public:
    ForeignListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        // The bind used port 0, so the kernel chose the port and it has to be asked for here.
        socklen_t size = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
    }
    ~ForeignListener() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

class McpServerFixture : public VaultFixture {
protected:
    McpServerFixture() {
        tools = std::make_shared<SteeredTools>();
        // These pointers share an empty owner: they point at the fixture's own members and never
        // delete them, nor do they keep them alive.
        mcp_app = {std::shared_ptr<app_core::state::AppState>(std::shared_ptr<void>(), &app),
                   std::shared_ptr<app_core::state::VaultState>(std::shared_ptr<void>(), &vault), std::make_shared<mcp::server::McpHandle>(),
                   tools};
    }
    ~McpServerFixture() override {
        // Nothing may outlive the test: the listener is stopped and its thread waited for.
        tools->release();
        // Taken before `running` is reset, as the listener is reached through it. The wait comes
        // after the lock is dropped, so the handle's mutex is not held for up to 30 seconds.
        std::shared_ptr<mcp::server::Listener> listener;
        {
            std::lock_guard lock(mcp_app.handle->mutex);
            if (mcp_app.handle->running) listener = mcp_app.handle->running->shutdown.listener();
            mcp_app.handle->running.reset();
        }
        if (listener) {
            EXPECT_TRUE(listener->wait_ended(std::chrono::seconds(30)));
        }
    }

    // Only saves the settings; a server already running is not touched until `reconcile`.
    void set_mcp(bool enabled, std::uint16_t port, bool allow_write = false) {
        auto settings = app.load_machine_settings();
        settings.mcp_enabled = enabled;
        settings.mcp_port = port;
        settings.mcp_allow_write = allow_write;
        ASSERT_TRUE(app_core::settings::save_machine_settings(settings, app.settings_path(), app.machine()));
    }
    std::string reconcile() { return outcome_text(mcp::server::reconcile_mcp_server(mcp_app)); }
    // Enables the server on a free port and starts it there; another port when one is taken meanwhile.
    std::uint16_t start_on_free_port() {
        for (int attempt = 0; attempt < 20; ++attempt) {
            const auto port = free_port();
            set_mcp(true, port);
            const auto outcome = reconcile();
            if (outcome == "<ok>") return port;
            // Only a port taken between the choice and the bind is an expected reason to try
            // again; any other outcome is recorded as a failure.
            EXPECT_NE(outcome.find("Address already in use"), std::string::npos) << outcome;
        }
        ADD_FAILURE() << "no free port";
        return 0;
    }
    records::McpStatus status() {
        auto s = mcp::server::mcp_status(mcp_app);
        EXPECT_TRUE(s) << s.error().message();
        return s ? *s : records::McpStatus{};
    }
    // Null when no server runs. The shared pointer lets a test go on watching a listener after the
    // handle has dropped it.
    std::shared_ptr<mcp::server::Listener> listener() {
        std::lock_guard lock(mcp_app.handle->mutex);
        return mcp_app.handle->running ? mcp_app.handle->running->shutdown.listener() : nullptr;
    }
    // Uses a fresh connection each time; a refused one gives status 0, just like one that ended
    // before answering.
    RawAnswer ping(std::uint16_t port, const std::string& token) {
        RawConnection c(port);
        if (!c.open()) return {};
        return c.exchange(post_mcp(port, PING, "Authorization: Bearer " + token + "\r\n"));
    }

    std::shared_ptr<SteeredTools> tools;
    mcp::server::McpApp mcp_app;
};

}  // namespace app_core_test
