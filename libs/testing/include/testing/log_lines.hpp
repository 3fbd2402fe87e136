#pragma once
// Collects the log facade's records as "LEVEL target message" while the object lives. Safe to use when the
// code under test logs from threads of its own.
#include <algorithm>
#include <chrono>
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
        prev_ = logging::set_sink([this](logging::Level l, std::string_view t, std::string_view m) {
            std::lock_guard lock(mutex_);
            lines_.push_back(std::string(logging::level_name(l)) + " " + std::string(t) + " " + std::string(m));
        });
    }
    ~LogLines() {
        logging::set_sink(prev_);
        logging::set_max_level(prev_level_);
    }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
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
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    logging::Sink prev_;
    logging::Level prev_level_;
};

}  // namespace testing_support
