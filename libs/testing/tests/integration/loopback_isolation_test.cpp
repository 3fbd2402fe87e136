// The test servers answer only the test that made them: a request that reaches one without its
// private prefix (another test's, on a port this one took over) is refused and counted nowhere.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>

#include "testing/fake_provider.hpp"
#include "testing/loopback_ports.hpp"
#include "testing/private_prefix.hpp"

namespace {

using testing_support::FakeProvider;

// The prefix has to match as a whole path segment. What follows it is returned with its leading
// slash, and nullopt marks a path that belongs to someone else.
TEST(PrivatePrefix, StripsOnlyItsOwnPrefix) {
    const std::string prefix = "/t-0123456789abcdef";
    struct Case {
        std::string path;
        std::optional<std::string> below;
    };
    const Case cases[] = {
        {prefix + "/v1/chat/completions", "/v1/chat/completions"},
        {prefix, "/"},
        {prefix + "/", "/"},
        {"/v1/chat/completions", std::nullopt},
        {prefix + "0/v1", std::nullopt},  // a longer prefix is another server's
        {"/t-fedcba9876543210/v1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(testing_support::strip_private_prefix(prefix, c.path), c.below) << c.path;
    // Two calls must differ, or two servers could accept each other's requests.
    EXPECT_NE(testing_support::make_private_prefix(), testing_support::make_private_prefix());
}

// Sends stray requests first and an owned one last through the same client, so the counters show
// that only the prefix decides what is recorded.
TEST(FakeProviderIsolation, ARequestWithoutThePrefixIsRefusedAndNotRecorded) {
    FakeProvider fake;
    fake.on("POST", "/v1/chat/completions", {testing_support::openai_chat_reply("ok")});
    int observed = 0;
    fake.set_request_observer([&](const testing_support::RecordedRequest&) { ++observed; });
    // The fallback would answer 200 to an unknown path, so a stray request that got as far as
    // routing would show up as a wrong status below.
    fake.set_fallback([](const testing_support::RecordedRequest&) { return testing_support::status_reply(200, "fallback"); });
    ASSERT_TRUE(fake.base_url().starts_with("http://127.0.0.1:" + std::to_string(fake.port()) + "/t-"));

    httplib::Client stray("127.0.0.1", fake.port());
    // The first path has a scripted reply and the other two do not; all three must be refused
    // alike, before any script is looked up.
    for (const char* path : {"/v1/chat/completions", "/", "/other"}) {
        auto r = stray.Post(path, "{}", "application/json");
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, testing_support::STRAY_REQUEST_STATUS) << path;
    }
    // Neither the record nor the observer may have seen the three strays.
    EXPECT_EQ(fake.request_count(), 0u);
    EXPECT_EQ(observed, 0);

    auto own = stray.Post(fake.path_prefix() + "/v1/chat/completions", "{}", "application/json");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->status, 200);
    ASSERT_EQ(fake.request_count(), 1u);
    // The recorded path has lost the prefix, so tests can compare it with the plain API path.
    EXPECT_EQ(fake.requests()[0].path, "/v1/chat/completions");
    EXPECT_EQ(observed, 1);
}

// A Location that names a path on the server gains the prefix, or a client following it would be
// refused as a stray. An absolute URL to another host passes through unchanged.
TEST(FakeProviderIsolation, ARedirectToOneOfItsPathsStaysBelowThePrefix) {
    FakeProvider fake;
    fake.on("GET", "/old", {testing_support::status_reply(308, "", {{"Location", "/new"}})});
    fake.on("GET", "/away", {testing_support::status_reply(307, "", {{"Location", "http://elsewhere.invalid/x"}})});
    httplib::Client client("127.0.0.1", fake.port());
    // The client does not follow redirects by default, so the 308 and its header arrive here as
    // sent.
    auto moved = client.Get(fake.path_prefix() + "/old");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->get_header_value("Location"), fake.path_prefix() + "/new");
    auto away = client.Get(fake.path_prefix() + "/away");
    ASSERT_TRUE(away);
    EXPECT_EQ(away->get_header_value("Location"), "http://elsewhere.invalid/x");
    // Messages that quote a request path can be compared without knowing the random prefix.
    EXPECT_EQ(fake.without_prefix("HTTP 308 from " + fake.path_prefix() + "/old"), "HTTP 308 from /old");
}

// The object must stay alive during the request, since it is what holds the port in its refusing
// state.
TEST(LoopbackPorts, ARefusingPortRefusesWhileItLives) {
    const testing_support::RefusingPort refusing;
    httplib::Client client("127.0.0.1", refusing.port());
    client.set_connection_timeout(std::chrono::seconds(5));
    auto r = client.Get("/");
    ASSERT_FALSE(r);
    // The failure must come from connecting, not from reading or writing on an accepted
    // connection.
    EXPECT_EQ(r.error(), httplib::Error::Connection);
}

TEST(LoopbackPorts, AFixedPortLiesBelowTheEphemeralRangeAndIsFree) {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    // Used when the range cannot be opened, as the failed stream then leaves the value alone.
    // Otherwise the first number in the file, the lower bound, replaces it.
    int low = 32768;
    range >> low;
    // Repeated because one lucky pick would prove little; each port must also accept a real bind.
    for (int i = 0; i < 20; ++i) {
        const auto port = testing_support::unused_fixed_port();
        EXPECT_GE(port, 10000);
        EXPECT_LT(port, low);
        httplib::Server server;
        EXPECT_TRUE(server.bind_to_port("127.0.0.1", port)) << port;
    }
}

}  // namespace
