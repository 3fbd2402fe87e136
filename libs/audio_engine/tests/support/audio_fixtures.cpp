#include "support/audio_fixtures.hpp"

#include <algorithm>

namespace audio_test {

LogRecorder::LogRecorder() : previous_level_(logging::max_level()) {
    previous_ = logging::set_sink([this](logging::Level level, std::string_view target, std::string_view message) {
        lines_.push_back(std::string(logging::level_name(level)) + " " + std::string(target) + " " + std::string(message));
    });
    logging::set_max_level(logging::Level::Debug);
}

LogRecorder::~LogRecorder() {
    logging::set_sink(previous_);
    logging::set_max_level(previous_level_);
}

bool LogRecorder::contains(const std::string& line) const {
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

audio_engine::Frame filled_frame(std::int16_t value) {
    audio_engine::Frame f;
    f.fill(value);
    return f;
}

}  // namespace audio_test
