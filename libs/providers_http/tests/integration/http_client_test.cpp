/*
 * Drives the HTTP client against a fake provider on the loopback interface and checks both what
 * the caller gets and what the server saw. A test registers replies by method and path, sends
 * through a client, then reads the recorded requests. A request count of zero is the proof that a
 * refusal came before anything was sent. Sensitive headers, marked by a third field of true, steer
 * the masking of bodies and the refusal of plain HTTP. Time limits and stops are tried with
 * replies that stall on purpose.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "providers_http/credential_echo.hpp"
#include "providers_http/http.hpp"
#include "providers_http/seam.hpp"
#include "testing/fake_provider.hpp"

using namespace providers_http;
using testing_support::FakeProvider;
using testing_support::FakeReply;

namespace {

const std::string KEY = "sk-test-1234567890";

// A small POST with a fixed JSON body, so that tests can look for that same body on the server's
// side.
Request post(const std::string& url, std::vector<Header> headers = {}) { return {"POST", url, std::move(headers), R"({"a":1})"}; }

}  // namespace

TEST(HttpClient, SendsTheRequestAsGivenAndReadsTheAnswer) {
    FakeProvider fake;
    fake.on("POST", "/v1/x", {testing_support::status_reply(201, "made", {{"Retry-After", "3"}})});
    HttpClient client;
    // The query is there for the path check below: path() gives the path without "?q=1".
    auto r = client.send(post(fake.base_url() + "/v1/x?q=1", {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + KEY, true}}));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(r->body, "made");
    // Header names are looked up without regard to case: the reply was given "Retry-After".
    EXPECT_EQ(r->header("retry-after"), "3");
    EXPECT_EQ(r->path(), fake.path_prefix() + "/v1/x");
    const auto req = fake.requests().at(0);
    EXPECT_EQ(req.body, R"({"a":1})");
    EXPECT_EQ(req.header("authorization"), "Bearer " + KEY);
    EXPECT_EQ(req.header("content-type"), "application/json");
    // No Expect header means the body is not held back for a "100 Continue" from the server.
    EXPECT_FALSE(req.header("expect"));
}

// Streaming splits by status: a success body goes to the callback and leaves the response's body
// empty, while an error body stays in the response, where the caller can report it, and the
// callback gets nothing.
TEST(HttpClient, StreamsASuccessBodyAndKeepsAnErrorBody) {
    FakeProvider fake;
    fake.on("GET", "/ok", {FakeReply{200, "data: 1\n\ndata: 2\n\n"}});
    fake.on("GET", "/bad", {testing_support::status_reply(500, "boom")});
    HttpClient client;
    std::string streamed;
    auto ok = client.send_streamed({"GET", fake.base_url() + "/ok"}, [&](std::string_view chunk) { streamed += chunk; });
    ASSERT_TRUE(ok);
    EXPECT_EQ(streamed, "data: 1\n\ndata: 2\n\n");
    EXPECT_EQ(ok->body, "");
    // Emptied so that the last check proves the error body added nothing.
    streamed.clear();
    auto bad = client.send_streamed({"GET", fake.base_url() + "/bad"}, [&](std::string_view chunk) { streamed += chunk; });
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 500);
    EXPECT_EQ(bad->body, "boom");
    EXPECT_EQ(streamed, "");
}

// A provider that echoes the key hands back no key: an error answer repeating a sensitive header's
// value (or the credential after "Bearer ") in any form, a short one included, is withheld whole; a
// success body has every occurrence of a key-like value masked.
TEST(HttpClient, BodiesComeBackWithTheRequestsSecretsMasked) {
    const std::string gateway = "gw-secret-77777777";
    FakeProvider fake;
    fake.on("POST", "/v1/x", {testing_support::status_reply(401, "Incorrect API key provided: " + KEY + ". You passed " + KEY + ".")});
    // The one-letter value "k" is echoed here too. In a success body it has to stay, since masking
    // each "k" would ruin ordinary text; in the 403 above the same value withholds the whole
    // answer.
    fake.on("POST", "/v1/y", {FakeReply{200, R"({"echo":"Bearer )" + KEY + R"(","gateway":")" + gateway + R"(","short":"k"})"}});
    // "%2D" is "-", so decoded this is the whole key; a plain text search would miss it.
    fake.on("POST", "/v1/encoded", {testing_support::status_reply(400, "key=sk-test%2D1234567890")});
    fake.on("POST", "/v1/short", {testing_support::status_reply(403, R"({"error":"header X-Short=k refused"})")});
    fake.on("POST", "/v1/clean", {testing_support::status_reply(429, "slow down")});
    HttpClient client;
    const std::vector<Header> headers{{"Authorization", "Bearer " + KEY, true}, {"X-Gateway", gateway, true}, {"X-Short", "k", true}};
    for (const auto* path : {"/v1/x", "/v1/encoded", "/v1/short"}) {
        auto refused = client.send(post(fake.base_url() + path, headers));
        ASSERT_TRUE(refused) << refused.error().message;
        EXPECT_EQ(refused->body, CREDENTIAL_WITHHELD) << path;
    }
    EXPECT_EQ(client.send(post(fake.base_url() + "/v1/clean", headers))->body, "slow down");
    auto echoed = client.send(post(fake.base_url() + "/v1/y", headers));
    ASSERT_TRUE(echoed) << echoed.error().message;
    // The "Bearer " before the key is gone as well: the full header value is replaced by one mask,
    // not just the credential inside it.
    EXPECT_EQ(echoed->body, R"({"echo":"***","gateway":"***","short":"k"})");
    // Without a sensitive header nothing is masked.
    auto plain = client.send(post(fake.base_url() + "/v1/x"));
    EXPECT_EQ(plain->body, "Incorrect API key provided: " + KEY + ". You passed " + KEY + ".");
}

// A reply is held only up to its cap: an error page keeps its start, a success body past the cap fails
// the call; streamed success bodies go to the caller, which keeps its own cap.
TEST(HttpClient, BodiesAreHeldOnlyUpToTheirCaps) {
    // 5 << 20 is 5,242,880 bytes, well past the share of an error page that is kept.
    const std::string page(5u << 20, 'x');
    const std::string huge(MAX_REPLY_BYTES + 1, 'y');
    FakeProvider fake;
    fake.on("GET", "/error-page", {testing_support::status_reply(502, page)});
    fake.on("GET", "/huge", {FakeReply{200, huge}});
    // Dropping one byte from huge leaves exactly MAX_REPLY_BYTES, the largest body still accepted,
    // so the two replies sit on either side of the limit.
    fake.on("GET", "/at-cap", {FakeReply{200, huge.substr(1)}});
    HttpClient client;
    auto error_page = client.send({"GET", fake.base_url() + "/error-page"});
    ASSERT_TRUE(error_page) << error_page.error().message;
    EXPECT_EQ(error_page->status, 502);
    // An error page past its cap is cut, not refused: the status and the start of the text are
    // worth more to the caller than a failure.
    EXPECT_EQ(error_page->body, page.substr(0, MAX_ERROR_BODY_BYTES));
    auto too_large = client.send({"GET", fake.base_url() + "/huge"});
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().message, REPLY_TOO_LARGE);
    auto at_cap = client.send({"GET", fake.base_url() + "/at-cap"});
    ASSERT_TRUE(at_cap) << at_cap.error().message;
    EXPECT_EQ(at_cap->body.size(), MAX_REPLY_BYTES);
    std::size_t streamed = 0;
    // The same body that fails when held passes when streamed, and its full size arrives.
    ASSERT_TRUE(client.send_streamed({"GET", fake.base_url() + "/huge"}, [&](std::string_view chunk) { streamed += chunk.size(); }));
    EXPECT_EQ(streamed, huge.size());
}

// The head of a success answer comes before its body; a body handler can end the transfer early;
// an error answer reaches neither handler.
TEST(HttpClient, StreamHandlersSeeTheHeadFirstAndMayStop) {
    FakeProvider fake;
    auto reply = testing_support::sse_reply({"one\n", "two\n", "three\n"});
    reply.paced = true;  // "three" would wait for an advance that never comes: only stopping ends the call
    fake.on("GET", "/s", {reply});
    fake.on("GET", "/bad", {testing_support::status_reply(503, "later")});
    HttpClient client;
    std::vector<std::string> seen;
    StreamHandlers handlers{[&](const Response& head) { seen.push_back("head " + std::to_string(head.status) + " " + head.header("content-type").value_or("")); },
                            [&](std::string_view chunk) {
                                seen.emplace_back(chunk);
                                // Lets the paced reply go on to "two"; without this the transfer
                                // would wait after its first event.
                                if (chunk == "one\n") fake.advance();
                                // False ends the transfer. It is returned for "two" after that
                                // chunk was recorded, so "two" is in the list and "three" is not.
                                return chunk != "two\n";
                            }};
    auto r = client.send_streamed({"GET", fake.base_url() + "/s"}, handlers);
    // Ending early by the handler's choice is a success, not an error, and the status from the
    // head is kept.
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(seen, (std::vector<std::string>{"head 200 text/event-stream", "one\n", "two\n"}));
    seen.clear();
    auto bad = client.send_streamed({"GET", fake.base_url() + "/bad"}, handlers);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->body, "later");
    EXPECT_TRUE(seen.empty());
}

TEST(HttpClient, AKeyNeverTravelsOverPlainHttpOffTheMachine) {
    HttpClient client;
    const std::pair<const char*, const char*> cases[] = {{"http://example.invalid/v1/chat/completions", "example.invalid"},
                                                         {"http://10.1.2.3:8080/v1/models", "10.1.2.3"}};
    for (const auto& [url, host] : cases) {
        auto r = client.send(post(url, {{"x-api-key", KEY, true}}));
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error().message, std::string("refusing to send an API key over plain HTTP to ") + host);
    }
    // Loopback is fine, and so is a request without a key.
    FakeProvider fake;
    fake.on("POST", "/x", {FakeReply{200, "{}"}});
    EXPECT_TRUE(client.send(post(fake.base_url() + "/x", {{"Authorization", "Bearer " + KEY, true}})));
    auto localhost = fake.base_url() + "/x";
    localhost.replace(localhost.find("127.0.0.1"), 9, "localhost");
    EXPECT_TRUE(client.send(post(localhost, {{"Authorization", "Bearer " + KEY, true}})));
}

TEST(HttpClient, HeaderValuesWithLineBreaksAreRefusedWithoutEchoingThem) {
    FakeProvider fake;
    HttpClient client;
    // The length 7 is needed for the last value: without it the string would end at the zero byte,
    // and a harmless "sk-" would be tested.
    for (std::string bad : {KEY + "\r\nX-Evil: 1", KEY + "\n", std::string("sk-\0abc", 7)}) {
        auto r = client.send(post(fake.base_url() + "/x", {{"Authorization", "Bearer " + bad, true}}));
        ASSERT_FALSE(r);
        // The text names the header and leaves out its value, because error messages reach logs
        // and users.
        EXPECT_EQ(r.error().message, "invalid value for HTTP header Authorization");
    }
    // A line break let through would have put a second header on the wire, so the refusal has to
    // come before sending.
    EXPECT_EQ(fake.request_count(), 0u);
}

// Two fakes on the same host differ by port and so are two origins. A redirect to the other one is
// handed back unfollowed, since following it would carry the key there; one within the origin is
// followed.
TEST(HttpClient, FollowsRedirectsOnlyWithinTheOrigin) {
    FakeProvider a;
    FakeProvider b;
    b.on("POST", "/v1/models", {FakeReply{200, "{}"}});
    a.on("POST", "/moved", {testing_support::status_reply(307, "", {{"Location", b.base_url() + "/v1/models"}})});
    a.on("POST", "/here", {testing_support::status_reply(308, "", {{"Location", "/v1/models"}})});
    a.on("POST", "/v1/models", {FakeReply{200, R"({"data":[]})"}});
    HttpClient client;
    auto away = client.send(post(a.base_url() + "/moved", {{"x-api-key", KEY, true}}));
    ASSERT_TRUE(away);
    // The caller sees the redirect itself as the answer: the call succeeds, with status 307.
    EXPECT_EQ(away->status, 307);
    EXPECT_EQ(b.request_count(), 0u);

    auto within = client.send(post(a.base_url() + "/here", {{"x-api-key", KEY, true}}));
    ASSERT_TRUE(within);
    EXPECT_EQ(within->status, 200);
    // The response reports the path it ended at, not the one that was asked for.
    EXPECT_EQ(within->path(), a.path_prefix() + "/v1/models");
    // 308 keeps method and body, so the second request has to carry the same JSON and the same
    // key.
    EXPECT_EQ(a.requests().back().body, R"({"a":1})");
    EXPECT_EQ(a.requests().back().header("x-api-key"), KEY);
}

TEST(HttpClient, AStallFailsAtTheTimeLimit) {
    // Declared outside the loop so that the short limit covers both kinds of stall.
    seam::ScopedTimeLimit limit(std::chrono::seconds(1));
    for (auto stall : {FakeReply::Stall::BeforeHeaders, FakeReply::Stall::InsideBody}) {
        FakeProvider fake;
        // The body has some length so that a stall can fall inside it, after the headers have
        // come.
        FakeReply reply{200, std::string(4096, 'x')};
        reply.stall = stall;
        fake.on("GET", "/slow", {reply});
        HttpClient client({STRUCTURED_LIMIT, {}});
        auto r = client.send({"GET", fake.base_url() + "/slow"});
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find("timed out"), std::string::npos) << r.error().message;
    }
}

TEST(HttpClient, AStopEndsACallStalledInTheBody) {
    FakeProvider fake;
    FakeReply reply{200, std::string(4096, 'x')};
    reply.stall = FakeReply::Stall::InsideBody;
    fake.on("GET", "/slow", {reply});
    StopToken stop;
    HttpClient client({STRUCTURED_LIMIT, stop});
    std::thread stopper([&] {
        // Waits until the server has stalled, so the stop meets a call under way; a stop given
        // earlier would only test the refusal to start.
        ASSERT_TRUE(fake.wait_for_stall());
        stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    auto r = client.send({"GET", fake.base_url() + "/slow"});
    // Joined before the first ASSERT, which returns from the test on failure: destroying a thread
    // that is still joinable ends the whole process.
    stopper.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, STOPPED_TEXT);
    // Far below any limit: the call did not wait for the server.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // A stopped token ends later calls before they start.
    EXPECT_EQ(client.send({"GET", fake.base_url() + "/slow"}).error().message, STOPPED_TEXT);
}

TEST(HttpClient, ASelfSignedCertificateIsRefused) {
    FakeProvider fake(FakeProvider::Tls::SelfSigned);
    fake.on("GET", "/v1/models", {FakeReply{200, "{}"}});
    HttpClient client;
    auto r = client.send({"GET", fake.base_url() + "/v1/models", {{"Authorization", "Bearer " + KEY, true}}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("certificate"), std::string::npos) << r.error().message;
    // The handshake fails before any request is written, so the key in the header does not leave
    // the client.
    EXPECT_EQ(fake.request_count(), 0u);
}

TEST(HttpClient, OneClientServesSeveralThreads) {
    FakeProvider fake;
    fake.on("GET", "/x", {FakeReply{200, "ok"}});
    // Const on purpose: the threads share this one object without a lock, and send has to work on
    // it as it is.
    const HttpClient client;
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < 5; ++j)
                if (auto r = client.send({"GET", fake.base_url() + "/x"}); r && r->body == "ok") ++ok;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 30);
}
