#pragma once
// A real HTTP server on 127.0.0.1 (a random port) standing in for a language-model provider: it
// answers scripted replies per method and path and records every request it receives. It answers
// only below its own private path prefix (testing/private_prefix.hpp), which base_url() carries:
// paths in routes and in the recorded requests are the part after it. Replies in
// the providers' wire forms (OpenAI-compatible chat completions, Anthropic messages, the gateway,
// model lists) come from the helpers below. It can stall before the headers or inside the body, and
// serve HTTPS with a freshly made self-signed certificate.
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method;
    std::string path;
    HeaderList headers;  // as received, names lower-cased
    std::string body;

    std::optional<std::string> header(std::string_view name) const;
};

struct FakeReply {
    enum class Stall { None, BeforeHeaders, InsideBody };
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    HeaderList headers{};
    Stall stall = Stall::None;  // held until release_stalls() or the server's end
    // When not empty: the body, sent with chunked transfer as these pieces, each written on its own.
    // InsideBody then holds the connection open after the last piece.
    std::vector<std::string> chunks{};
    bool paced = false;  // each piece after the first waits for one more advance()
    std::chrono::milliseconds pace{0};  // the wait before each piece after the first
    std::function<void(std::size_t index)> written{};  // called once each piece has been written
};

// {"choices":[{"index":0,"message":{"role":"assistant","content":<content>}}], ...}
FakeReply openai_chat_reply(std::string_view content);
// {"content":[{"type":"tool_use","name":"emit","input":<input>}], ...}
FakeReply anthropic_tool_reply(const nlohmann::json& input);
// {"object":"list","data":[{"id":...,"object":"model"},...]}
FakeReply model_list_reply(const std::vector<std::string>& ids);
FakeReply status_reply(int status, std::string body = {}, HeaderList headers = {});
// A streamed chat answer: text/event-stream sent as these pieces.
FakeReply sse_reply(std::vector<std::string> chunks);
// "data: {"choices":[{"index":0,"delta":{"content":<token>}}]}" and a blank line.
std::string sse_token_line(std::string_view token);

class FakeProvider {
public:
    enum class Tls { Off, SelfSigned };
    explicit FakeProvider(Tls tls = Tls::Off);
    ~FakeProvider();
    FakeProvider(const FakeProvider&) = delete;
    FakeProvider& operator=(const FakeProvider&) = delete;

    int port() const;
    // "http://127.0.0.1:<port>/t-<secret>" (https with Tls::SelfSigned), no trailing slash. A client
    // must reach the fake through this: a request without the prefix gets 421 and is not recorded.
    std::string base_url() const;
    // The private prefix base_url() ends with: what a client puts before a route's path, so what a
    // message naming the requested path shows before it.
    const std::string& path_prefix() const;
    // `text` with that prefix taken out wherever it stands: a message naming a requested path, as a
    // test that expects "/v1/chat/completions" in it wrote it.
    std::string without_prefix(std::string text) const;
    // Answers METHOD PATH with these replies in turn, the last one repeating. Unscripted: 404.
    void on(const std::string& method, const std::string& path, std::vector<FakeReply> replies);

    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;
    // Waits (bounded) until at least n requests arrived.
    bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Waits (bounded) until a reply is stalled.
    bool wait_for_stall(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    void release_stalls();
    // Lets a paced reply send its next piece.
    void advance();
    // The reply to a request no route names (unset: 404 "no route").
    void set_fallback(std::function<FakeReply(const RecordedRequest&)> reply);
    // Called with each request as it arrives, before its reply.
    void set_request_observer(std::function<void(const RecordedRequest&)> observer);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testing_support
