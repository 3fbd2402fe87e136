/*
 * Drives a running loopback bridge over real HTTP connections and checks what a page, a foreign
 * client or the embedding application sees. Each test that needs a bridge starts its own, so
 * windows, queued dialogs, tray and theme carry over between the steps of one test but not between
 * tests. Requests go in through the fixture's invoke, an httplib client or a raw socket; they come
 * out at a dispatcher lambda, the bridge's own shell operations or a refusal. State changed
 * through the C++ interface is read back over HTTP, and the other way round. Several tests depend
 * on the order of their steps, because earlier calls set up what later ones expect.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <iostream>

#include "support/event_stream.hpp"
#include "support/running_bridge.hpp"
#include "tamsu_app/assets.hpp"
#include "tamsu_app/csp.hpp"
#include "testing/ambiguous_framings.hpp"
#include "testing/drip_clients.hpp"
#include "testing/eventually.hpp"
#include "testing/open_file_limit.hpp"
#include "testing/log_lines.hpp"

namespace tamsu_app {
namespace {

using json = nlohmann::json;
using test::EventStream;
using test::RunningBridge;

// An application dispatcher that echoes what it was given.
Dispatcher echo() {
    // Each path answers through the responder once. The name is looked at first, so "fail" gives
    // an error whatever its payload, and raw bytes are returned before the JSON branch, where
    // json::parse would throw on them.
    return [](Invoke call) {
        if (call.name == "fail") return call.responder.error(R"({"kind":"io","code":"x","message":"broken","friendly":null})");
        if (call.payload.raw) return call.responder.bytes(call.payload.data + "!");
        // The arguments are parsed and put in as a JSON value; as plain text they would come back
        // as one quoted string and the round-trip comparison would not hold.
        call.responder.json(json{{"name", call.name}, {"args", json::parse(call.payload.data)}, {"window", call.window},
                                 {"own", call.own_page}}.dump());
    };
}

TEST(LoopbackBridge, ServesPagesWithItsOwnOriginInThePolicy) {
    RunningBridge b;
    auto c = b.client();
    // The third path shows that a query string does not stop the page from being found.
    for (const char* path : {"/", "/settings", "/index.html?window=mini"}) {
        auto r = c.Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->get_header_value("Content-Type"), "text/html");
        // The origin holds the port of this very bridge, so the expected text is built at run
        // time. The closing semicolon in the search makes the origin the last source of
        // connect-src, with nothing listed after it.
        const std::string csp = r->get_header_value("Content-Security-Policy");
        EXPECT_NE(csp.find("connect-src ipc: " + b.bridge().origin() + ";"), std::string::npos) << csp;
        // Only the start of the hash is matched, so the test keeps working when the inline script,
        // and with it the hash, changes.
        EXPECT_NE(csp.find("script-src 'self' 'sha256-"), std::string::npos) << csp;
    }
    // The script's path is looked up in the embedded table and not written here, so a renamed
    // asset does not break the test. With several matches the last one is used.
    std::string script;
    for (const auto& r : embedded_assets().table)
        if (r.path.starts_with("/assets/") && r.path.ends_with(".js")) script = std::string(r.path);
    auto js = c.Get(script);
    ASSERT_TRUE(js);
    EXPECT_EQ(js->get_header_value("Content-Type"), "text/javascript");
    // The policy belongs to pages; a script is sent without one.
    EXPECT_FALSE(js->has_header("Content-Security-Policy"));
}

TEST(LoopbackBridge, CommandRoundTripCarriesNameArgumentsAndLabel) {
    RunningBridge b(echo());
    auto r = b.invoke("list_sessions", R"({"req":{"limit":3}})", "mini");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
    // Both sides are parsed before they are compared, so key order and spacing do not matter. The
    // window label comes from invoke's third argument, and "own" shows the dispatcher is told that
    // the call came from the bridge's own page.
    EXPECT_EQ(json::parse(r->body), json::parse(R"({"name":"list_sessions","args":{"req":{"limit":3}},"window":"mini","own":true})"));

    auto err = b.invoke("fail", "{}");
    ASSERT_TRUE(err);
    EXPECT_EQ(err->status, 400);
    // The text handed to responder.error is itself JSON and comes back as the body of the 400, so
    // the caller can read its fields.
    EXPECT_EQ(json::parse(err->body)["message"], "broken");

    auto c = b.client();
    // The length is given because the first byte is zero: built from the bare literal, the string
    // would be empty. The three bytes are not JSON, so a bridge that parsed this content type as
    // arguments could not return them.
    auto raw = c.Post("/ipc/upload", b.auth(), std::string("\x00\x01\xff", 3), "application/octet-stream");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->status, 200);
    EXPECT_EQ(raw->get_header_value("Content-Type"), "application/octet-stream");
    // Three bytes sent plus the "!" that echo appends make four. The escape \xff ends before "!",
    // which is not a hex digit.
    EXPECT_EQ(raw->body, std::string("\x00\x01\xff!", 4));
}

// A browser accepts brotli and gzip; bodies still go out as they are, the page's script among them,
// which compressed at brotli's top quality on every load took seconds.
TEST(LoopbackBridge, BodiesGoOutUncompressedToAClientThatAcceptsCompression) {
    RunningBridge b(echo());
    const AssetRecord* script = nullptr;
    for (const auto& r : embedded_assets().table)
        if (r.path.starts_with("/assets/") && r.path.ends_with(".js")) script = &r;
    ASSERT_NE(script, nullptr);
    auto c = b.client();
    // The client must not undo a compression on its own, or the body compared below would no
    // longer be the bytes that were sent.
    c.set_decompress(false);
    const httplib::Headers accepts{{"Accept-Encoding", "gzip, deflate, br"}};
    auto js = c.Get(std::string(script->path), accepts);
    ASSERT_TRUE(js);
    EXPECT_EQ(js->status, 200);
    EXPECT_FALSE(js->has_header("Content-Encoding"));
    EXPECT_EQ(js->get_header_value("Content-Type"), "text/javascript");
    // The table holds the script brotli-compressed, so it is decoded here for comparison. If
    // decoding fails, the placeholder text takes its place and the comparison fails, with the
    // sizes showing why.
    const std::string plain = brotli_decode(script->data).value_or("<damaged>");
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole scripts; the sizes are
    // printed instead.
    EXPECT_TRUE(js->body == plain) << js->body.size() << " bytes, the script has " << plain.size();

    httplib::Headers call = b.auth();
    call.emplace("Accept-Encoding", "br");
    // The arguments come to 100,011 bytes, nearly all one repeated letter, and echo sends them
    // back. A large and very compressible answer is what a compressing server would pick first.
    const std::string args = R"({"text":")" + std::string(100000, 'x') + R"("})";
    auto answer = c.Post("/ipc/list_sessions", call, args, "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_FALSE(answer->has_header("Content-Encoding"));
    EXPECT_EQ(json::parse(answer->body)["args"], json::parse(args));
}

TEST(LoopbackBridge, RefusesMissingTokenAndForeignOrigin) {
    // Declared before the bridge, so it is destroyed after it and the dispatcher's reference stays
    // valid for as long as the bridge runs.
    bool reached = false;
    RunningBridge b([&](Invoke call) {
        reached = true;
        call.responder.json("null");
    });
    auto c = b.client();
    struct Case {
        httplib::Headers headers;
        int status;
    } cases[] = {
        {{{"X-Tamsu-Window", "main"}}, 401},
        {{{"Authorization", "Bearer wrong"}, {"X-Tamsu-Window", "main"}}, 401},
        {{{"Authorization", "Bearer " + b.bridge().token() + "x"}}, 401},
        {{{"Authorization", "Bearer " + b.bridge().token()}, {"Origin", "http://evil.example"}}, 403},
        {{{"Authorization", "Bearer " + b.bridge().token()}, {"Origin", "http://127.0.0.1:1"}}, 403},
    };
    for (const auto& cs : cases) {
        auto r = c.Post("/ipc/list_sessions", cs.headers, "{}", "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, cs.status);
    }
    // The event stream takes its token from the query, since a browser's EventSource cannot set an
    // Authorization header. A wrong token there gets the same 401 as a missing header.
    for (const char* path : {"/shell/state", "/events?window=main&token=nope"}) {
        auto r = c.Get(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 401) << path;
    }
    // This has to be checked before the accepted request below, which sets the flag.
    EXPECT_FALSE(reached);
    // The counterpart to the refusals: the right token with the bridge's own origin reaches the
    // dispatcher, even without a window header. Without it, a bridge that refused everything would
    // pass.
    httplib::Headers own = {{"Authorization", "Bearer " + b.bridge().token()}, {"Origin", b.bridge().origin()}};
    auto ok = c.Post("/ipc/list_sessions", own, "{}", "application/json");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_TRUE(reached);
}

// The status line of the answer to HEAD (request line and headers, no body) on a raw connection: a
// request announcing a large body is answered without any of it being sent.
std::string answer_to_head(int port, const std::string& head) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "no connection";
    // If the bridge waited for the announced body, no answer would come. After 30 seconds recv
    // then fails, the loop ends and the caller compares an empty string, so the test fails instead
    // of hanging.
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[1024];
    // The status line may arrive in pieces, so reading goes on until its CRLF is seen, the peer
    // closes or the time limit passes.
    while (got.find("\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // If no CRLF came, find gives npos and all that was received is returned, which shows up in
    // the failed comparison.
    return got.substr(0, got.find("\r\n"));
}

// Host, Origin and token are checked from the headers before any body is read, and a body is taken
// only up to its cap: a refused request never has its announced body read.
TEST(LoopbackBridge, RequestsAreScreenedFromTheirHeadersBeforeAnyBody) {
    bool reached = false;
    RunningBridge b([&](Invoke call) {
        reached = true;
        call.responder.json("null");
    });
    const std::string own_host = "127.0.0.1:" + std::to_string(b.bridge().port());
    const std::string bearer = "Authorization: Bearer " + b.bridge().token() + "\r\n";
    // Far more than the bridge takes. In a row that also lacks the token or has a foreign origin,
    // the expected 401 or 403 shows which check comes first.
    const std::string huge = "Content-Length: 300000000\r\n";
    const std::string chunked = "Transfer-Encoding: chunked\r\n";
    // A head stops after its last field, without the blank line that ends it; the loop below adds
    // that. The first member only labels a failure.
    struct Row {
        std::string what;
        std::string head;
        std::string status;
    };
    // Together the rows fix the order of the checks. A foreign origin with a valid token and a
    // huge body gives 403, not 413; a missing token gives 401 even on an unknown path. Only with
    // host, origin and token in order does size decide for a command: 16777217 is 16 * 1024 * 1024
    // + 1. A Host must name the loopback address or localhost, in either letter case, together
    // with the port.
    const Row rows[] = {
        {"foreign origin, huge body", "POST /ipc/list_sessions HTTP/1.1\r\nHost: " + own_host + "\r\nOrigin: http://evil.example\r\n" + bearer + huge,
         "HTTP/1.1 403 Forbidden"},
        {"no token, huge body", "POST /ipc/list_sessions HTTP/1.1\r\nHost: " + own_host + "\r\n" + huge, "HTTP/1.1 401 Unauthorized"},
        {"no token, other path", "POST /elsewhere HTTP/1.1\r\nHost: " + own_host + "\r\n" + huge, "HTTP/1.1 401 Unauthorized"},
        {"token, body past the cap", "POST /ipc/list_sessions HTTP/1.1\r\nHost: " + own_host + "\r\n" + bearer + "Content-Length: 16777217\r\n",
         "HTTP/1.1 413 Payload Too Large"},
        {"foreign origin, chunked", "POST /ipc/list_tags HTTP/1.1\r\nHost: " + own_host + "\r\nOrigin: http://evil.com\r\n" + bearer + chunked,
         "HTTP/1.1 403 Forbidden"},
        {"no token, chunked", "POST /ipc/list_tags HTTP/1.1\r\nHost: " + own_host + "\r\n" + chunked, "HTTP/1.1 401 Unauthorized"},
        {"wrong token, chunked", "POST /ipc/list_tags HTTP/1.1\r\nHost: " + own_host + "\r\nAuthorization: Bearer nope\r\n" + chunked,
         "HTTP/1.1 401 Unauthorized"},
        {"both framings", "POST /ipc/list_tags HTTP/1.1\r\nHost: " + own_host + "\r\n" + bearer + chunked + "Content-Length: 2\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"a page with a body", "GET / HTTP/1.1\r\nHost: " + own_host + "\r\n" + huge, "HTTP/1.1 413 Payload Too Large"},
        {"foreign host with the token", "POST /ipc/list_sessions HTTP/1.1\r\nHost: evil.example:80\r\n" + bearer + "Content-Length: 2\r\n",
         "HTTP/1.1 403 Forbidden"},
        {"foreign host on the bridge's port", "GET / HTTP/1.1\r\nHost: evil.example:" + std::to_string(b.bridge().port()) + "\r\n",
         "HTTP/1.1 403 Forbidden"},
        {"events for a foreign host", "GET /events?window=main&token=" + b.bridge().token() + " HTTP/1.1\r\nHost: evil.example\r\n",
         "HTTP/1.1 403 Forbidden"},
        {"the bridge's address without its port", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", "HTTP/1.1 403 Forbidden"},
        {"localhost with the port", "GET / HTTP/1.1\r\nHost: LocalHost:" + std::to_string(b.bridge().port()) + "\r\n", "HTTP/1.1 200 OK"},
    };
    for (const auto& row : rows) EXPECT_EQ(answer_to_head(b.bridge().port(), row.head + "\r\n"), row.status) << row.what;
    EXPECT_FALSE(reached);
    // JSON allows leading spaces, so this 1,002-byte body is still a valid argument object. It
    // shows that an ordinary body is read and its command run after all the refusals.
    auto ok = b.invoke("list_sessions", std::string(1000, ' ') + "{}");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_TRUE(reached);
}

// A chunked body counts against the cap as it arrives: the answer comes while the client still sends.
// The request line and fields of a command the bridge takes, each line ended by CRLF.
std::string list_tags_with_token(RunningBridge& b) {
    // The head is left open: callers add their own framing fields and the blank line.
    return "POST /ipc/list_tags HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(b.bridge().port()) + "\r\nAuthorization: Bearer " +
           b.bridge().token() + "\r\n";
}

// Framings other readers could split differently, and a body the library would inflate past the cap,
// are refused before any command runs.
TEST(LoopbackBridge, AmbiguousFramingsAndCodedBodiesAreRefused) {
    bool reached = false;
    RunningBridge b([&](Invoke call) {
        reached = true;
        call.responder.json("null");
    });
    const std::string start = list_tags_with_token(b);
    // Each row's wire text is a complete request built on the accepted start, so the framing is
    // what earns the 400, not the host or the token.
    for (const auto& row : testing_support::ambiguous_framings(start))
        EXPECT_EQ(answer_to_head(b.bridge().port(), row.wire), "HTTP/1.1 400 Bad Request") << row.what;
    // Two plain bytes are far below the cap and are not gzip data, so the 415 answers the declared
    // coding and not the size or the content.
    EXPECT_EQ(answer_to_head(b.bridge().port(), start + "Content-Encoding: gzip\r\nContent-Length: 2\r\n\r\nab"),
              "HTTP/1.1 415 Unsupported Media Type");
    EXPECT_FALSE(reached);
}

TEST(LoopbackBridge, AChunkedBodyPastTheCapIsRefusedAsItArrives) {
    bool reached = false;
    RunningBridge b([&](Invoke call) {
        reached = true;
        call.responder.json("null");
    });
    const std::string head = list_tags_with_token(b) + "Transfer-Encoding: chunked\r\n\r\n";
    std::string chunks;
    // Chunk sizes are hexadecimal: 100000 is 1,048,576, the same as 1 << 20. Seventeen chunks make
    // 17,825,792 bytes, more than the 16,777,217 already refused when announced by length.
    for (int i = 0; i < 17; ++i) chunks += "100000\r\n" + std::string(1 << 20, ' ') + "\r\n";
    // No closing zero-size chunk is sent, so a bridge that waited for the end of the body before
    // judging its size would never give this answer.
    EXPECT_EQ(answer_to_head(b.bridge().port(), head + chunks), "HTTP/1.1 413 Payload Too Large");
    // The letter a is a hex digit, so this is a chunk size 4,096 digits long with no line end. It
    // has to be refused as malformed, not waited on or read as a number.
    EXPECT_EQ(answer_to_head(b.bridge().port(), head + std::string(4096, 'a')), "HTTP/1.1 400 Bad Request");
    EXPECT_FALSE(reached);
}

// 500 clients each dripping a request head hold no worker: the page's commands are answered while all
// of them are still connected and waiting.
TEST(LoopbackBridge, FiveHundredSlowClientsLeaveCommandsAnswered) {
    RunningBridge b([](Invoke call) { call.responder.json("[]"); });
    // Taken before the first slow client connects, so the time measured from here is at least the
    // age of the oldest connection. Under 4 seconds, none can have reached the 5-second limit.
    const auto began = std::chrono::steady_clock::now();
    testing_support::DripClients drippers(static_cast<std::uint16_t>(b.bridge().port()), 500,
                                          "POST /ipc/list_tags HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(b.bridge().port()) + "\r\nX-Pad: ");
    // With fewer connections the answer below would prove less than the test claims, so it stops
    // here.
    ASSERT_EQ(drippers.connected(), 500u);
    const auto asked = std::chrono::steady_clock::now();
    auto r = b.invoke("list_tags", "{}");
    const auto answered = std::chrono::steady_clock::now();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "[]");
    // The time is printed for information only; no limit is set on it, so a slow machine does not
    // fail the test.
    std::cout << "/ipc/list_tags beside 500 slow clients: "
              << std::chrono::duration_cast<std::chrono::microseconds>(answered - asked).count() / 1000.0 << " ms\n";
    // A connection waits 5 s for its first byte and its head is cut 10 s after that byte; well before
    // then every one of them is still waiting.
    if (std::chrono::steady_clock::now() - began < std::chrono::seconds(4)) {
        // On a machine too slow to get here in time this check is skipped, since closed
        // connections would then be the bridge's normal behaviour.
        EXPECT_EQ(drippers.still_waiting(), 500u);
    }
}

// Past the connection cap, a flood of slow clients gives way to the page: 130 commands, each on a
// connection of its own, beside 5,000 connections dripping heads and opened again as soon as the
// bridge closes them, every one answered.
TEST(LoopbackBridge, CommandsBesideFiveThousandSlowClientsAreAllAnswered) {
    // Both ends of each connection live in this process, so 5,000 slow clients can take about
    // 10,000 descriptors before the commands need their own.
    testing_support::ScopedFileLimit files(16384);
    // The system may not grant the raised limit, so the value in force is checked before any
    // connection is opened.
    ASSERT_GE(testing_support::ScopedFileLimit::current(), 16384u);
    RunningBridge b([](Invoke call) { call.responder.json("[]"); });
    const auto port = static_cast<std::uint16_t>(b.bridge().port());
    testing_support::DripClients drippers(port, 5000, "POST /ipc/list_tags HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Pad: ",
                                          std::chrono::milliseconds(500), testing_support::DripClients::Renewal::WhenClosed);
    // The bridge is closing slow clients, and they keep coming back.
    ASSERT_TRUE(testing_support::eventually([&] { return drippers.renewed() > 0; }, std::chrono::seconds(60)));
    int answered = 0;
    for (int i = 0; i < 130; ++i) {
        auto r = b.invoke("list_tags", "{}");
        // Adds one for a full success and nothing otherwise. A request that got no response is
        // caught by the first test, before the response is used.
        answered += r && r->status == 200 && r->body == "[]";
    }
    EXPECT_EQ(answered, 130);
    std::cout << "slow clients renewed while 130 commands were answered: " << drippers.renewed() << "\n";
}

// A restarted process finds the port and token in its environment; the token is gone from it once
// read, so no child started later inherits it.
TEST(LoopbackBridge, TheInheritedTokenLeavesTheEnvironmentOnceRead) {
    // The last argument replaces a value already set in the environment the tests run in.
    ASSERT_EQ(::setenv("TAMSU_BRIDGE_PORT", "4567", 1), 0);
    ASSERT_EQ(::setenv("TAMSU_BRIDGE_TOKEN", "inherited-token", 1), 0);
    // Reading and removing happen in the same call, so a second call would no longer find the
    // token. The port is not checked for removal, and the test clears it itself.
    const auto options = BridgeOptions::from_environment();
    EXPECT_EQ(options.port, 4567);
    EXPECT_EQ(options.token, "inherited-token");
    EXPECT_EQ(std::getenv("TAMSU_BRIDGE_TOKEN"), nullptr);
    ::unsetenv("TAMSU_BRIDGE_PORT");
}

TEST(LoopbackBridge, ShellOperationsGoThroughTheAllowList) {
    // No dispatcher is given, so a name that is not a shell operation, such as list_sessions, is
    // answered as not found.
    RunningBridge b;
    // The rows run in order on one bridge and build on each other: theme is null, is set to dark,
    // then reads back as "dark". The refusals differ by cause: not on the allow list, allowed but
    // not supported here, unknown command, bad arguments, or a window that does not exist.
    struct Case {
        const char* name;
        const char* body;
        const char* window;
        int status;
        const char* answer;
    } cases[] = {
        {"plugin:window|close", "{}", "main", 400, "\"Command plugin:window|close not allowed by ACL\""},
        {"plugin:clipboard-manager|read_text", "{}", "main", 400, "\"Command plugin:clipboard-manager|read_text not allowed by ACL\""},
        {"plugin:event|listen", R"({"event":"x"})", "main-2", 400, "\"Command plugin:event|listen not allowed by ACL\""},
        {"plugin:app|version", "{}", "main", 400, "\"not supported on this platform\""},
        {"list_sessions", "{}", "main", 400, "\"Command list_sessions not found\""},
        {"plugin:window|theme", "{}", "main", 200, "null"},
        {"plugin:window|set_theme", R"({"value":"dark"})", "main", 200, "null"},
        {"plugin:window|theme", "{}", "main", 200, "\"dark\""},
        {"plugin:window|set_theme", R"({"value":"purple"})", "main", 400, "\"invalid arguments of plugin:window|set_theme\""},
        {"plugin:webview|set_webview_zoom", R"({"value":1.25})", "main", 200, "null"},
        {"plugin:clipboard-manager|write_text", R"({"text":"copied"})", "main", 200, "null"},
        {"plugin:window|internal_toggle_maximize", "{}", "main", 200, "null"},
        {"plugin:window|start_dragging", "{}", "mini", 400, "\"window not found: mini\""},
    };
    for (const auto& c : cases) {
        auto r = b.invoke(c.name, c.body, c.window);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->status, c.status) << c.name;
        EXPECT_EQ(r->body, c.answer) << c.name;
    }
    // The answers above are mostly null, so the recorded state is what shows that the operations
    // took effect. Theme is still dark after the refused "purple", and one toggle has left the
    // window maximized.
    auto s = b.client().Get("/shell/state", b.auth());
    ASSERT_TRUE(s);
    auto state = json::parse(s->body);
    ASSERT_EQ(state["windows"].size(), 1u);
    const auto& main = state["windows"][0];
    EXPECT_EQ(main["label"], "main");
    EXPECT_EQ(main["width"], 1100);
    EXPECT_EQ(main["height"], 720);
    EXPECT_EQ(main["title"], "Tamsu");
    EXPECT_EQ(main["theme"], "dark");
    EXPECT_EQ(main["zoom"], 1.25);
    EXPECT_EQ(main["maximized"], true);
    EXPECT_EQ(state["clipboard"], "copied");
    // No tray has been set on this bridge, and that is reported as null.
    EXPECT_EQ(state["tray"], nullptr);
}

TEST(LoopbackBridge, WindowsAreRecordsOnOneMonitor) {
    RunningBridge b;
    auto& shell = b.bridge();
    WindowConfig mini;
    mini.label = "mini";
    mini.width = 360;
    mini.height = 64;
    // Starts hidden so that the later visible flag can only come from show_window.
    mini.visible = false;
    ASSERT_TRUE(shell.create_window(mini));
    // A label names one window, so creating it a second time is refused and the first record
    // stays.
    EXPECT_FALSE(shell.create_window(mini));
    ASSERT_TRUE(shell.move_window("mini", 10, 20));
    ASSERT_TRUE(shell.show_window("mini"));
    ASSERT_TRUE(shell.focus_window("mini"));
    auto w = shell.window_state("mini");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->x, 10);
    EXPECT_EQ(w->y, 20);
    EXPECT_TRUE(w->visible && w->focused);
    // Focus belongs to one window at a time: giving it to mini leaves main without it.
    EXPECT_FALSE(shell.window_state("main")->focused);
    auto m = shell.window_monitor("mini");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->width, 1920);
    EXPECT_EQ(m->height, 1080);
    EXPECT_EQ(m->scale, 1.0);
    EXPECT_EQ(shell.window_labels(), (std::vector<std::string>{"main", "mini"}));
    // An unknown label comes back as an error value, in the same wording that a page gets for a
    // missing window.
    EXPECT_EQ(shell.resize_window("nope", 1, 1).error(), "window not found: nope");
    // The allow-list test makes this same call and gets "window not found: mini". Here the window
    // exists, so it succeeds.
    auto r = b.invoke("plugin:window|start_dragging", "{}", "mini");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

TEST(LoopbackBridge, DialogsAnswerFromTheQueue) {
    RunningBridge b;
    auto c = b.client();
    // The queued answer is itself JSON, hence the quotes inside the raw string. The next dialog
    // returns it unchanged.
    auto q = c.Post("/shell/dialog", b.auth(), R"("/tmp/meeting.wav")", "application/json");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->status, 200);
    auto first = b.invoke("plugin:dialog|open", R"({"options":{"multiple":false}})");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body, R"("/tmp/meeting.wav")");
    // The first dialog has used up the queued answer. With the queue empty a dialog answers null
    // at once and does not wait.
    auto second = b.invoke("plugin:dialog|save", "{}");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->body, "null");
    auto bad = c.Post("/shell/dialog", b.auth(), "not json", "application/json");
    EXPECT_EQ(bad->status, 400);
}

TEST(LoopbackBridge, CloseRequestsCanBePrevented) {
    RunningBridge b;
    auto& shell = b.bridge();
    WindowConfig mini;
    mini.label = "mini";
    ASSERT_TRUE(shell.create_window(mini));
    std::vector<std::string> asked;
    // Returning true keeps the window open. So mini stays and main closes, and the list records
    // who was asked and in what order.
    shell.set_close_handler([&](const std::string& label) {
        asked.push_back(label);
        return label == "mini";
    });
    auto c = b.client();
    auto kept = c.Post("/shell/close?window=mini", b.auth(), "", "text/plain");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->body, R"({"closed":false})");
    auto closed = c.Post("/shell/close?window=main", b.auth(), "", "text/plain");
    EXPECT_EQ(closed->body, R"({"closed":true})");
    EXPECT_EQ(shell.window_labels(), std::vector<std::string>{"mini"});
    EXPECT_EQ(asked, (std::vector<std::string>{"mini", "main"}));
    // Main is already gone, so asking again gives 404. This comes after the check of the asked
    // labels and so cannot affect it.
    EXPECT_EQ(c.Post("/shell/close?window=main", b.auth(), "", "text/plain")->status, 404);
}

TEST(LoopbackBridge, TrayItemsAndTooltip) {
    RunningBridge b;
    auto& shell = b.bridge();
    // There is no tray yet, so there is nothing to put a tooltip on; the same call succeeds once
    // set_tray has run.
    EXPECT_FALSE(shell.set_tray_tooltip("x"));
    std::vector<std::string> clicked;
    ASSERT_TRUE(shell.set_tray({"Tamsu", {{"show", "Show Tamsu"}, {"quit", "Quit"}}, [&](const std::string& id) { clicked.push_back(id); }}));
    ASSERT_TRUE(shell.set_tray_tooltip("Tamsu — recording"));
    auto c = b.client();
    EXPECT_EQ(c.Post("/shell/tray?item=quit", b.auth(), "", "text/plain")->status, 200);
    EXPECT_EQ(c.Post("/shell/tray?item=nope", b.auth(), "", "text/plain")->status, 404);
    // The unknown item gave 404 without reaching the callback. The list is read right after the
    // answers, so the callback must have run before the click was answered.
    EXPECT_EQ(clicked, std::vector<std::string>{"quit"});
    auto state = json::parse(c.Get("/shell/state", b.auth())->body);
    EXPECT_EQ(state["tray"]["tooltip"], "Tamsu — recording");
    EXPECT_EQ(state["tray"]["items"].size(), 2u);
}

TEST(LoopbackBridge, EventsReachTheirWindowsAsServerSentEvents) {
    RunningBridge b;
    // Both streams are open before the first emit, because the checks below expect each to hold
    // what was sent from here on.
    EventStream main(b, "main"), mini(b, "mini");
    b.bridge().emit("library:changed", R"({"kind":"updated","sessionId":"s1"})");
    ASSERT_TRUE(b.bridge().emit_to("mini", "recording:state", R"("recording")"));
    // Event data stays data: a name with a line break cannot add a frame.
    b.bridge().emit("odd\ndata: {}", "1");
    // A payload nested past the readers' budget is refused, not written out level by level.
    const std::string deep = R"({"event":"appearance:changed","payload":)" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}";
    auto refused = b.invoke("plugin:event|emit", deep);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(refused->body, "\"invalid arguments of plugin:event|emit\"");
    auto ipc = b.invoke("plugin:event|emit", R"({"event":"appearance:changed","payload":{"theme":"dark"}})");
    ASSERT_EQ(ipc->status, 200);
    // This event was sent last, so it also marks the end: once it has arrived, the earlier ones
    // are in the text too. Only then does the absence of recording:state from main's stream mean
    // that it was not sent there.
    ASSERT_TRUE(main.wait_for("appearance:changed"));
    ASSERT_TRUE(mini.wait_for("appearance:changed"));
    const std::string m = main.text();
    EXPECT_NE(m.find(R"(data: {"event":"library:changed","payload":{"kind":"updated","sessionId":"s1"}})"), std::string::npos) << m;
    EXPECT_EQ(m.find("recording:state"), std::string::npos);
    // In this raw string \n is a backslash and a letter, the JSON escape. The line break in the
    // name therefore stays inside a single data line.
    EXPECT_NE(m.find(R"(data: {"event":"odd\ndata: {}","payload":1})"), std::string::npos) << m;
    EXPECT_NE(mini.text().find(R"(data: {"event":"recording:state","payload":"recording"})"), std::string::npos);
}

TEST(LoopbackBridge, LogsNamesButNeverArguments) {
    // Capturing from the Trace level up and before the bridge starts takes in its detailed lines
    // as well, where arguments would be most likely to appear.
    testing_support::LogLines logs(logging::Level::Trace);
    RunningBridge b([](Invoke call) { call.responder.json("null"); });
    ASSERT_EQ(b.invoke("vault_unlock", R"({"passphrase":"correct horse battery"})")->status, 200);
    // Requires that the command's name was logged at least once; otherwise an empty log would pass
    // the check for the passphrase.
    bool named = false;
    for (const auto& line : logs.lines()) {
        EXPECT_EQ(line.find("correct horse"), std::string::npos) << line;
        named = named || line.find("vault_unlock") != std::string::npos;
    }
    EXPECT_TRUE(named);
}

}  // namespace
}  // namespace tamsu_app
