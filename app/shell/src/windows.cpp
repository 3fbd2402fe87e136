/*
 * Creates the mini and reminder windows on demand, answers close requests and works out where the
 * reminder goes. Both ensure functions go through one builder that leaves an existing window alone
 * and creates a new one hidden, so showing it is a separate step. Closing the mini window leads
 * back to the main one through reveal_main_window.
 */
#include "tamsu_app/windows.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tamsu_app/tray.hpp"

namespace tamsu_app {
namespace {

std::expected<void, std::string> ensure_window(DesktopShell& shell, std::string label, double width, double height) {
    if (has_window(shell, label)) return {};
    WindowConfig w;
    w.label = label;
    w.url = "index.html";
    w.title = "Tamsu";
    w.width = width;
    w.height = height;
    w.resizable = false;
    w.visible = false;
    w.decorations = false;
    w.always_on_top = true;
    w.always_on_bottom = false;
    w.skip_taskbar = true;
    if (auto r = shell.create_window(w); !r) return std::unexpected("build " + label + " window: " + r.error());
    return {};
}

// Truncation toward zero, saturating; not-a-number is 0.
std::int32_t to_i32(double v) {
    // Not-a-number compares false with both limits below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(v)) return 0;
    v = std::trunc(v);
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

}  // namespace

bool has_window(DesktopShell& shell, std::string_view label) {
    const auto labels = shell.window_labels();
    return std::ranges::find(labels, label) != labels.end();
}

std::expected<void, std::string> ensure_mini_window(DesktopShell& shell) { return ensure_window(shell, "mini", 320, 108); }
std::expected<void, std::string> ensure_reminder_window(DesktopShell& shell) { return ensure_window(shell, "reminder", 300, 116); }

// True for mini and reminder, false for main and any other label.
bool on_close_requested(DesktopShell& shell, const std::string& label) {
    if (label == "mini") {
        (void)reveal_main_window(shell);
        return true;
    }
    // Closing the main window ends the application.
    if (label == "main") shell.exit(0);
    return label == "reminder";
}

std::pair<std::int32_t, std::int32_t> reminder_position(const MonitorInfo& monitor, std::optional<double> width) {
    const double s = monitor.scale;
    const std::int32_t w = width ? to_i32(*width) : to_i32(300 * s);
    const std::int32_t m = to_i32(16 * s);
    // Summed in 64 bits so that a far monitor offset cannot overflow before to_i32 clamps the
    // result.
    const auto x = static_cast<std::int64_t>(monitor.x) + monitor.width - w - m;
    const auto y = static_cast<std::int64_t>(monitor.y) + m;
    return {to_i32(static_cast<double>(x)), to_i32(static_cast<double>(y))};
}

}  // namespace tamsu_app
