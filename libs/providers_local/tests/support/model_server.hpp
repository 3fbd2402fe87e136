/*
 * Runs an HTTP server inside the test process and answers from a table that the test may change
 * while it runs. serve() stores a Route for a path; answer() strips the prefix, counts the
 * request, waits if the path is held, then sends a 404, the next scripted status, a stalled head
 * or the file. Test thread and handlers share this state under one mutex, and one condition
 * variable signals a held request, its release and the shutdown.
 */
#pragma once
// A model host on 127.0.0.1 for the download tests: serves generated files under chosen paths, with
// or without a declared length, after a scripted run of error statuses, or held until released.
// Like every test server it answers only below its private prefix, which base() carries.
#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "testing/loopback_serving.hpp"
#include "testing/private_prefix.hpp"

namespace providers_local_test {

class ModelServer {
public:
    struct Route {
        Route(std::string body_ = {}, bool declare_length_ = true, std::deque<int> statuses_first_ = {},
              bool stall_after_head_ = false)
            : body(std::move(body_)), declare_length(declare_length_), statuses_first(std::move(statuses_first_)),
              stall_after_head(stall_after_head_) {}
        std::string body;
        bool declare_length = true;
        std::deque<int> statuses_first;  // answered (with a short body) before the file is served
        bool stall_after_head = false;   // sends the head, then nothing until the server stops
    };

    ModelServer() {
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
        serving_.emplace(server_, prefix_);
    }
    // Sets the flag and wakes the handlers first, since a held or stalled one would otherwise sit
    // out its 20 seconds while the server is being stopped.
    ~ModelServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        // Ended here by hand: serving_ is declared before the mutex and the tables, so left to
        // itself it would be destroyed after them, while handlers could still use them.
        serving_.reset();
    }
    ModelServer(const ModelServer&) = delete;
    ModelServer& operator=(const ModelServer&) = delete;

    std::string base() const { return serving_->base_url(); }
    std::string url(const std::string& path) const { return base() + path; }

    // Replaces the whole route, including error statuses not yet used up; the request count of the
    // path carries on.
    void serve(const std::string& path, Route route) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(route);
    }
    int requests(const std::string& path) const {
        std::lock_guard lock(mutex_);
        auto it = counts_.find(path);
        return it == counts_.end() ? 0 : it->second;
    }

    // Requests of `path` wait until release(); wait_for_request blocks until one is waiting.
    void hold(const std::string& path) {
        std::lock_guard lock(mutex_);
        held_path_ = path;
    }
    // False if no request is held within 20 seconds. The predicate tests waiting_, so a request
    // that arrived before this call is seen too.
    bool wait_for_held_request() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return waiting_ > 0; });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_path_.clear();
        }
        changed_.notify_all();
    }

private:
    void answer(const httplib::Request& req, httplib::Response& res) {
        const auto stripped = testing_support::strip_private_prefix(prefix_, req.path);
        if (!stripped) {
            res.status = testing_support::STRAY_REQUEST_STATUS;
            res.set_content(std::string(testing_support::STRAY_REQUEST_BODY), "text/plain");
            return;
        }
        const std::string& path = *stripped;
        std::unique_lock lock(mutex_);
        // Counted before the hold and the lookup, so held requests, 404s and scripted errors all
        // count; requests without the prefix do not.
        ++counts_[path];
        if (path == held_path_) {
            ++waiting_;
            changed_.notify_all();
            // The wait gives up the mutex, so release() and serve() can run meanwhile. After a
            // release, a shutdown or 20 seconds the request is answered from the route as it
            // stands then.
            changed_.wait_for(lock, std::chrono::seconds(20), [&] { return stopping_ || held_path_ != path; });
            --waiting_;
        }
        auto it = routes_.find(path);
        if (it == routes_.end()) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        Route& route = it->second;
        // Each request uses up one status: with {503, 500} the first gets 503, the second 500 and
        // the third the file.
        if (!route.statuses_first.empty()) {
            res.status = route.statuses_first.front();
            route.statuses_first.pop_front();
            res.set_content("unavailable", "text/plain");
            return;
        }
        if (route.body.empty() && !route.stall_after_head) {
            res.set_content("", "application/octet-stream");
            return;
        }
        // The providers run after this method has returned and unlocked, when serve() may already
        // have replaced the route, so they share ownership of a copy.
        auto body = std::make_shared<const std::string>(route.body);
        if (route.stall_after_head) {
            res.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink&) {
                // Can lock again because answer() has released the mutex by now. Returning false
                // breaks the transfer off instead of ending it properly.
                std::unique_lock wait(mutex_);
                changed_.wait_for(wait, std::chrono::seconds(20), [this] { return stopping_; });
                return false;
            });
            return;
        }
        // Slices of 16 KiB, so the client sees the body arrive in many reads.
        auto provide = [body](size_t offset, httplib::DataSink& sink) {
            // A body of 40000 bytes goes out as 16384, 16384 and 7232; the next call finds n == 0
            // and ends the chunked form, which has no length to stop at.
            const size_t n = std::min<size_t>(16384, body->size() - offset);
            if (n == 0) {
                sink.done();
                return true;
            }
            return sink.write(body->data() + offset, n);
        };
        if (route.declare_length) {
            res.set_content_provider(body->size(), "application/octet-stream",
                                     [body, provide](size_t offset, size_t, httplib::DataSink& sink) { return provide(offset, sink); });
        } else {
            res.set_chunked_content_provider("application/octet-stream", provide);
        }
    }

    const std::string prefix_ = testing_support::make_private_prefix();
    httplib::Server server_;
    std::optional<testing_support::LoopbackServing> serving_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::map<std::string, Route> routes_;
    std::map<std::string, int> counts_;
    std::string held_path_;
    int waiting_ = 0;
};

}  // namespace providers_local_test
