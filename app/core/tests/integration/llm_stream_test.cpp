/*
 * Drives stream_chat against a scripted HTTP fake and checks, between the tests, the fragments
 * that reached the TokenChannel, the returned answer or error, and the request that was sent. Each
 * token read from the reply goes to the channel as a JSON string, and the tokens joined together
 * are the answer. The table tests give every row a fresh fake and channel, so rows don't affect
 * each other. Waiting and time limits are replaced through scoped objects from
 * providers_http::seam, which must exist before the call they govern.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app_core/commands/llm_stream/stream.hpp"
#include "providers_http/credential_echo.hpp"
#include "providers_http/seam.hpp"
#include "testing/fake_provider.hpp"

using namespace app_core::commands::llm_stream;
using records::ProviderKind;
using testing_support::FakeProvider;
using testing_support::FakeReply;
using testing_support::sse_reply;
using testing_support::sse_token_line;
using Json = nlohmann::json;

namespace {

const std::vector<PromptMessage> MESSAGES = {{"user", "What was decided?"}};

// Records each fragment; can let a paced fake send its next piece as each one arrives.
struct Collector : TokenChannel {
    // Not owned; null for a fake that sends without waiting.
    FakeProvider* pace = nullptr;
    // Guards fragments, which a worker thread appends to in StopEndsAStalledStream while the test
    // thread waits on it.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> fragments;
    // The fragment arrives as a JSON string literal, so parsing removes the quotes and escapes. It
    // is recorded before advance() lets the next piece go, which keeps the order of events fixed.
    // The lock is released before notify_all, so a woken waiter can take the mutex.
    bool send(std::string_view json_string) override {
        {
            std::lock_guard lock(mutex);
            fragments.push_back(Json::parse(json_string).get<std::string>());
        }
        arrived.notify_all();
        if (pace) pace->advance();
        return true;
    }
    // Returns false if n fragments haven't arrived within 60 s. The predicate is tested before
    // waiting too, so fragments that came before the call count and a spurious wake does no harm.
    bool wait_for(std::size_t n) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(60), [&] { return fragments.size() >= n; });
    }
    // Returns a copy made under the lock, so a caller never compares a vector that another thread
    // is still growing.
    std::vector<std::string> got() {
        std::lock_guard lock(mutex);
        return fragments;
    }
};

// Refuses every fragment and counts the attempts, which shows whether sending goes on after the
// first refusal.
struct FailingChannel : TokenChannel {
    int calls = 0;
    bool send(std::string_view) override {
        ++calls;
        return false;
    }
};

// Fills in a resolved provider directly, without a vault. The kind is written both to p and to its
// resolved part. Without a key the request carries no Authorization header, as the ollama row of
// RequestBodyAndHeaders checks.
ResolvedTextProvider local_provider(const FakeProvider& fake, ProviderKind kind = ProviderKind::ollama,
                                    std::optional<std::string> key = std::nullopt) {
    ResolvedTextProvider p;
    p.kind = kind;
    p.base_url = fake.base_url() + "/v1";
    p.model = "m1";
    p.api_key = std::move(key);
    p.resolved.kind = kind;
    return p;
}

// The blank line after the marker closes the event, as server-sent events require.
const std::string DONE = "data: [DONE]\n\n";

}  // namespace

// The same answer cut in the ways a network cuts it; a paced fake sends each piece only after the
// client forwarded the token before it, so each token leaves before the next bytes exist.
TEST(StreamChat, ChunkingsGiveTheSameTokens) {
    // The texts hold UTF-8 characters of two bytes (ü, ß), three (€) and four (the emoji), so that
    // cuts between bytes can fall inside a character.
    const std::string a = sse_token_line("Grüße"), b = sse_token_line(" 😀 ok"), c = sse_token_line(" €");
    const std::string all = a + b + c + DONE;
    // Gives each line feed a carriage return in front, so the reader has to drop the extra
    // character: a data line ending in \n then ends in \r\n.
    const auto crlf = [](std::string s) {
        std::string out;
        for (char ch : s) out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        return out;
    };
    // One chunk per byte cuts every line and every multi-byte character at each place it can be
    // cut.
    std::vector<std::string> bytewise;
    for (char ch : all) bytewise.emplace_back(1, ch);
    // find gives the offset of the emoji's first byte, F0. Adding 2 puts the cut after 9F, so two
    // of its four bytes end one chunk and the other two begin the next. This relies on
    // sse_token_line writing the emoji as raw UTF-8, not as an escape.
    const auto cut_in_emoji = b.find("\xF0\x9F") + 2;
    struct Row {
        std::string name;
        std::vector<std::string> chunks;
        bool paced;
    };
    const Row rows[] = {
        {"one chunk", {all}, false},
        {"byte by byte", bytewise, false},
        {"crlf lines", {crlf(a + b), crlf(c + DONE)}, false},
        {"line split over chunks", {a + b.substr(0, 20), b.substr(20) + c, DONE}, false},
        // The first token goes out before the second half of the emoji is sent.
        {"character cut, paced", {a + b.substr(0, cut_in_emoji), b.substr(cut_in_emoji), c, DONE}, true},
        {"one line per piece, paced", {a, b, c, DONE}, true},
    };
    for (const auto& row : rows) {
        FakeProvider fake;
        auto reply = sse_reply(row.chunks);
        reply.paced = row.paced;
        fake.on("POST", "/v1/chat/completions", {reply});
        Collector channel;
        // The fake holds back its next piece until advance() is called, so a paced row needs the
        // collector to know its fake.
        if (row.paced) channel.pace = &fake;
        auto answer = stream_chat("sys", MESSAGES, "Chat", local_provider(fake), channel, 2048);
        ASSERT_TRUE(answer) << row.name << ": " << answer.error().message();
        EXPECT_EQ(*answer, "Grüße 😀 ok €") << row.name;
        // The fragments follow the lines of the stream, not the chunks: three token lines give
        // three fragments even when each byte arrives alone.
        EXPECT_EQ(channel.got(), (std::vector<std::string>{"Grüße", " 😀 ok", " €"})) << row.name;
    }
}

// Fixes how single lines of a stream are read. An end marker stops the reading, but a stream that
// closes without one still succeeds. An error with an empty message keeps it empty, while one
// without a message gets the text "stream error".
TEST(StreamChat, EdgeTable) {
    struct Row {
        std::string name;
        std::string body;
        std::vector<std::string> tokens;
        std::string answer;  // or the error's message
        // Rows that end in an error set this to false.
        bool ok = true;
    };
    const std::string x = sse_token_line("x"), y = sse_token_line("y");
    // In "ignored lines" the upper-case DATA and the leading space keep those lines from counting
    // as data, so their markers don't end the stream before x. An error member ends the call even
    // when it is null or stands beside choices, and q is then not sent. In "text after the last
    // line feed is lost" the line with z is never finished by a line feed, so the answer is x
    // alone.
    const Row rows[] = {
        {"done without space", x + "data:[DONE]\n" + y, {"x"}, "x"},
        {"done with space, later data unread", x + DONE + y + "data: {\"error\":{\"message\":\"late\"}}\n", {"x"}, "x"},
        {"no end marker", x + y, {"x", "y"}, "xy"},
        {"text after the last line feed is lost", x + "data: {\"choices\":[{\"delta\":{\"content\":\"z\"}}]}", {"x"}, "x"},
        {"ignored lines", "DATA: [DONE]\n data: [DONE]\nevent: done\n" + x + DONE, {"x"}, "x"},
        {"lines that give nothing", "data: {bad\ndata: [1]\ndata: {\"choices\":[{\"delta\":{}}]}\ndata: {\"choices\":[{\"delta\":{\"content\":\"\"}}]}\n" + x,
         {"x"}, "x"},
        {"error null", x + "data: {\"error\":null}\n" + y, {"x"}, "provider: stream error", false},
        {"error without message", "data: {\"error\":{\"code\":5}}\n", {}, "provider: stream error", false},
        {"empty error message", "data: {\"error\":{\"message\":\"\"}}\n", {}, "provider: ", false},
        {"error beside choices", "data: {\"error\":{\"message\":\"quota\"},\"choices\":[{\"delta\":{\"content\":\"q\"}}]}\n", {}, "provider: quota",
         false},
        {"empty stream", "", {}, ""},
    };
    for (const auto& row : rows) {
        FakeProvider fake;
        // The empty body goes out as a single line feed. A blank line gives no token, so the call
        // succeeds with an empty answer.
        fake.on("POST", "/v1/chat/completions", {sse_reply({row.body.empty() ? std::string("\n") : row.body})});
        Collector channel;
        auto answer = stream_chat("sys", MESSAGES, "Chat", local_provider(fake), channel, 2048);
        // Checked for both outcomes, because tokens sent before an error stay with the channel.
        EXPECT_EQ(channel.got(), row.tokens) << row.name;
        if (row.ok) {
            ASSERT_TRUE(answer) << row.name << ": " << answer.error().message();
            EXPECT_EQ(*answer, row.answer) << row.name;
        } else {
            ASSERT_FALSE(answer) << row.name;
            EXPECT_EQ(answer.error().message(), row.answer) << row.name;
        }
    }
}

// A reply past the cap ends the call with its text, streamed or plain; what was streamed before stays
// sent. A provider's error message is cut as an error body is.
TEST(StreamChat, RepliesPastTheCapAndLongErrorMessages) {
    // The filler alone is as long as the cap, so the token line before it or the {} after it takes
    // the reply past the limit. Line feeds give no tokens and are valid white space in JSON, which
    // leaves size as the reason for the failure.
    const std::string filler(providers_http::MAX_REPLY_BYTES, '\n');
    // 600 characters against the 500 that the expected message keeps: the last 100 give way to the
    // truncation mark.
    const std::string long_message(600, 'm');
    struct Row {
        std::string name;
        FakeReply reply;
        std::vector<std::string> tokens;
        std::string error;
    };
    const Row rows[] = {
        {"streamed", sse_reply({sse_token_line("kept"), filler, DONE}), {"kept"}, "provider: stream read: the reply is larger than 16 MiB"},
        {"plain", FakeReply{200, filler + "{}"}, {}, "provider: stream read: the reply is larger than 16 MiB"},
        {"long error message", sse_reply({"data: {\"error\":{\"message\":\"" + long_message + "\"}}\n"}), {},
         "provider: " + std::string(500, 'm') + "… (truncated)"},
    };
    for (const auto& row : rows) {
        FakeProvider fake;
        fake.on("POST", "/v1/chat/completions", {row.reply});
        Collector channel;
        auto answer = stream_chat("sys", MESSAGES, "Chat", local_provider(fake), channel, 2048);
        ASSERT_FALSE(answer) << row.name;
        EXPECT_EQ(answer.error().message(), row.error) << row.name;
        EXPECT_EQ(channel.got(), row.tokens) << row.name;
    }
}

// A provider that echoes the key in a streamed error event, a token or a plain reply: no text of the
// call carries it.
TEST(StreamChat, TheKeyEchoedByTheProviderIsMasked) {
    const std::string key = "sk-stream-ABCDEFGH12345678";
    const std::string WITHHELD(providers_http::CREDENTIAL_WITHHELD);
    struct Row {
        std::string name;
        FakeReply reply;
        std::vector<std::string> tokens;
        std::string result;  // the answer, or the error's message
        bool ok;
    };
    // Errors and answers are masked differently. In an error the provider's whole message gives
    // way to the withheld notice, also when the key comes back in upper case; the status and path
    // around it remain. In an answer just the key becomes ***, so "your key is " survives, and the
    // channel receives the same masked text as the caller.
    const Row rows[] = {
        {"error event", sse_reply({"data: {\"error\":{\"message\":\"Incorrect API key provided: " + key + "\"}}\n"}), {},
         "provider: " + WITHHELD, false},
        {"error event, key upper-cased", sse_reply({"data: {\"error\":{\"message\":\"bad key SK-STREAM-ABCDEFGH12345678\"}}\n"}), {},
         "provider: " + WITHHELD, false},
        {"token", sse_reply({sse_token_line("your key is " + key), DONE}), {"your key is ***"}, "your key is ***", true},
        {"plain reply", testing_support::openai_chat_reply("key " + key), {"key ***"}, "key ***", true},
        {"error status", testing_support::status_reply(401, "Incorrect API key provided: " + key), {},
         "provider: Chat failed: the API key was rejected (unauthorized) (HTTP 401 from /v1/chat/completions) — " + WITHHELD,
         false},
    };
    for (const auto& row : rows) {
        FakeProvider fake;
        fake.on("POST", "/v1/chat/completions", {row.reply});
        Collector channel;
        auto answer = stream_chat("sys", MESSAGES, "Chat", local_provider(fake, ProviderKind::openai, key), channel, 2048);
        EXPECT_EQ(channel.got(), row.tokens) << row.name;
        // One comparison serves the answer and the error text; the check after it makes sure that
        // the text came from the expected outcome.
        EXPECT_EQ(fake.without_prefix(answer ? *answer : answer.error().message()), row.result) << row.name;
        EXPECT_EQ(answer.has_value(), row.ok) << row.name;
    }
}

// Compares the whole body and the headers for a provider without a key, for the OpenAI host and
// for the gateway.
TEST(StreamChat, RequestBodyAndHeaders) {
    struct Row {
        ProviderKind kind;
        std::string base_suffix;  // after the fake's address
        std::optional<std::string> key;
        // The path the fake must see. Trailing slashes are dropped before the endpoint is added,
        // so /v1/// becomes /v1/chat/completions.
        std::string path;
    };
    // The OpenAI host is recognised by a substring of the base URL (here in its path).
    const Row rows[] = {
        {ProviderKind::ollama, "/v1///", std::nullopt, "/v1/chat/completions"},
        {ProviderKind::openai, "/api.openai.com/v1", std::string("sk-1"), "/api.openai.com/v1/chat/completions"},
        {ProviderKind::tamsu_gateway, "", std::string("gw-key"), "/api/gateway/v1/chat/completions"},
    };
    for (const auto& row : rows) {
        FakeProvider fake;
        fake.on("POST", row.path, {sse_reply({sse_token_line("ok") + DONE})});
        ResolvedTextProvider p = local_provider(fake, row.kind, row.key);
        p.base_url = fake.base_url() + row.base_suffix;
        // The gateway takes its address and key from GatewayPart. The ordinary fields are cleared
        // so that a value still read from them would show up as a wrong path or header. The second
        // member, "ask", is the task expected in x-tamsu-task.
        if (row.kind == ProviderKind::tamsu_gateway) {
            p.base_url.clear();
            p.model.clear();
            p.api_key.reset();
            p.resolved.gateway = app_core::commands::llm::GatewayPart{summarize::chat::GatewayCredentials{fake.base_url(), *row.key}, "ask"};
        }
        Collector channel;
        ASSERT_TRUE(stream_chat("be brief", {{"user", "q"}, {"assistant", "a"}}, "Q&A", p, channel, 4096)) << row.path;
        const auto req = fake.requests().at(0);
        // nlohmann::json keeps object keys sorted, so dump() gives one fixed text, and comparing
        // it also catches a field that shouldn't be there.
        Json want = {{"messages", {{{"content", "be brief"}, {"role", "system"}}, {{"content", "q"}, {"role", "user"}}, {{"content", "a"}, {"role", "assistant"}}}},
                     {"stream", true},
                     {"temperature", 0.2}};
        // Choosing by kind works in this table because the openai row is the one whose base holds
        // the OpenAI host name.
        if (row.kind == ProviderKind::openai) want["max_completion_tokens"] = 4096;
        else want["max_tokens"] = 4096;
        // For the gateway the field must be missing altogether, not sent as an empty string.
        if (row.kind != ProviderKind::tamsu_gateway) want["model"] = "m1";
        EXPECT_EQ(req.body, want.dump()) << row.path;
        EXPECT_EQ(req.header("authorization"), row.key ? std::optional<std::string>("Bearer " + *row.key) : std::nullopt) << row.path;
        EXPECT_EQ(req.header("content-type"), "application/json");
        EXPECT_EQ(req.header("x-tamsu-task"), row.kind == ProviderKind::tamsu_gateway ? std::optional<std::string>("ask") : std::nullopt);
    }
}

// A 400 is retried without the temperature when its body holds both "temperature" and
// "unsupported_value". The first reply here has both, so a second request follows and its answer
// is returned.
TEST(StreamChat, TemperatureRetryOnlyForBothWords) {
    FakeProvider fake;
    fake.on("POST", "/v1/chat/completions",
            {testing_support::status_reply(400, R"({"error":{"param":"temperature","code":"unsupported_value"}})"),
             sse_reply({sse_token_line("fine") + DONE})});
    Collector channel;
    auto answer = stream_chat("s", MESSAGES, "Chat", local_provider(fake), channel, 2048);
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(*answer, "fine");
    ASSERT_EQ(fake.request_count(), 2u);
    EXPECT_EQ(Json::parse(fake.requests()[0].body).at("temperature"), 0.2);
    EXPECT_FALSE(Json::parse(fake.requests()[1].body).contains("temperature"));

    // Each body holds one of the two words. The next scripted reply would succeed, so an unwanted
    // retry would turn the expected failure into an answer and raise the request count to 2.
    for (const std::string body : {R"({"error":"temperature is not allowed"})", R"({"error":"unsupported_value"})"}) {
        FakeProvider one;
        one.on("POST", "/v1/chat/completions", {testing_support::status_reply(400, body), sse_reply({sse_token_line("no") + DONE})});
        Collector c;
        auto r = stream_chat("s", MESSAGES, "Chat", local_provider(one), c, 2048);
        ASSERT_FALSE(r) << body;
        // The expected text includes the fake's path prefix, since nothing is stripped from the
        // error here.
        EXPECT_EQ(r.error().detail(), summarize::error::status_message("Chat", one.path_prefix() + "/v1/chat/completions", 400, body));
        EXPECT_EQ(one.request_count(), 1u) << body;
    }

    // A second 400 in the retry pass is the failure.
    FakeProvider twice;
    // The one scripted reply answers both requests. Its body holds both words again, yet no third
    // request follows: the temperature is dropped once.
    twice.on("POST", "/v1/chat/completions", {testing_support::status_reply(400, "temperature unsupported_value")});
    Collector c;
    auto r = stream_chat("s", MESSAGES, "Chat", local_provider(twice), c, 2048);
    ASSERT_FALSE(r);
    EXPECT_EQ(twice.request_count(), 2u);
}

// A 429 is tried again after a wait that doubles each time: 2, 4 and 8 s lie between four
// requests, and the fourth 429 is returned as the error.
TEST(StreamChat, RateLimitWaits) {
    std::vector<long> waits;
    // Records the wait instead of sleeping, so the test takes no real time. Returning true lets
    // the retries go on.
    providers_http::seam::ScopedSleeper sleeper([&](std::chrono::seconds s, const providers_http::StopToken&) {
        waits.push_back(static_cast<long>(s.count()));
        return true;
    });
    FakeProvider fake;
    fake.on("POST", "/v1/chat/completions", {testing_support::status_reply(429, "slow down")});
    Collector channel;
    auto r = stream_chat("s", MESSAGES, "Chat", local_provider(fake), channel, 2048);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().detail(), summarize::error::status_message("Chat", fake.path_prefix() + "/v1/chat/completions", 429, "slow down"));
    EXPECT_EQ(waits, (std::vector<long>{2, 4, 8}));
    EXPECT_EQ(fake.request_count(), 4u);

    // The sleeper holds waits by reference and stays in force, so the first half's entries must go
    // before the second half is checked.
    waits.clear();
    FakeProvider later;
    // The header asks for 120 s and the recorded wait is 30: Retry-After takes the place of the
    // first 2 s step, but is capped.
    later.on("POST", "/v1/chat/completions", {testing_support::status_reply(429, "", {{"Retry-After", "120"}}), sse_reply({sse_token_line("ok")})});
    ASSERT_TRUE(stream_chat("s", MESSAGES, "Chat", local_provider(later), channel, 2048));
    EXPECT_EQ(waits, (std::vector<long>{30}));
}

// A 200 reply that isn't an event stream is read as one JSON document, and its text reaches the
// channel as a single fragment. The three calls take the three scripted replies in order, and the
// one channel collects from all of them.
TEST(StreamChat, PlainJsonFallback) {
    FakeProvider fake;
    fake.on("POST", "/v1/chat/completions",
            {testing_support::openai_chat_reply("The whole reply."), FakeReply{200, R"({"choices":[]})"}, FakeReply{200, "not json"}});
    Collector channel;
    auto first = stream_chat("s", MESSAGES, "Chat", local_provider(fake), channel, 2048);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "The whole reply.");
    auto second = stream_chat("s", MESSAGES, "Chat", local_provider(fake), channel, 2048);
    ASSERT_TRUE(second);
    // An empty choices array isn't an error: this placeholder becomes the answer and is sent to
    // the channel as well.
    EXPECT_EQ(*second, "(no answer)");
    EXPECT_EQ(channel.got(), (std::vector<std::string>{"The whole reply.", "(no answer)"}));
    auto third = stream_chat("s", MESSAGES, "Chat", local_provider(fake), channel, 2048);
    ASSERT_FALSE(third);
    // Only the start is compared, because the JSON parser's own text follows.
    EXPECT_TRUE(third.error().message().starts_with("config: chat decode: ")) << third.error().message();
}

// Both refusals share one fake, so the count of zero at the end covers them together.
TEST(StreamChat, RefusedBeforeAnyRequest) {
    FakeProvider fake;
    Collector channel;
    // A key is supplied so that the refusal can only be about the kind.
    auto anthropic = stream_chat("s", MESSAGES, "Chat", local_provider(fake, ProviderKind::anthropic, std::string("k")), channel, 2048);
    ASSERT_FALSE(anthropic);
    EXPECT_EQ(anthropic.error().message(), "config: anthropic does not support streaming");
    ResolvedTextProvider gateway = local_provider(fake, ProviderKind::tamsu_gateway);
    // A gateway that isn't set up has a GatewayPart without credentials; the task name alone isn't
    // enough to send a request.
    gateway.resolved.gateway = app_core::commands::llm::GatewayPart{std::nullopt, "ask"};
    auto unset = stream_chat("s", MESSAGES, "Chat", gateway, channel, 2048);
    ASSERT_FALSE(unset);
    EXPECT_EQ(unset.error().detail(), app_core::commands::llm::GATEWAY_NOT_SET_UP);
    EXPECT_EQ(fake.request_count(), 0u);
}

// A channel that returns false doesn't stop the stream: both tokens are still offered, and both
// are joined into the answer.
TEST(StreamChat, UndeliverableTokensDoNotFailTheCall) {
    FakeProvider fake;
    fake.on("POST", "/v1/chat/completions", {sse_reply({sse_token_line("a") + sse_token_line("b") + DONE})});
    FailingChannel channel;
    auto answer = stream_chat("s", MESSAGES, "Chat", local_provider(fake), channel, 2048);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, "ab");
    EXPECT_EQ(channel.calls, 2);
}

TEST(StreamChat, UnreachableProvider) {
    FakeProvider fake;
    ResolvedTextProvider p = local_provider(fake);
    // The test counts on nothing listening at this address. The fake just supplies the other
    // fields through local_provider and receives no request.
    p.base_url = "http://127.0.0.1:9/v1";
    Collector channel;
    auto r = stream_chat("s", MESSAGES, "Chat", p, channel, 2048);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().detail().starts_with("Chat failed: couldn't reach the AI provider. ")) << r.error().detail();
}

// The fake sends two tokens, then nothing: the seam's limit ends the read.
TEST(StreamChat, StalledStreamFailsAtTheLimit) {
    // Stands in for the far longer limit named in the next test, and has to be in place before the
    // call begins.
    providers_http::seam::ScopedTimeLimit limit(std::chrono::seconds(3));
    FakeProvider fake;
    auto reply = sse_reply({sse_token_line("one"), sse_token_line("two")});
    // Keeps the reply open after its last chunk. If it were closed instead, the client would see a
    // stream without an end marker, which counts as a success.
    reply.stall = FakeReply::Stall::InsideBody;
    fake.on("POST", "/v1/chat/completions", {reply});
    Collector channel;
    auto r = stream_chat("s", MESSAGES, "Chat", local_provider(fake), channel, 2048);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), app_core::error::ErrorKind::Provider);
    EXPECT_TRUE(r.error().detail().starts_with("stream read: ")) << r.error().detail();
    // Running into the limit fails the call but takes back nothing that was already delivered.
    EXPECT_EQ(channel.got(), (std::vector<std::string>{"one", "two"}));
}

// A stop ends a stalled stream without waiting for the limit (300 s here); delivered tokens stay.
TEST(StreamChat, StopEndsAStalledStream) {
    FakeProvider fake;
    auto reply = sse_reply({sse_token_line("one"), sse_token_line("two")});
    reply.stall = FakeReply::Stall::InsideBody;
    fake.on("POST", "/v1/chat/completions", {reply});
    Collector channel;
    providers_http::StopToken stop;
    // Empty until the worker stores its outcome. The test reads it after join(), which makes the
    // write visible without a lock.
    std::optional<std::expected<std::string, app_core::error::AppError>> result;
    // stream_chat blocks until the stream ends, so it runs on a thread of its own while the test
    // thread decides when to stop it.
    std::thread worker([&] { result = stream_chat("s", MESSAGES, "Chat", local_provider(fake), channel, 2048, stop); });
    // The stop must come after the fake has gone quiet and both tokens have arrived. Stopping
    // sooner could cut off "two" and make the last check depend on timing.
    const bool stalled = fake.wait_for_stall(std::chrono::seconds(60)) && channel.wait_for(2);
    stop.request_stop();
    ASSERT_TRUE(stalled);
    worker.join();
    // The first half makes sure that the worker stored an outcome, the second that it is an error.
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error().detail(), "stream read: request stopped");
    EXPECT_EQ(channel.got(), (std::vector<std::string>{"one", "two"}));
}
