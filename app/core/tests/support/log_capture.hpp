#pragma once
// Collects the facade's records as "LEVEL target message" for the lifetime of the object.
#include <string>
#include <vector>

#include "logging/log.hpp"

namespace app_core_test {

class LogCapture {
public:
    explicit LogCapture(logging::Level level = logging::Level::Debug) : prev_level_(logging::max_level()) {
        logging::set_max_level(level);
        prev_ = logging::set_sink([this](logging::Level l, std::string_view t, std::string_view m) {
            lines.push_back(std::string(logging::level_name(l)) + " " + std::string(t) + " " + std::string(m));
        });
    }
    ~LogCapture() {
        logging::set_sink(prev_);
        logging::set_max_level(prev_level_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines;

private:
    logging::Sink prev_;
    logging::Level prev_level_;
};

}  // namespace app_core_test
