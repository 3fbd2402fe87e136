/*
 * Runs the real chat backends against a fake provider on the loopback interface and checks what
 * goes over the wire and what comes back. Each test scripts replies for a path, builds a backend
 * on the fake's base URL, sends one request or more and then inspects the recorded requests.
 * Bodies are compared as exact text, so key order and escaping count. The retry tests also replace
 * the sleeper to record the waits, except where a real wait or a stop during one is the point.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "providers_http/seam.hpp"
#include "summarize/chat.hpp"
#include "testing/fake_provider.hpp"
#include "testing/log_lines.hpp"
#include "testing/loopback_ports.hpp"

using namespace summarize::chat;
using testing_support::FakeProvider;
using testing_support::FakeReply;
using testing_support::status_reply;
using Json = nlohmann::json;

namespace {

// The tests look for this value in the auth headers and also check that it stays out of log lines
// and transport errors.
const std::string KEY = "sk-wire-5555";
// The properties are written b before a on purpose for the comparison: the JSON library sorts
// object keys, so requests show a first, while the required array keeps its order b, a.
const Json SCHEMA = Json::parse(R"({"type":"object","required":["b","a"],"properties":{"b":{"type":"string"},"a":{"type":"integer"}}})");
// A raw string, so the backslashes are literal. This is the text as it looks inside the request
// body, already escaped for JSON, and it can be pasted between the quotes of an expected body.
const std::string SYSTEM_TEXT =
    R"(Summarise.\n\nRespond with a single JSON object and nothing else. It MUST conform to this JSON Schema:\n{\"properties\":{\"a\":{\"type\":\"integer\"},\"b\":{\"type\":\"string\"}},\"required\":[\"b\",\"a\"],\"type\":\"object\"})";

// The leading true selects the OpenAI-compatible protocol; the Anthropic test passes false. With
// schema_output the schema travels in response_format.
std::unique_ptr<ChatBackend> openai_backend(const std::string& base, std::optional<std::string> key, bool schema_output = false,
                                            providers_http::StopToken stop = {}) {
    return std::move(*new_chat_backend(true, std::move(key), base, "m1", schema_output, std::move(stop)));
}

// Records the rate-limit waits instead of sleeping.
struct RecordedWaits {
    // The hook runs on whichever thread is sending, so the list is filled under a lock.
    std::mutex mutex;
    std::vector<long> seconds;
    // Declared last so that it is destroyed first: the lambda uses the mutex and the list through
    // this, and both must outlive the hook.
    providers_http::seam::ScopedSleeper seam{[this](std::chrono::seconds s, const providers_http::StopToken&) {
        std::lock_guard lock(mutex);
        seconds.push_back(static_cast<long>(s.count()));
        // Reports the wait as completed, so the retries carry on at once and no test time is
        // spent.
        return true;
    }};
};

}  // namespace

TEST(OpenAiCompatibleWire, RequestBytesAndHeaders) {
    FakeProvider fake;
    fake.on("POST", "/v1/chat/completions", {testing_support::openai_chat_reply(R"({"a":1,"b":"x"})")});
    // The base URL ends in two slashes, and both must go before the endpoint is appended, or the
    // path would not match the scripted one.
    auto value = openai_backend(fake.base_url() + "/v1//", KEY)->send("Summarise.", "hello \"you\"", "emit_summary", SCHEMA);
    ASSERT_TRUE(value) << value.error().message();
    EXPECT_EQ(*value, Json::parse(R"({"a":1,"b":"x"})"));
    const auto req = fake.requests().at(0);
    EXPECT_EQ(req.path, "/v1/chat/completions");
    // Keys come out in alphabetical order, hence content before role and max_tokens first. The
    // schema is part of the system message here, and response_format only asks for some JSON
    // object.
    EXPECT_EQ(req.body, R"({"max_tokens":8192,"messages":[{"content":")" + SYSTEM_TEXT +
                            R"(","role":"system"},{"content":"hello \"you\"","role":"user"}],"model":"m1","response_format":{"type":"json_object"}})");
    EXPECT_EQ(req.header("content-type"), "application/json");
    EXPECT_EQ(req.header("authorization"), "Bearer " + KEY);
    EXPECT_FALSE(req.header("x-api-key"));
}

TEST(OpenAiCompatibleWire, OpenAiHostGetsMaxCompletionTokensAndNoKeyNoHeader) {
    FakeProvider fake;
    // The fake listens on loopback, so the OpenAI host name is placed in the path. Its presence in
    // the base URL is enough to switch the token limit to max_completion_tokens.
    fake.on("POST", "/api.openai.com/v1/chat/completions", {testing_support::openai_chat_reply("{}")});
    ASSERT_TRUE(openai_backend(fake.base_url() + "/api.openai.com/v1", std::nullopt)->send("s", "u", "t", Json::object()));
    const auto req = fake.requests().at(0);
    EXPECT_TRUE(req.body.starts_with(R"({"max_completion_tokens":8192,"messages":)")) << req.body;
    EXPECT_FALSE(req.header("authorization"));
}

TEST(OpenAiCompatibleWire, LmStudioSendsTheSchemaAsResponseFormat) {
    FakeProvider fake;
    fake.on("POST", "/v1/chat/completions", {testing_support::openai_chat_reply("{}")});
    ASSERT_TRUE(openai_backend(fake.base_url() + "/v1", std::nullopt, true)->send("Summarise.", "u", "emit_chapters", SCHEMA));
    // In this mode the schema is sent as a strict json_schema named after the tool, in place of
    // the plain json_object type.
    EXPECT_TRUE(fake.requests().at(0).body.ends_with(
        R"("model":"m1","response_format":{"json_schema":{"name":"emit_chapters","schema":{"properties":{"a":{"type":"integer"},"b":{"type":"string"}},"required":["b","a"],"type":"object"},"strict":true},"type":"json_schema"}})"))
        << fake.requests().at(0).body;
}

TEST(AnthropicWire, RequestBytesAndHeaders) {
    FakeProvider fake;
    fake.on("POST", "/v1/messages", {testing_support::anthropic_tool_reply(Json::parse(R"({"b":"x"})"))});
    auto backend = new_chat_backend(false, KEY, fake.base_url() + "/v1/", "claude-x", false);
    ASSERT_TRUE(backend);
    auto value = (*backend)->send("Summarise.", "hello", "emit_summary", SCHEMA);
    ASSERT_TRUE(value) << value.error().message();
    EXPECT_EQ(*value, Json::parse(R"({"b":"x"})"));
    const auto req = fake.requests().at(0);
    EXPECT_EQ(req.path, "/v1/messages");
    // The system text is a field of its own and stays unchanged, because the schema goes in as the
    // tool's input_schema. The tool_choice entry forces the model to answer through that tool.
    EXPECT_EQ(req.body,
              R"({"max_tokens":8192,"messages":[{"content":"hello","role":"user"}],"model":"claude-x","system":"Summarise.",)"
              R"("tool_choice":{"name":"emit_summary","type":"tool"},"tools":[{"description":"Emit the structured result.",)"
              R"("input_schema":{"properties":{"a":{"type":"integer"},"b":{"type":"string"}},"required":["b","a"],"type":"object"},"name":"emit_summary"}]})");
    EXPECT_EQ(req.header("x-api-key"), KEY);
    EXPECT_EQ(req.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(req.header("content-type"), "application/json");
    EXPECT_FALSE(req.header("authorization"));
}

TEST(GatewayWire, RequestBytesAndHeaders) {
    FakeProvider fake;
    fake.on("POST", "/api/gateway/v1/chat/completions", {testing_support::openai_chat_reply(R"({"a":2})")});
    // The second argument is the feature name. It is sent as the x-tamsu-task header, while the
    // tool name passed to send does not appear in the request at all.
    auto backend = new_gateway_backend({fake.base_url() + "/", KEY}, "chapters");
    auto value = backend->send("Summarise.", "hello", "emit_chapters", SCHEMA);
    ASSERT_TRUE(value) << value.error().message();
    EXPECT_EQ(*value, Json::parse(R"({"a":2})"));
    const auto req = fake.requests().at(0);
    // Same body as for an OpenAI-compatible provider but with no model field.
    EXPECT_EQ(req.body, R"({"max_tokens":8192,"messages":[{"content":")" + SYSTEM_TEXT +
                            R"(","role":"system"},{"content":"hello","role":"user"}],"response_format":{"type":"json_object"}})");
    EXPECT_EQ(req.header("x-tamsu-task"), "chapters");
    EXPECT_EQ(req.header("authorization"), "Bearer " + KEY);
    EXPECT_EQ(req.header("content-type"), "application/json");
}

TEST(GatewayWire, AFailureIsLabelledWithTheFeature) {
    FakeProvider fake;
    fake.on("POST", "/api/gateway/v1/chat/completions", {status_reply(403, "plan")});
    auto r = new_gateway_backend({fake.base_url(), KEY}, "summary")->send("s", "u", "emit_summary", SCHEMA);
    ASSERT_FALSE(r);
    // The label is the feature "summary" and not the tool name "emit_summary", which is what the
    // direct backends put there.
    EXPECT_EQ(r.error().message(),
              "summary failed: access was forbidden — the key may lack permission, or the model/region is blocked (HTTP 403 from " +
                  fake.path_prefix() + "/api/gateway/v1/chat/completions) — plan");
}

TEST(SendWithRetry, FourRateLimitsWaitTwoFourEightThenFail) {
    RecordedWaits waits;
    testing_support::LogLines logs;
    FakeProvider fake;
    // One scripted reply answers all four requests, since the fake goes on serving the last one.
    fake.on("POST", "/v1/chat/completions", {status_reply(429, "slow down")});
    auto r = openai_backend(fake.base_url() + "/v1", KEY)->send("s", "u", "emit_summary", SCHEMA);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ChatError::Kind::Status);
    EXPECT_EQ(r.error().status, 429);
    EXPECT_EQ(r.error().message(),
              "emit_summary failed: rate limited by the provider — too many requests (HTTP 429 from " + fake.path_prefix() +
                  "/v1/chat/completions) — slow down");
    // Four attempts have three gaps between them, and the wait doubles each time. Nothing follows
    // the fourth 429 except the error.
    EXPECT_EQ(waits.seconds, (std::vector<long>{2, 4, 8}));
    EXPECT_EQ(fake.request_count(), 4u);
    EXPECT_EQ(logs.matching("WARN summarize::http chat rate limited (429): waiting").size(), 3u);
    EXPECT_TRUE(logs.contains("WARN summarize::http chat rate limited (429): waiting 8s then retry (3/4)"));
    // One debug line per attempt, so four, against three warnings, which are logged only when a
    // wait follows.
    EXPECT_EQ(logs.matching("DEBUG summarize::error http emit_summary: POST " + fake.base_url() + "/v1/chat/completions -> 429").size(), 4u);
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find(KEY), std::string::npos) << line;
}

TEST(SendWithRetry, RetryAfterHeaderSetsTheWait) {
    struct Case {
        const char* retry_after;
        long wait;
    };
    // A wait of 120 is capped at 30, and 0 is honoured as no delay. The date and -3 can't be read
    // as whole seconds, so the first default wait of 2 applies.
    const Case cases[] = {{"120", 30}, {"0", 0}, {"5", 5}, {"Wed, 21 Oct 2015 07:28:00 GMT", 2}, {"-3", 2}};
    for (const auto& c : cases) {
        RecordedWaits waits;
        FakeProvider fake;
        fake.on("POST", "/v1/chat/completions",
                {status_reply(429, "", {{"Retry-After", c.retry_after}}), testing_support::openai_chat_reply(R"({"ok":true})")});
        auto r = openai_backend(fake.base_url() + "/v1", KEY)->send("s", "u", "t", SCHEMA);
        ASSERT_TRUE(r) << c.retry_after;
        EXPECT_EQ(waits.seconds, std::vector<long>{c.wait}) << c.retry_after;
    }
}

// Uses no recorded sleeper, so this one really waits. Only a lower bound is checked, as a slow
// machine may take longer.
TEST(SendWithRetry, RealRetryAfterOneSecond) {
    FakeProvider fake;
    fake.on("POST", "/v1/chat/completions", {status_reply(429, "", {{"Retry-After", "1"}}), testing_support::openai_chat_reply(R"({"n":1})")});
    const auto start = std::chrono::steady_clock::now();
    auto r = openai_backend(fake.base_url() + "/v1", KEY)->send("s", "u", "t", SCHEMA);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, Json::parse(R"({"n":1})"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(fake.request_count(), 2u);
}

TEST(SendWithRetry, AStopEndsARetryAfterWait) {
    FakeProvider fake;
    fake.on("POST", "/v1/chat/completions", {status_reply(429, "", {{"Retry-After", "30"}})});
    providers_http::StopToken stop;
    // The backend gets a copy of the token, and the copies share their state, so a stop requested
    // on the local one reaches the wait inside send.
    auto backend = openai_backend(fake.base_url() + "/v1", KEY, false, stop);
    std::thread stopper([&] {
        // Holds the stop back until the first request has arrived; otherwise it could end the run
        // before anything was sent.
        ASSERT_TRUE(fake.wait_for_requests(1));
        stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    auto r = backend->send("s", "u", "t", SCHEMA);
    // Joined before the first assertion, because an early return with the thread still joinable
    // would terminate the process.
    stopper.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "http error: request stopped");
    // The header asks for 30 seconds, so finishing in under 20 shows that the wait was cut short,
    // with room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(fake.request_count(), 1u);
}

TEST(SendWithRetry, OtherStatusesAreNotRetriedAndNameThePath) {
    RecordedWaits waits;
    FakeProvider fake;
    fake.on("POST", "/v1/chat/completions", {status_reply(401, "")});
    auto r = openai_backend(fake.base_url() + "/v1", KEY)->send("s", "u", "emit_summary", SCHEMA);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "emit_summary failed: the API key was rejected (unauthorized) (HTTP 401 from " + fake.path_prefix() + "/v1/chat/completions)");
    // An unauthorized reply fails on the first attempt, with no wait and no second request.
    EXPECT_TRUE(waits.seconds.empty());
    EXPECT_EQ(fake.request_count(), 1u);
}

TEST(SendWithRetry, NoResponseIsAnHttpError) {
    const testing_support::RefusingPort nobody;
    auto r = openai_backend("http://127.0.0.1:" + std::to_string(nobody.port()) + "/v1", KEY)->send("s", "u", "t", SCHEMA);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ChatError::Kind::Http);
    EXPECT_EQ(r.error().message().find(KEY), std::string::npos);
}

// Four threads send three requests each through the same backend, so all 12 must return the right
// value. The threads only count successes, and the check comes after the joins, when the total is
// final.
TEST(SendWithRetry, OneBackendServesSeveralThreads) {
    FakeProvider fake;
    fake.on("POST", "/v1/chat/completions", {testing_support::openai_chat_reply(R"({"a":1})")});
    const auto backend = openai_backend(fake.base_url() + "/v1", KEY);
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < 3; ++j)
                if (auto r = backend->send("s", "u", "t", SCHEMA); r && *r == Json::parse(R"({"a":1})")) ++ok;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 12);
}
