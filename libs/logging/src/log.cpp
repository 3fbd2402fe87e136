#include "logging/log.hpp"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

namespace logging {
namespace {

std::mutex sink_mutex;
std::shared_ptr<const Sink> current_sink;
std::atomic<int> max_level_value{static_cast<int>(Level::Info)};

void default_sink(Level level, std::string_view target, std::string_view message) {
    if (level > Level::Warn) return;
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

Sink set_sink(Sink sink) {
    auto next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
    std::lock_guard lock(sink_mutex);
    auto prev = std::move(current_sink);
    current_sink = std::move(next);
    return prev ? *prev : Sink{};
}

void set_max_level(Level level) { max_level_value.store(static_cast<int>(level)); }
Level max_level() { return static_cast<Level>(max_level_value.load(std::memory_order_relaxed)); }

void write(Level level, std::string_view target, std::string_view message) {
    if (!enabled(level)) return;
    std::shared_ptr<const Sink> sink;
    {
        std::lock_guard lock(sink_mutex);
        sink = current_sink;
    }
    if (sink)
        (*sink)(level, target, message);
    else
        default_sink(level, target, message);
}

}  // namespace logging
