#pragma once
// Collects the log facade's records as "LEVEL target message" while the object lives. Safe to use when the
// code under test logs from threads of its own: the facade calls a sink outside its lock, so a thread that
// took the sink just before the capture ended may still write through it afterwards. The sink therefore
// owns what it writes into; such a late line lands where nobody reads it, never in a capture that is gone.
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "logging/log.hpp"

namespace testing_support {

class LogLines {
public:
    explicit LogLines(logging::Level level = logging::Level::Debug) : prev_level_(logging::max_level()) {
        logging::set_max_level(level);
        prev_ = logging::set_sink([held = held_](logging::Level l, std::string_view t, std::string_view m) {
            std::string line = std::string(logging::level_name(l)) + " " + std::string(t) + " " + std::string(m);
            std::lock_guard lock(held->mutex);
            held->lines.push_back(std::move(line));
        });
    }
    ~LogLines() {
        logging::set_sink(prev_);
        logging::set_max_level(prev_level_);
    }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(held_->mutex);
        return held_->lines;
    }
    // The lines that contain `part`, in order.
    std::vector<std::string> matching(std::string_view part) const {
        std::vector<std::string> out;
        for (auto& l : lines())
            if (l.find(part) != std::string::npos) out.push_back(l);
        return out;
    }
    bool contains(const std::string& line) const {
        auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    // Lines that start with `prefix`.
    std::size_t count_prefix(std::string_view prefix) const {
        std::size_t n = 0;
        for (auto& l : lines())
            if (l.starts_with(prefix)) ++n;
        return n;
    }
    // Waits (bounded) until a line contains `part`.
    bool wait_for(std::string_view part, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (matching(part).empty()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    void clear() {
        std::lock_guard lock(held_->mutex);
        held_->lines.clear();
    }

private:
    struct Held {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<Held> held_ = std::make_shared<Held>();
    logging::Sink prev_;
    logging::Level prev_level_;
};

}  // namespace testing_support
