/*
 * Runs a scripted HTTP or HTTPS server on loopback and records what clients send it. A request
 * enters handle(), which turns away paths without the private prefix; next_reply() records it and
 * picks the answer, which goes out as one body, as chunks or as a half body that stalls. Handler
 * threads and the test share the state in Impl under one mutex, and one condition variable wakes
 * the waits for requests, stalls, advances and release. Release is final: nothing sets it back, so
 * later stalls pass straight through.
 */
#include "testing/fake_provider.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "testing/loopback_serving.hpp"
#include "testing/private_prefix.hpp"
#include "testing/temp_dir.hpp"
#include "text/unicode.hpp"

namespace testing_support {
namespace {

// Headers the server library adds on its own to every request.
bool added_by_server(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// A self-signed certificate for 127.0.0.1 and its key, as PEM files in `dir`.
void write_self_signed(const TempDir& dir) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (!key || !cert) throw std::runtime_error("cannot make a test certificate");
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from an hour ago to a day ahead, in seconds from now, so a client clock running
    // slightly slow still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer equals subject because the key signs its own certificate. The signature covers the
    // fields set above, so signing has to come after them.
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    FILE* c = std::fopen((dir / "cert.pem").c_str(), "wb");
    FILE* k = std::fopen((dir / "key.pem").c_str(), "wb");
    if (!c || !k) throw std::runtime_error("cannot write a test certificate");
    PEM_write_X509(c, cert);
    PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(c);
    std::fclose(k);
    X509_free(cert);
    EVP_PKEY_free(key);
}

FakeReply json_reply(std::string body) {
    FakeReply r;
    r.body = std::move(body);
    return r;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    // Recorded names are already lower case, so only the wanted one is folded; of repeated headers
    // the first recorded wins.
    const auto wanted = text::ascii_lower(std::string(name));
    for (const auto& [k, v] : headers)
        if (k == wanted) return v;
    return std::nullopt;
}

FakeReply openai_chat_reply(std::string_view content) {
    nlohmann::ordered_json body = {{"id", "chatcmpl-1"},
                                   {"object", "chat.completion"},
                                   {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}, {"finish_reason", "stop"}}}}};
    return json_reply(body.dump());
}

FakeReply anthropic_tool_reply(const nlohmann::json& input) {
    nlohmann::ordered_json body = {{"id", "msg_1"},
                                   {"type", "message"},
                                   {"role", "assistant"},
                                   {"content", {{{"type", "tool_use"}, {"id", "toolu_1"}, {"name", "emit"}, {"input", input}}}},
                                   {"stop_reason", "tool_use"}};
    return json_reply(body.dump());
}

FakeReply model_list_reply(const std::vector<std::string>& ids) {
    nlohmann::ordered_json data = nlohmann::ordered_json::array();
    for (const auto& id : ids) data.push_back({{"id", id}, {"object", "model"}});
    return json_reply(nlohmann::ordered_json{{"object", "list"}, {"data", data}}.dump());
}

FakeReply status_reply(int status, std::string body, HeaderList headers) {
    FakeReply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "text/plain";
    r.headers = std::move(headers);
    return r;
}

FakeReply sse_reply(std::vector<std::string> chunks) {
    FakeReply r;
    r.content_type = "text/event-stream";
    r.chunks = std::move(chunks);
    return r;
}

std::string sse_token_line(std::string_view token) {
    // dump() escapes line breaks inside the token, so the event stays on one data line and the
    // blank line ends it. A token that is not valid UTF-8 makes it throw.
    nlohmann::ordered_json event = {{"id", "chatcmpl-1"}, {"choices", {{{"index", 0}, {"delta", {{"content", token}}}}}}};
    return "data: " + event.dump() + "\n\n";
}

struct FakeProvider::Impl {
    TempDir dir;
    std::unique_ptr<httplib::Server> server;
    const std::string prefix = make_private_prefix();
    std::optional<LoopbackServing> serving;
    bool tls = false;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::map<std::pair<std::string, std::string>, std::vector<FakeReply>> routes;
    std::map<std::pair<std::string, std::string>, std::size_t> served;
    std::vector<RecordedRequest> received;
    // Counts the stalls ever entered and never goes down, so wait_for_stall() still succeeds after
    // a release.
    std::size_t stalled = 0;
    bool released = false;
    // Shared by all paced replies and never reset: an advance made for one stream counts for the
    // next one too.
    std::size_t advanced = 0;
    std::function<FakeReply(const RecordedRequest&)> fallback;
    std::function<void(const RecordedRequest&)> observer;

    FakeReply next_reply(const httplib::Request& req, std::string path) {
        // Held to the end, so the observer and the fallback run under the lock and must not call
        // methods that take it, such as requests(), or they deadlock.
        std::lock_guard lock(mutex);
        RecordedRequest r{req.method, std::move(path), {}, req.body};
        for (const auto& [k, v] : req.headers)
            if (!added_by_server(k)) r.headers.emplace_back(text::ascii_lower(k), v);
        if (observer) observer(r);
        received.push_back(std::move(r));
        changed.notify_all();
        auto it = routes.find({req.method, received.back().path});
        if (it == routes.end() || it->second.empty()) return fallback ? fallback(received.back()) : status_reply(404, "no route");
        auto& n = served[it->first];
        // The last reply repeats once the list runs out: with two replies, the first three
        // requests get indexes 0, 1 and 1.
        const FakeReply reply = it->second[std::min(n, it->second.size() - 1)];
        ++n;
        return reply;
    }

    // A redirect to a path of this server stays below the prefix, as the scripted paths are.
    std::string below_prefix(const std::string& name, const std::string& value) const {
        // A value starting with two slashes names another host, so it stays as given; /v1/x
        // becomes the prefix followed by /v1/x.
        const bool own_path = value.starts_with('/') && !value.starts_with("//");
        return text::ascii_lower(name) == "location" && own_path ? prefix + value : value;
    }

    // Holds the handler until released; true when released (not merely shut down).
    void stall() {
        std::unique_lock lock(mutex);
        ++stalled;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    }

    // Holds a paced piece until the test let `n` pieces go; false when shut down first.
    bool wait_for_advance(std::size_t n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return advanced >= n || released; });
        // Checked again because a release also ends the wait; a piece already allowed still goes
        // out.
        return advanced >= n;
    }

    // Waits out one pace; false when shut down first.
    bool wait_for_pace(std::chrono::milliseconds pace) {
        std::unique_lock lock(mutex);
        return !changed.wait_for(lock, pace, [&] { return released; });
    }

    void send_chunks(const FakeReply& reply, httplib::Response& res) {
        // The server calls the provider after handle() has returned, one piece per call, so the
        // reply is captured by value and the position lives on the heap, where the const lambda
        // can still move it on.
        auto next = std::make_shared<std::size_t>(0);
        res.set_chunked_content_provider(reply.content_type, [this, reply, next](size_t, httplib::DataSink& sink) {
            std::size_t& i = *next;
            if (i < reply.chunks.size()) {
                // Piece 0 goes at once and piece i needs i advances: three pieces take two calls
                // of advance(). Returning false cuts the connection, so the client sees an
                // unfinished stream.
                if (reply.paced && i > 0 && !wait_for_advance(i)) return false;
                if (i > 0 && reply.pace.count() > 0 && !wait_for_pace(reply.pace)) return false;
                const auto& piece = reply.chunks[i];
                const bool ok = sink.write(piece.data(), piece.size());
                // Runs without the lock, so the callback may call advance() and the other locking
                // methods.
                if (ok && reply.written) reply.written(i);
                ++i;
                return ok;
            }
            if (reply.stall == FakeReply::Stall::InsideBody) {
                stall();
                return false;
            }
            sink.done();
            return true;
        });
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        auto path = strip_private_prefix(prefix, req.path);
        // A stray request is answered before next_reply(), so it is not recorded and uses up no
        // scripted reply.
        if (!path) {
            res.status = STRAY_REQUEST_STATUS;
            res.set_content(std::string(STRAY_REQUEST_BODY), "text/plain");
            return;
        }
        FakeReply reply = next_reply(req, std::move(*path));
        if (reply.stall == FakeReply::Stall::BeforeHeaders) stall();
        res.status = reply.status;
        for (const auto& [k, v] : reply.headers) res.set_header(k, below_prefix(k, v));
        if (!reply.chunks.empty()) {
            send_chunks(reply, res);
            return;
        }
        if (reply.stall != FakeReply::Stall::InsideBody) {
            res.set_content(reply.body, reply.content_type);
            return;
        }
        // Half the body, then nothing until released.
        auto body = std::make_shared<std::string>(reply.body.empty() ? std::string(64, ' ') : reply.body);
        // The full length is announced but only half is written: an empty body becomes 64 spaces,
        // of which 32 go out. The next call has a non-zero offset, stalls and returns false, so
        // the client gets a short body.
        res.set_content_provider(body->size(), reply.content_type, [this, body](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset == 0) {
                sink.write(body->data(), body->size() / 2);
                return true;
            }
            stall();
            return false;
        });
    }
};

FakeProvider::FakeProvider(Tls tls) : impl_(std::make_unique<Impl>()) {
    if (tls == Tls::SelfSigned) {
        // The PEM files have to exist before the server is constructed from their paths.
        write_self_signed(impl_->dir);
        impl_->server = std::make_unique<httplib::SSLServer>((impl_->dir / "cert.pem").c_str(), (impl_->dir / "key.pem").c_str());
        impl_->tls = true;
    } else {
        impl_->server = std::make_unique<httplib::Server>();
    }
    auto& s = *impl_->server;
    // One request per connection, so shutting down never waits on an idle kept-alive socket.
    s.set_keep_alive_max_count(1);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
    s.Get(".*", handler);
    s.Post(".*", handler);
    s.Put(".*", handler);
    s.Delete(".*", handler);
    impl_->serving.emplace(s, impl_->prefix);
}

FakeProvider::~FakeProvider() {
    // Handlers waiting in stall() or between pieces would otherwise never return. Serving is then
    // ended by hand, while the mutex and the routes still exist: they are declared after it in
    // Impl, so they would be destroyed first.
    release_stalls();
    impl_->serving.reset();
}

const std::string& FakeProvider::path_prefix() const { return impl_->prefix; }

std::string FakeProvider::without_prefix(std::string text) const {
    // The search resumes where the text was cut, since what followed has moved up to that
    // position.
    for (auto at = text.find(impl_->prefix); at != std::string::npos; at = text.find(impl_->prefix, at)) text.erase(at, impl_->prefix.size());
    return text;
}

int FakeProvider::port() const { return impl_->serving->port(); }

std::string FakeProvider::base_url() const { return impl_->serving->base_url(impl_->tls); }

void FakeProvider::on(const std::string& method, const std::string& path, std::vector<FakeReply> replies) {
    std::lock_guard lock(impl_->mutex);
    // Scripting a route again replaces its replies and starts from the first one; an empty list
    // leaves the route to the fallback, or to a 404 without one.
    impl_->routes[{method, path}] = std::move(replies);
    impl_->served[{method, path}] = 0;
}

std::vector<RecordedRequest> FakeProvider::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received;
}

std::size_t FakeProvider::request_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received.size();
}

bool FakeProvider::wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, limit, [&] { return impl_->received.size() >= n; });
}

bool FakeProvider::wait_for_stall(std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, limit, [&] { return impl_->stalled > 0; });
}

void FakeProvider::advance() {
    {
        std::lock_guard lock(impl_->mutex);
        ++impl_->advanced;
    }
    impl_->changed.notify_all();
}

void FakeProvider::set_fallback(std::function<FakeReply(const RecordedRequest&)> reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->fallback = std::move(reply);
}

void FakeProvider::set_request_observer(std::function<void(const RecordedRequest&)> observer) {
    std::lock_guard lock(impl_->mutex);
    impl_->observer = std::move(observer);
}

void FakeProvider::release_stalls() {
    {
        std::lock_guard lock(impl_->mutex);
        // This ends the paced waits too: a stream still waiting for its next piece is cut off, not
        // completed.
        impl_->released = true;
    }
    impl_->changed.notify_all();
}

}  // namespace testing_support
