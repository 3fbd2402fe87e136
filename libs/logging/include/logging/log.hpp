#pragma once
// The program's log facade. Every module logs through it with its module path as the target
// ("recording::supervisor"); the application installs the file sink at start-up. Until then
// records at Warn and Error go to standard error.
#include <fmt/format.h>

#include <functional>
#include <string_view>

namespace logging {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;

// Installs a sink and returns the previous one (an empty function means the default), once no other
// thread is still writing through that one: a sink may refer to the frame that installed it.
Sink set_sink(Sink sink);
// Records above this level are dropped before formatting.
void set_max_level(Level level);
Level max_level();
inline bool enabled(Level level) { return static_cast<int>(level) <= static_cast<int>(max_level()); }

void write(Level level, std::string_view target, std::string_view message);

template <typename... A>
void log(Level level, std::string_view target, fmt::format_string<A...> f, A&&... args) {
    if (!enabled(level)) return;
    write(level, target, fmt::format(f, std::forward<A>(args)...));
}
template <typename... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... args) {
    log(Level::Error, target, f, std::forward<A>(args)...);
}
template <typename... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... args) {
    log(Level::Warn, target, f, std::forward<A>(args)...);
}
template <typename... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... args) {
    log(Level::Info, target, f, std::forward<A>(args)...);
}
template <typename... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... args) {
    log(Level::Debug, target, f, std::forward<A>(args)...);
}
template <typename... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... args) {
    log(Level::Trace, target, f, std::forward<A>(args)...);
}

}  // namespace logging
