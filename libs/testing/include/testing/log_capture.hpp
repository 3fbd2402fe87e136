#pragma once
// Records every log line ("LEVEL target message") down to Debug while alive. Lines may come from any thread.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.hpp"

namespace testing_support {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    bool contains(const std::string& line) const;
    // Lines that start with `prefix`.
    std::size_t count_prefix(std::string_view prefix) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    logging::Sink previous_;
    logging::Level previous_level_;
};

}  // namespace testing_support
