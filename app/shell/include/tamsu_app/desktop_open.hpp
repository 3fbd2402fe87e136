#pragma once
// Handing a web address or a folder to the desktop's own programs: `xdg-open` is started with the
// target as its one argument, without a shell and without waiting for it; the child is reaped in the
// background. The only failure is not being able to start it.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tamsu_app {

inline constexpr const char* OPENER_PROGRAM = "xdg-open";

// Starts PROGRAM (looked up in PATH) with ARGUMENT; the error is the system's text.
std::expected<void, std::string> start_detached(const char* program, const std::string& argument);
std::expected<void, std::string> open_in_file_manager(const std::filesystem::path& folder);

// "https://..." or "http://..." (bytes compared, case-sensitive); nothing else may be opened.
bool is_web_address(std::string_view url);

}  // namespace tamsu_app
