#pragma once
// The mini recording bar and the meeting-reminder card: made on demand (and ahead of time by the
// set-up), hidden rather than closed, and the title of the meeting announced last.
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tamsu_app/app_handle.hpp"
#include "tamsu_app/desktop_shell.hpp"

namespace tamsu_app {

inline constexpr std::string_view REMINDER_SHOW_EVENT = "reminder:show";
inline constexpr std::string_view REMINDER_OPEN_EVENT = "tamsu://reminder/open";

// Managed state: the title of the meeting show_reminder_window announced last.
class ReminderState {
public:
    void set(std::string title) {
        std::lock_guard lock(mutex_);
        title_ = std::move(title);
    }
    std::optional<std::string> get() const {
        std::lock_guard lock(mutex_);
        return title_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> title_;
};

bool has_window(DesktopShell& shell, std::string_view label);

// The window of that label, created hidden when missing; the error is "build <label> window: ...".
std::expected<void, std::string> ensure_mini_window(DesktopShell& shell);
std::expected<void, std::string> ensure_reminder_window(DesktopShell& shell);

// What a close request of each window does; true keeps the window. The mini bar hides and the main
// window comes back; the reminder card stays; the main window closes and the application exits.
bool on_close_requested(DesktopShell& shell, const std::string& label);

// The reminder card's top-left corner in the top-right corner of the monitor, 16 logical pixels in;
// WIDTH is the card's width in physical pixels when known.
std::pair<std::int32_t, std::int32_t> reminder_position(const MonitorInfo& monitor, std::optional<double> width);

}  // namespace tamsu_app
