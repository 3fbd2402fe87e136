/*
 * Holds the process-wide sink and level behind the log facade. A record passes the level check in
 * write() and then goes to the installed sink, or to default_sink while none is installed.
 */
#include "logging/log.hpp"

#include <atomic>
#include <cstdio>

#include "background/hook.hpp"

namespace logging {
namespace {

// Leaked: a thread may still log while static objects are destroyed at exit.
background::Hook<void(Level, std::string_view, std::string_view)>& sink() {
    static auto* hook = new background::Hook<void(Level, std::string_view, std::string_view)>;
    return *hook;
}
std::atomic<int> max_level_value{static_cast<int>(Level::Info)};

void default_sink(Level level, std::string_view target, std::string_view message) {
    // Larger numbers are less severe: Info is 3 against Warn's 2, so it stops here even when the
    // level admits it.
    if (level > Level::Warn) return;
    // The views need not end in NUL, so each is printed with its length.
    std::fprintf(stderr, "%.*s %.*s: %.*s\n", static_cast<int>(level_name(level).size()), level_name(level).data(),
                 static_cast<int>(target.size()), target.data(), static_cast<int>(message.size()), message.data());
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "INFO";
}

Sink set_sink(Sink next) { return sink().exchange(std::move(next)); }

void set_max_level(Level level) { max_level_value.store(static_cast<int>(level)); }
Level max_level() { return static_cast<Level>(max_level_value.load(std::memory_order_relaxed)); }

void write(Level level, std::string_view target, std::string_view message) {
    // log() has already checked; this covers code that calls write() directly.
    if (!enabled(level)) return;
    sink().call_or(default_sink, level, target, message);
}

}  // namespace logging
