/*
 * Redirects the process-wide log sink into memory for as long as a LogCapture lives, so that tests
 * can look at what was logged. The constructor swaps in a sink that turns each message into one
 * line of text and opens the level up to Debug; the destructor puts the earlier sink and level
 * back. The sink may run on other threads, so the list of lines is shared under one mutex by the
 * sink and the reading methods.
 */
#include "testing/log_capture.hpp"

#include <algorithm>

namespace testing_support {

// The level is read here, in the initializer list, because the body overwrites it and the
// destructor needs the earlier value.
LogCapture::LogCapture() : previous_level_(logging::max_level()) {
    // set_sink hands back the sink it replaces, kept for the destructor. The lambda holds `this`,
    // so captures that overlap must be destroyed in reverse order of creation; otherwise one would
    // reinstall a sink that points to a dead object.
    previous_ = logging::set_sink([this](logging::Level level, std::string_view target, std::string_view message) {
        // The text is put together before the lock is taken, so threads that log at once wait only
        // for the push. The parts are joined by single spaces: level name, target, message. This
        // is the form that contains() and count_prefix() compare against.
        std::string line = std::string(logging::level_name(level)) + " " + std::string(target) + " " + std::string(message);
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    });
    // Raised only once the new sink is in place, so the extra Debug messages land in lines_ and
    // not in the sink that was there before.
    logging::set_max_level(logging::Level::Debug);
}

LogCapture::~LogCapture() {
    logging::set_sink(previous_);
    logging::set_max_level(previous_level_);
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on logging.
std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

// Compares whole lines, level and target included; a part of a message does not match.
bool LogCapture::contains(const std::string& line) const {
    std::lock_guard lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

// A prefix starts at the level name, so it can select a level, or a level with a target, whatever
// the message says. An empty prefix counts every captured line.
std::size_t LogCapture::count_prefix(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

}  // namespace testing_support
