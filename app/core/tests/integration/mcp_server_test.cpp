// The MCP server over real sockets: the HTTP surface of /mcp, the bearer check and the screens, and the
// lifecycle that follows the settings and the vault.
#include <gtest/gtest.h>

#include <zlib.h>

#include <httplib.h>

#include <chrono>
#include <future>
#include <iostream>
#include <thread>

#include "app_core/vault_lifecycle.hpp"
#include "support/log_capture.hpp"
#include "support/mcp_server_fixture.hpp"
#include "testing/ambiguous_framings.hpp"
#include "testing/drip_clients.hpp"
#include "testing/eventually.hpp"
#include "testing/open_file_limit.hpp"

namespace app_core_test {
namespace {

using namespace app_core::commands::lifecycle;
using app_core::mcp::server::port_available;
using app_core::mcp::server::regenerate_token;

// Compresses in a single deflate call, which works because the buffer is sized from deflateBound
// for the whole input. Window bits of 31 are 15 plus 16, zlib's way of asking for a gzip wrapper
// in place of its own.
std::string gzipped(const std::string& text) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // The bound depends on the stream's settings, so it is asked for after deflateInit2. The
    // surplus is cut off below by resizing to total_out.
    std::string out(deflateBound(&z, text.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Starts each test with an open vault and a running listener. The requests are written out as raw
// text, so a test can send heads that an HTTP client library would correct or refuse to send.
class McpServer : public McpServerFixture {
protected:
    // The vault comes first, because a start asked for while it is locked is deferred. A failed
    // assertion here makes GoogleTest skip the test body.
    void SetUp() override {
        ASSERT_EQ(outcome_text(init_vault(app, vault, PASS_A)), "<ok>");
        port = start_on_free_port();
        ASSERT_NE(port, 0);
        token = status().token;
        ASSERT_EQ(token.size(), 43u);
    }
    // Uses a new connection for each request, so nothing left over from one exchange can affect
    // the next. The check is an EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    RawAnswer send(const std::string& request, bool head_only = false) {
        RawConnection c(port);
        EXPECT_TRUE(c.open());
        return c.exchange(request, head_only);
    }
    std::string auth() const { return "Authorization: Bearer " + token + "\r\n"; }
    // Sends neither a token nor a length, so whatever status comes back was decided without the
    // bearer check.
    std::string bare(std::string_view method, std::string_view path) const {
        return std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    }

    // Port and token are copies taken in SetUp. They are not refreshed when a test moves or
    // restarts the listener, and several tests rely on them still naming the old port or the old
    // token.
    std::uint16_t port = 0;
    std::string token;
};

TEST_F(McpServer, EveryMalformedOrWrongBearerIsRefusedWithoutAChallenge) {
    // Each row departs from the good header in one way. The scheme is matched with its case,
    // blanks at the end are not trimmed, and a good second header does not make up for a bad first
    // one. The wrong token has the usual 43 characters, so it is refused for its content and not
    // its length.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"no header", ""},
        {"lower-case scheme", "Authorization: bearer " + token + "\r\n"},
        {"two spaces", "Authorization: Bearer  " + token + "\r\n"},
        {"trailing blank", "Authorization: Bearer " + token + " \r\n"},
        {"trailing tab", "Authorization: Bearer " + token + "\t\r\n"},
        {"byte above 0x7E", "Authorization: Bearer " + token + "\xC3\xA9\r\n"},
        {"scheme alone", "Authorization: Bearer\r\n"},
        {"wrong token", "Authorization: Bearer " + std::string(43, 'A') + "\r\n"},
        {"right token second", "Authorization: Bearer nope\r\nAuthorization: Bearer " + token + "\r\n"},
    };
    for (const auto& [name, header] : cases) {
        const auto a = send(post_mcp(port, PING, header));
        EXPECT_EQ(a.status, 401) << name;
        EXPECT_EQ(a.body, "missing or wrong bearer token") << name;
        EXPECT_TRUE(a.has_header("Content-Type: text/plain; charset=utf-8")) << name;
        EXPECT_FALSE(a.has_header_named("WWW-Authenticate")) << name;
    }
    // The same ping with the intact header passes, which ties the refusals above to the header
    // alone.
    const auto ok = send(post_mcp(port, PING, auth()));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, PING_ANSWER);
    EXPECT_TRUE(ok.has_header("Content-Type: application/json"));
}

TEST_F(McpServer, AnswersOfTheEndpointAndTheRouter) {
    // A JSON-RPC message without an id is a notification and gets no reply object, hence the 202
    // with neither body nor content type.
    const auto note = send(post_mcp(port, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", auth()));
    EXPECT_EQ(note.status, 202);
    EXPECT_EQ(note.body, "");
    EXPECT_FALSE(note.has_header_named("Content-Type"));
    // An empty body with a good token is not an HTTP error: the status is 200 and the JSON-RPC
    // object carries -32700, the standard's parse error.
    const auto empty = send(post_mcp(port, "", auth()));
    EXPECT_EQ(empty.status, 200);
    EXPECT_TRUE(empty.body.starts_with(R"({"error":{"code":-32700,"message":"parse error: )")) << empty.body;

    struct Case {
        std::string method, path;
        int status;
        bool allow;
    };
    // GET and HEAD give a 405 without an Allow header, while DELETE gives a 405 that lists
    // "POST,GET,HEAD". The path must match exactly, so "/mcp/" is a 404. No row sends a token, so
    // all of this comes before the bearer check.
    for (const auto& c : std::vector<Case>{{"GET", "/mcp", 405, false},
                                           {"HEAD", "/mcp", 405, false},
                                           {"DELETE", "/mcp", 405, true},
                                           {"PUT", "/mcp", 405, true},
                                           {"OPTIONS", "/mcp", 405, true},
                                           {"PATCH", "/mcp", 405, true},
                                           {"POST", "/mcp/", 404, false},
                                           {"GET", "/", 404, false}}) {
        // An answer to HEAD has no body, so the reader is told to stop after the head.
        const auto a = send(bare(c.method, c.path), c.method == "HEAD");
        EXPECT_EQ(a.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(a.body, "") << c.method << " " << c.path;
        EXPECT_EQ(a.has_header("Allow: POST,GET,HEAD"), c.allow) << c.method << " " << c.path;
        // The check above looks for one exact value; this one also rules out an Allow header with
        // other contents.
        if (!c.allow) {
            EXPECT_FALSE(a.has_header_named("Allow")) << c.method << " " << c.path;
        }
    }
    EXPECT_EQ(connect_loopback(port, AF_INET6), -1) << "only 127.0.0.1 is bound";
}

TEST_F(McpServer, ABodyOverTwoMebibytesIsRefusedWhateverTheToken) {
    const std::string big(3 * 1024 * 1024, ' ');
    // A good and a wrong token get the same 413, so the length is judged before the token.
    for (const std::string& header : {auth(), std::string("Authorization: Bearer wrong\r\n")}) {
        const auto a = send(post_mcp(port, big, header));
        EXPECT_EQ(a.status, 413);
        EXPECT_EQ(a.body, "Failed to buffer the request body: length limit exceeded");
        EXPECT_TRUE(a.has_header("Content-Type: text/plain; charset=utf-8"));
    }
    // A chunked body announces no length; it is cut off at the limit all the same.
    std::string chunked = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + auth() + "Transfer-Encoding: chunked\r\n\r\n";
    const std::string piece(1024 * 1024, ' ');
    // Chunk sizes are hexadecimal: 100000 is 1,048,576 bytes, the size of one piece. Two pieces
    // make exactly the allowed 2 MiB, so it is the third that goes over.
    for (int i = 0; i < 3; ++i) chunked += "100000\r\n" + piece + "\r\n";
    chunked += "0\r\n\r\n";
    EXPECT_EQ(send(chunked).status, 413);
    // The limit holds for the decoded body: a few kilobytes of gzip that unpack to 3 MiB are refused.
    const auto packed = gzipped(big);
    const auto bomb = send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + auth() +
                           "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(packed.size()) + "\r\n\r\n" + packed);
    // Shows that the announced length was far below the limit, so the 413 can only come from
    // counting the unpacked bytes.
    EXPECT_LT(packed.size(), 64u * 1024);
    EXPECT_EQ(bomb.status, 413);
    // Exactly the limit is read and served.
    std::string at_limit = PING;
    // JSON allows blanks after a value, so the ping padded to 2,097,152 bytes still parses and
    // gets the usual answer.
    at_limit.resize(2 * 1024 * 1024, ' ');
    EXPECT_EQ(send(post_mcp(port, at_limit, auth())).body, PING_ANSWER);
}

// Framings other readers could split differently are refused whatever the token, before the tools.
TEST_F(McpServer, AmbiguousFramingsGet400) {
    // The good token is part of every head, so a 400 cannot be mistaken for a failed bearer check.
    const std::string start = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + auth();
    for (const auto& row : testing_support::ambiguous_framings(start)) EXPECT_EQ(send(row.wire).status, 400) << row.what;
    // An ordinary request afterwards shows that the refused framings left the server working.
    EXPECT_EQ(send(post_mcp(port, PING, auth())).body, PING_ANSWER);
}

// Route, length, origin, host and token are decided from the head: none of these has a body sent, and
// each is answered all the same.
TEST_F(McpServer, RefusalsComeFromTheHeadBeforeAnyBody) {
    const std::string start = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // This is 300 MiB, far over the 2 MiB limit. None of it is sent, so a server that read the
    // body before deciding would give no prompt answer.
    const std::string huge = "Content-Length: 314572800\r\n";
    const std::string chunked = "Transfer-Encoding: chunked\r\n";
    struct Row {
        std::string what, head;
        int status;
        std::string body;
    };
    // The rows fix the order of the checks. An unknown path wins over a huge length (404, not
    // 413), and a huge length or a double framing wins over a missing token (413 or 400, not 401).
    // A chunked head announces no length, so it gets as far as the token. With a good token, a
    // foreign origin is still a 403.
    const Row rows[] = {
        {"no token, huge body", start + huge, 413, "Failed to buffer the request body: length limit exceeded"},
        {"no token, chunked", start + chunked, 401, "missing or wrong bearer token"},
        {"wrong token, chunked", start + "Authorization: Bearer nope\r\n" + chunked, 401, "missing or wrong bearer token"},
        {"foreign origin, chunked", start + auth() + "Origin: http://evil.com\r\n" + chunked, 403, "forbidden origin"},
        {"both framings", start + auth() + chunked + "Content-Length: 4\r\n", 400, "both Content-Length and Transfer-Encoding"},
        {"both framings, no token", start + "Content-Length: 4\r\n" + chunked, 400, "both Content-Length and Transfer-Encoding"},
        {"other path, huge body", "POST /other HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + huge, 404, ""},
    };
    for (const auto& row : rows) {
        const auto a = send(row.head + "\r\n");
        EXPECT_EQ(a.status, row.status) << row.what;
        EXPECT_EQ(a.body, row.body) << row.what;
    }
    // A chunk-size line that never ends is refused as soon as it is longer than a size line can be.
    const auto endless = send(start + auth() + chunked + "\r\n" + std::string(4096, 'a'));
    EXPECT_EQ(endless.status, 400);
    EXPECT_EQ(endless.body, "chunk line too long");
}

TEST_F(McpServer, AnswersAreNeverCompressed) {
    // The client offers three encodings, and the body must still read as plain JSON.
    const auto a = send(post_mcp(port, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", auth() + "Accept-Encoding: gzip, deflate, br\r\n"));
    EXPECT_EQ(a.status, 200);
    EXPECT_FALSE(a.has_header_named("Content-Encoding"));
    EXPECT_TRUE(a.body.starts_with(R"({"id":1,"jsonrpc":"2.0","result":{"tools":[)")) << a.body;
    // The refusal text takes the same route: a compressed body would not equal this string.
    const auto refused = send(post_mcp(port, PING, "Accept-Encoding: gzip, deflate, br\r\n"));
    EXPECT_EQ(refused.body, "missing or wrong bearer token");
}

// The endpoint sets no time-out of its own on a body: one that follows its head after a pause well
// inside the body deadline (15 s from the end of the head) is served.
TEST_F(McpServer, ABodySevenSecondsAfterItsHeadIsServed) {
    const std::string request = post_mcp(port, PING, auth());
    // The 4 takes in the blank line, so the first part is a complete head and the pause falls
    // exactly between head and body.
    const auto split = request.find("\r\n\r\n") + 4;
    RawConnection c(port);
    ASSERT_TRUE(c.open());
    c.send(request.substr(0, split));
    // The client's own pause before its body.
    std::this_thread::sleep_for(std::chrono::seconds(7));
    c.send(request.substr(split));
    // Everything has been sent by now; the empty request only reads the answer.
    const auto a = c.exchange("");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, PING_ANSWER);
}

// 500 clients each dripping a request head hold no worker: a good client's tools/list is answered
// while all of them are still connected and waiting.
TEST_F(McpServer, FiveHundredSlowClientsLeaveAGoodClientAnswered) {
    // Taken before the first client connects, so the elapsed time checked below is never shorter
    // than any client's own wait.
    const auto began = std::chrono::steady_clock::now();
    // The X-Pad line is left open, so the dripped bytes extend the header and the head is never
    // complete.
    testing_support::DripClients drippers(port, 500, "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Pad: ");
    ASSERT_EQ(drippers.connected(), 500u);
    httplib::Client good("127.0.0.1", port);
    // The long limit lets a loaded machine answer late without failing the test; the time taken is
    // printed, not checked.
    good.set_read_timeout(60, 0);
    const auto asked = std::chrono::steady_clock::now();
    auto r = good.Post("/mcp", {{"Authorization", "Bearer " + token}}, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", "application/json");
    const auto answered = std::chrono::steady_clock::now();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find(R"("name":"echo")"), std::string::npos) << r->body;
    std::cout << "tools/list beside 500 slow clients: "
              << std::chrono::duration_cast<std::chrono::microseconds>(answered - asked).count() / 1000.0 << " ms\n";
    // A connection waits 5 s for its first byte and its head is cut 10 s after that byte; well before
    // then every one of them is still waiting.
    if (std::chrono::steady_clock::now() - began < std::chrono::seconds(4)) {
        EXPECT_EQ(drippers.still_waiting(), 500u);
    }
}

// Past the connection cap, a flood of slow clients gives way to good ones: 130 pings, each on a
// connection of its own, beside 5,000 connections dripping heads and opened again as soon as the
// server closes them, every one answered.
TEST_F(McpServer, PingsBesideFiveThousandSlowClientsAreAllAnswered) {
    // Client and server share this process, so 5,000 connections can take about 10,000
    // descriptors, two for each.
    testing_support::ScopedFileLimit files(16384);
    // The system may not grant the raise, so the limit in force is checked before any connection
    // is opened.
    ASSERT_GE(testing_support::ScopedFileLimit::current(), 16384u);
    testing_support::DripClients drippers(port, 5000, "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Pad: ",
                                          std::chrono::milliseconds(500), testing_support::DripClients::Renewal::WhenClosed);
    // A renewed client means that the server has begun to close slow ones. Waiting for it makes
    // the pings compete with a flood already being turned over, and not with one still building
    // up.
    ASSERT_TRUE(testing_support::eventually([&] { return drippers.renewed() > 0; }, std::chrono::seconds(60)));
    int answered = 0;
    for (int i = 0; i < 130; ++i) {
        const auto a = send(post_mcp(port, PING, auth()));
        // Adds 1 for a full match and 0 otherwise, so a failure reports how many of the 130 were
        // answered.
        answered += a.status == 200 && a.body == PING_ANSWER;
    }
    EXPECT_EQ(answered, 130);
    std::cout << "slow clients renewed while 130 pings were answered: " << drippers.renewed() << "\n";
}

TEST_F(McpServer, ForeignOriginsAndHostsAreRefusedEvenWithTheToken) {
    // Builds the request by hand so that the Host line can be varied. The token is always the good
    // one, which leaves origin and host as the only grounds for refusal.
    const auto with = [&](const std::string& extra, const std::string& host) {
        return send("POST /mcp HTTP/1.1\r\nHost: " + host + "\r\n" + auth() + extra + "Content-Length: " + std::to_string(PING.size()) +
                    "\r\n\r\n" + PING);
    };
    const std::string own = "127.0.0.1:" + std::to_string(port);
    struct Case {
        std::string origin, host;
        int status;
        std::string body;
    };
    for (const auto& c : std::vector<Case>{{"Origin: https://evil.test\r\n", own, 403, "forbidden origin"},
                                           {"Origin: http://127.0.0.1.evil.test\r\n", own, 403, "forbidden origin"},
                                           {"Origin: null\r\n", own, 403, "forbidden origin"},
                                           {"Origin: http://localhost:5173\r\n", own, 200, PING_ANSWER},
                                           {"Origin: http://[::1]:8080\r\n", own, 200, PING_ANSWER},
                                           {"Origin: http://127.0.0.1\r\n", own, 200, PING_ANSWER},
                                           {"", "evil.test:" + std::to_string(port), 403, "forbidden host"},
                                           {"", "127.0.0.1:1", 403, "forbidden host"},
                                           {"", "LOCALHOST:" + std::to_string(port), 200, PING_ANSWER}}) {
        const auto a = with(c.origin, c.host);
        EXPECT_EQ(a.status, c.status) << c.origin << c.host;
        EXPECT_EQ(a.body, c.body) << c.origin << c.host;
    }
}

TEST_F(McpServer, AThrowingToolGivesAnEmpty500AndOneWarningThenServingGoesOn) {
    // Capturing starts before the request so that the warning cannot be missed.
    LogCapture logs;
    const auto a = send(post_mcp(port, call_body("throw"), auth()));
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body, "");
    EXPECT_FALSE(a.has_header_named("Content-Type"));
    // cpp-httplib can put an exception's text in a header of this name; here the text belongs in
    // the log and must not reach the client.
    EXPECT_FALSE(a.has_header_named("EXCEPTION_WHAT"));
    const auto warned = logs.matching("WARN app_core::mcp::server mcp: handler panic: ");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_NE(warned[0].find("tool blew up"), std::string::npos);
    EXPECT_EQ(send(post_mcp(port, PING, auth())).body, PING_ANSWER);
}

TEST_F(McpServer, AStopAnswersTheRequestInFlightRefusesNewConnectionsThenLogsStopped) {
    LogCapture logs(logging::Level::Info);
    // Fetched before the stop, because the waits below need this listener after the app has given
    // it up.
    const auto running = listener();
    RawConnection slow(port);
    ASSERT_TRUE(slow.open());
    // Runs on a thread of its own because the exchange blocks until the tool is released further
    // down.
    auto answer = std::async(std::launch::async, [&] { return slow.exchange(post_mcp(port, call_body("slow"), auth())); });
    // Without this wait the stop could come before the request reached the tool, and nothing would
    // be in flight.
    ASSERT_TRUE(tools->wait_slow_started(1));
    set_mcp(false, port);
    ASSERT_EQ(reconcile(), "<ok>");
    EXPECT_FALSE(status().running);
    ASSERT_TRUE(running->wait_socket_closed(std::chrono::seconds(5)));
    EXPECT_EQ(connect_loopback(port), -1);
    // The port is closed by now but the slow call is still running, so the end must not be logged
    // yet. It is logged once, after the answer has gone out.
    EXPECT_TRUE(logs.matching("mcp: stopped").empty());
    tools->release();
    const auto a = answer.get();
    EXPECT_EQ(a.status, 200);
    // The tool's result is JSON inside a JSON string, so its quotes arrive with backslashes.
    EXPECT_NE(a.body.find(R"(\"a\":1)"), std::string::npos) << a.body;
    ASSERT_TRUE(running->wait_ended(std::chrono::seconds(30)));
    EXPECT_EQ(logs.matching("INFO app_core::mcp::server mcp: stopped").size(), 1u);
}

TEST_F(McpServer, DroppingTheEntryStopsTheListener) {
    const auto running = listener();
    {
        // Removes the entry directly, with no change of settings and no reconcile, and under the
        // handle's own lock. The local reference to the listener stays alive, so the stop cannot
        // depend on that one being released.
        std::lock_guard lock(mcp_app.handle->mutex);
        mcp_app.handle->running.reset();
    }
    ASSERT_TRUE(running->wait_ended(std::chrono::seconds(30)));
    EXPECT_EQ(connect_loopback(port), -1);
}

TEST_F(McpServer, ApplyWithUnchangedSettingsKeepsTheListenerItsTokenAndOpenConnections) {
    // This connection stays open across both reconciles. Its second ping can only be answered if
    // the listener was not restarted in between.
    RawConnection kept(port);
    ASSERT_EQ(kept.exchange(post_mcp(port, PING, auth())).body, PING_ANSWER);
    const auto before = listener();
    ASSERT_EQ(reconcile(), "<ok>");
    set_mcp(true, port, true);  // only writes allowed
    ASSERT_EQ(reconcile(), "<ok>");
    // Compares the listener itself: a restart on the same port would give a different one.
    EXPECT_EQ(listener(), before);
    EXPECT_EQ(status().token, token);
    EXPECT_EQ(kept.exchange(post_mcp(port, PING, auth())).body, PING_ANSWER);
}

TEST_F(McpServer, ANewPortClosesTheOldOneAndATakenPortLeavesNothingRunning) {
    const auto old = listener();
    // The listener moves to a second port, while the member still holds the first. The token does
    // not change with the move.
    const auto next = start_on_free_port();
    ASSERT_TRUE(old->wait_socket_closed(std::chrono::seconds(5)));
    EXPECT_EQ(connect_loopback(port), -1);
    EXPECT_EQ(ping(next, token).body, PING_ANSWER);

    // Holds a port of its own so that the next start finds it taken.
    ForeignListener other;
    set_mcp(true, other.port());
    EXPECT_EQ(reconcile(), "Io: mcp: bind 127.0.0.1:" + std::to_string(other.port()) + ": Address already in use");
    // The status names the port that was asked for and failed, not the one that last worked.
    const auto s = status();
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.port, other.port());
    EXPECT_EQ(s.endpoint, "http://127.0.0.1:" + std::to_string(other.port()) + "/mcp");
    // The earlier listener is not brought back after the failed bind. Its port is polled, as the
    // close may finish after reconcile has returned.
    EXPECT_TRUE(testing_support::eventually([&] { return connect_loopback(next) == -1; }));

    // To the system, port 0 means any free port, which would leave clients without a fixed
    // address, so it is reported as a bind error.
    set_mcp(true, 0);
    EXPECT_EQ(reconcile(), "Io: mcp: bind 127.0.0.1:0: port 0 is not a fixed port");
    EXPECT_FALSE(status().running);
}

TEST_F(McpServer, PortAvailability) {
    ForeignListener other;
    // The server's own port counts as available although it is in use, so the current setting is
    // not reported as a conflict.
    EXPECT_TRUE(port_available(*mcp_app.handle, port));
    EXPECT_FALSE(port_available(*mcp_app.handle, other.port()));
    EXPECT_FALSE(port_available(*mcp_app.handle, 0));
    EXPECT_TRUE(port_available(*mcp_app.handle, free_port()));
}

TEST_F(McpServer, ARegeneratedTokenRestartsOnTheSamePortAndOnlyItIsAccepted) {
    // Connections the server closed itself linger on the port; the restart binds all the same.
    for (int i = 0; i < 3; ++i) {
        RawConnection c(port);
        // Asking for a close makes the server the side that ends the connection, and TCP keeps the
        // lingering state on that side.
        c.exchange(post_mcp(port, PING, "Connection: close\r\n" + auth()));
    }
    RawConnection idle(port);
    ASSERT_EQ(idle.exchange(post_mcp(port, PING, auth())).body, PING_ANSWER);
    const auto old = token;
    auto s = regenerate_token(mcp_app);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_TRUE(s->running);
    EXPECT_EQ(s->token.size(), 43u);
    EXPECT_NE(s->token, old);
    EXPECT_EQ(s->claude_command, "claude mcp add --transport http tamsu http://127.0.0.1:" + std::to_string(port) +
                                     "/mcp --header \"Authorization: Bearer " + s->token + "\"");
    // The port is the same but the old token is now refused, so the restarted listener holds only
    // the new one.
    EXPECT_EQ(ping(port, old).status, 401);
    EXPECT_EQ(ping(port, s->token).body, PING_ANSWER);
    // An idle connection of the old start was ended by the stop: it carries no request to either start.
    EXPECT_EQ(idle.exchange(post_mcp(port, PING, auth())).status, 0);
    // The new token is also in the vault on disk, so it is still there when the vault is next
    // opened.
    EXPECT_NE(opened_with(PASS_A).find(s->token), std::string::npos);
}

TEST_F(McpServer, RegeneratingWithTheVaultLockedChangesNothing) {
    // A new token has to be saved in the vault, which is impossible while it is locked. The call
    // fails as a whole, and the running listener keeps the old token.
    lock_vault(vault);
    auto s = regenerate_token(mcp_app);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind_name(), std::string("VaultLocked"));
    EXPECT_EQ(ping(port, token).body, PING_ANSWER);
}

TEST_F(McpServer, TheVaultLockedAfterTheStartKeepsTheListenerAndHidesTheToken) {
    lock_vault(vault);
    // The listener goes on checking against the token it started with, while the status reads the
    // vault. The command is blank too, since it would contain the token.
    const auto s = status();
    EXPECT_TRUE(s.running);
    EXPECT_EQ(s.token, "");
    EXPECT_EQ(s.claude_command, "");
    EXPECT_EQ(ping(port, token).body, PING_ANSWER);
}

TEST_F(McpServer, AVaultMadeAnewRestartsTheListenerOnItsToken) {
    // The settings are the same as before; only the token in the new vault differs. Reconcile must
    // therefore compare the token as well, or the listener would go on accepting one that the
    // vault no longer holds.
    ASSERT_EQ(outcome_text(reset_vault(app, vault)), "<ok>");
    ASSERT_EQ(outcome_text(init_vault(app, vault, PASS_A)), "<ok>");
    ASSERT_EQ(reconcile(), "<ok>");
    const auto fresh = status().token;
    EXPECT_NE(fresh, token);
    EXPECT_EQ(ping(port, fresh).body, PING_ANSWER);
    EXPECT_EQ(ping(port, token).status, 401);
}

// Has no SetUp of its own, so each test sets up the vault and the settings before the first start.
class McpServerStart : public McpServerFixture {};

TEST_F(McpServerStart, EnabledWhileLockedDefersUntilUnlock) {
    ASSERT_EQ(outcome_text(init_vault(app, vault, PASS_A)), "<ok>");
    lock_vault(vault);
    const auto port = free_port();
    set_mcp(true, port);
    // The expected lines are logged at Info, so the capture is opened at that level.
    LogCapture logs(logging::Level::Info);
    ASSERT_EQ(reconcile(), "<ok>");
    EXPECT_TRUE(logs.contains("INFO app_core::mcp::server mcp: enabled but vault locked; deferring start until unlock"));
    // While the start is deferred, the status already gives the port and the endpoint; only the
    // parts that need the token are blank.
    EXPECT_EQ(status().serialize(), R"({"enabled":true,"running":false,"port":)" + std::to_string(port) +
                                        R"(,"token":"","endpoint":"http://127.0.0.1:)" + std::to_string(port) + R"(/mcp","claude_command":""})");
    EXPECT_EQ(connect_loopback(port), -1);
    ASSERT_EQ(outcome_text(unlock_vault(app, vault, PASS_A)), "<ok>");
    ASSERT_EQ(reconcile(), "<ok>");
    const auto s = status();
    EXPECT_TRUE(s.running);
    EXPECT_EQ(ping(port, s.token).body, PING_ANSWER);
    // The listener's start and end bracket it in the log.
    const auto running = listener();
    set_mcp(false, port);
    ASSERT_EQ(reconcile(), "<ok>");
    // The last line is logged when the listener ends, so the log is read only after that.
    ASSERT_TRUE(running->wait_ended(std::chrono::seconds(30)));
    // Compares the whole list, so a repeated, extra or misplaced line fails too.
    EXPECT_EQ(logs.matching("app_core::mcp::server mcp: "),
              (std::vector<std::string>{"INFO app_core::mcp::server mcp: enabled but vault locked; deferring start until unlock",
                                        "INFO app_core::mcp::server mcp: listening on http://127.0.0.1:" + std::to_string(port) + "/mcp",
                                        "INFO app_core::mcp::server mcp: stopped"}));
}

TEST_F(McpServerStart, DisabledNeverTouchesTheVault) {
    ASSERT_EQ(outcome_text(init_vault(app, vault, PASS_A)), "<ok>");
    // Making and saving a token would change the stored bytes, so comparing them before and after
    // catches any write.
    const auto before = vault_bytes();
    set_mcp(false, free_port());
    ASSERT_EQ(reconcile(), "<ok>");
    // Asking for the status is part of the test: it must not create a token while the server is
    // disabled.
    const auto s = status();
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.token, "");
    EXPECT_EQ(vault_bytes(), before);
    EXPECT_EQ(opened_with(PASS_A), EMPTY_KEYS);
}

TEST_F(McpServerStart, ABlankStoredTokenIsReplacedAndSavedBeforeTheAnswer) {
    ASSERT_EQ(outcome_text(init_vault(app, vault, PASS_A)), "<ok>");
    // A space, a tab and U+3000, the ideographic space: blank is meant in the Unicode sense, not
    // just the ASCII one.
    ASSERT_TRUE(vault.with_keys([](app_core::state::DecryptedKeys& k) { k.mcp_token = " \t\u3000"; }));
    ASSERT_EQ(outcome_text(persist_vault(app, vault)), "<ok>");
    set_mcp(true, free_port());
    // No reconcile has run, so it is the status call that replaces the blank token.
    const auto s = status();
    EXPECT_EQ(s.token.size(), 43u);
    EXPECT_NE(opened_with(PASS_A).find("\"mcp_token\":\"" + s.token + "\""), std::string::npos);
    // A second call gives the same token, so a new one is made only when the stored one is blank.
    EXPECT_EQ(status().token, s.token);
}

}  // namespace
}  // namespace app_core_test
