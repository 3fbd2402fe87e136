/*
 * Measures how long the process has been running, notes once when the main page became ready, and
 * passes the shell's run events on to the exit handling. The start tick comes from the kernel's
 * record of the process and is compared with a clock that also counts from boot. The ready time is
 * kept in atomics, so it can be noted on one thread and read on another.
 */
#include "tamsu_app/run_events.hpp"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "logging/log.hpp"
#include "tamsu_app/exit_signals.hpp"
#include "tamsu_app/recording_exit.hpp"

namespace tamsu_app {
namespace {

constexpr std::string_view LOG_TARGET = "tamsu_app";

// Field 22 of /proc/self/stat: the start in clock ticks since boot; -1 when unreadable.
long long start_ticks() {
    std::ifstream in("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');  // the command name may hold spaces and parentheses
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // The text after the parenthesis begins at field 3, so the count does too.
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22) return std::stoll(field);
    return -1;
}

}  // namespace

std::chrono::milliseconds since_process_start() {
    // Read once and kept, even when the read failed: from then on the answer is 0.
    static const long long ticks = start_ticks();
    static const long hz = ::sysconf(_SC_CLK_TCK);
    timespec now{};
    if (ticks < 0 || hz <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::chrono::milliseconds(0);
    const long long now_ms = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
    // With 100 ticks a second, a start at tick 12345 is 123450 ms after boot; at 125000 ms the
    // result is 1550.
    return std::chrono::milliseconds(now_ms - ticks * 1000 / hz);
}

namespace {
std::atomic<bool> ready_noted{false};
std::atomic<long long> ready_ms{-1};
}  // namespace

std::optional<long long> note_page_ready(std::string_view label) {
    // The label is tested first, so another window's page does not use up the single note.
    if (label != "main" || ready_noted.exchange(true)) return std::nullopt;
    const long long ms = since_process_start().count();
    ready_ms.store(ms);
    logging::info(LOG_TARGET, "{}{} ms after start", MAIN_READY_PREFIX, ms);
    return ms;
}

std::optional<long long> main_ready_ms() {
    const long long ms = ready_ms.load();
    return ms < 0 ? std::nullopt : std::optional<long long>(ms);
}

void on_run_event(AppHandle& app, const RunEvent& event) {
    switch (event.kind) {
        case RunEventKind::PageReady: (void)note_page_ready(event.window); break;
        case RunEventKind::ExitRequested: exit_signals::disarm(); break;
        default: break;
    }
    on_exit(app, event);
}

// _exit runs no static destructors or exit handlers, so threads still at work keep their objects;
// the price is that stdio must be flushed by hand.
void end_process(int code) {
    // Log records are written to the file as they come; only the standard streams hold buffers.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

}  // namespace tamsu_app
