#pragma once
// One window's server-sent event stream of a running loopback bridge, read on a thread of its own.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/running_bridge.hpp"

namespace tamsu_app::test {

// Reads one window's event stream until it is destroyed. Made, it is subscribed: the constructor waits
// for the bridge's ": open", which the bridge writes after the subscription, so no event emitted after
// it is missed.
class EventStream {
public:
    EventStream(const RunningBridge& b, std::string window) : b_(b), window_(std::move(window)) {
        thread_ = std::thread([this] {
            auto c = b_.client();
            c.Get(("/events?window=" + window_ + "&token=" + b_.bridge_token()).c_str(), [this](const char* data, size_t n) {
                std::lock_guard lock(m_);
                text_.append(data, n);
                cv_.notify_all();
                return !done_;
            });
        });
        if (!wait_for(": open")) ADD_FAILURE() << "the event stream of " << window_ << " did not open";
    }
    ~EventStream() {
        {
            std::lock_guard lock(m_);
            done_ = true;
        }
        thread_.join();
    }
    bool wait_for(std::string_view piece) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return text_.find(piece) != std::string::npos; });
    }
    std::string text() {
        std::lock_guard lock(m_);
        return text_;
    }

private:
    const RunningBridge& b_;
    std::string window_;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    std::string text_;
    bool done_ = false;
};

}  // namespace tamsu_app::test
