// A loopback language-model provider for the browser flows and benchmarks: the test suites' fake
// provider on 127.0.0.1, answering from a script or "ok" to every chat request, until SIGINT or SIGTERM.
//   tamsu-dev fake-provider [--script FILE] [--pace-ms N] [--log FILE]
// FILE is [{"method","path","replies":[{"status","body","hold"} | {"stream":[pieces]}]}]; the replies come in
// turn and the last repeats. --log appends each request as a JSON line {"method","path","body"} (no
// headers, so no key reaches it).
#include <csignal>
#include <cstdio>
#include <charconv>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "shared/areas.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/fake_provider.hpp"

namespace tamsu_dev {
namespace {

using nlohmann::json;
using testing_support::FakeReply;

constexpr const char* USAGE = "fake-provider [--script FILE] [--pace-ms N] [--log FILE]";

FakeReply streamed(const std::vector<std::string>& pieces, std::chrono::milliseconds pace) {
    std::vector<std::string> chunks;
    for (const auto& p : pieces) chunks.push_back(testing_support::sse_token_line(p));
    chunks.push_back("data: [DONE]\n\n");
    auto reply = testing_support::sse_reply(std::move(chunks));
    reply.pace = pace;
    return reply;
}

std::optional<FakeReply> reply_of(const json& r, std::chrono::milliseconds pace) {
    if (!r.is_object()) return std::nullopt;
    if (r.contains("stream")) {
        if (!r["stream"].is_array()) return std::nullopt;
        std::vector<std::string> pieces;
        for (const auto& p : r["stream"]) {
            if (!p.is_string()) return std::nullopt;
            pieces.push_back(p.get<std::string>());
        }
        return streamed(pieces, pace);
    }
    FakeReply out;
    out.status = r.value("status", 200);
    // "text" is sent as it stands (an error page, an encoded echo); "body" as JSON.
    if (r.contains("text") && !r["text"].is_string()) return std::nullopt;
    out.body = r.contains("text") ? r["text"].get<std::string>() : r.contains("body") ? r["body"].dump() : "null";
    // "hold": true keeps the request unanswered until the server ends (a client killed mid-request).
    if (r.value("hold", false)) out.stall = FakeReply::Stall::BeforeHeaders;
    return out;
}

// Without a script: "ok" to every chat-completions and messages request, streamed when asked.
FakeReply answer_ok(const testing_support::RecordedRequest& req, std::chrono::milliseconds pace) {
    const bool chat = req.path.ends_with("/chat/completions");
    const bool messages = req.path.ends_with("/messages");
    if (req.method != "POST" || (!chat && !messages)) return testing_support::status_reply(404, "no route");
    const json body = json::parse(req.body, nullptr, false);
    if (body.is_object() && body.value("stream", false) && chat) return streamed({"ok"}, pace);
    if (messages) {
        FakeReply r;
        r.body = R"({"content":[{"type":"text","text":"ok"}]})";
        return r;
    }
    return testing_support::openai_chat_reply("ok");
}

int fake_provider(const Args& args) {
    std::chrono::milliseconds pace{0};
    if (const auto* ms = option(args, "--pace-ms")) {
        unsigned n = 0;
        if (!parse_number(*ms, n)) return fail("--pace-ms must be a whole number of milliseconds");
        pace = std::chrono::milliseconds(n);
    }
    // Blocked before the server's threads start, so they inherit the mask and only sigwait sees them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    testing_support::FakeProvider fake;
    if (const auto* file = option(args, "--script")) {
        auto text = syncsafe::read_to_string(*file);
        if (!text) return fail(text.error().message());
        const json script = json::parse(*text, nullptr, false);
        if (!script.is_array()) return fail("the script is not a JSON array");
        for (const auto& route : script) {
            if (!route.is_object() || !route.contains("method") || !route.contains("path") || !route.contains("replies"))
                return fail("each route needs method, path and replies");
            std::vector<FakeReply> replies;
            for (const auto& r : route["replies"]) {
                auto reply = reply_of(r, pace);
                if (!reply) return fail("a reply is {\"status\",\"body\"|\"text\",\"hold\"} or {\"stream\":[pieces]}: " + r.dump());
                replies.push_back(std::move(*reply));
            }
            fake.on(route["method"].get<std::string>(), route["path"].get<std::string>(), std::move(replies));
        }
    } else {
        fake.set_fallback([pace](const testing_support::RecordedRequest& req) { return answer_ok(req, pace); });
    }
    std::ofstream log;
    std::mutex log_mutex;
    if (const auto* file = option(args, "--log")) {
        log.open(*file, std::ios::app);
        if (!log) return fail("cannot open " + *file);
        fake.set_request_observer([&](const testing_support::RecordedRequest& req) {
            std::lock_guard lock(log_mutex);
            log << json{{"method", req.method}, {"path", req.path}, {"body", req.body}}.dump(-1, ' ', false, json::error_handler_t::replace)
                << std::endl;
        });
    }
    print(json{{"base_url", fake.base_url()}}.dump());
    std::fflush(stdout);  // a script reads the address while this keeps running
    int sig = 0;
    sigwait(&stop, &sig);
    return 0;
}

}  // namespace
}  // namespace tamsu_dev

void tamsu_dev::register_fake_provider(Registry& r) {
    r.add("fake-provider", USAGE, fake_provider);
}
