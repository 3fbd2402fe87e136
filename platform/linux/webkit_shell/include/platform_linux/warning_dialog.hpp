#pragma once
// A modal warning with one OK button and no owner window, for refusals before any window exists.
#include <string_view>

namespace platform_linux {

// Shows the dialog and returns once it is closed; false when there is no display to show it on.
bool show_warning_dialog(std::string_view title, std::string_view text);

}  // namespace platform_linux
