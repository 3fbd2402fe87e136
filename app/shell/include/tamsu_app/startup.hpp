#pragma once
// The program's start: process environment, profile, machine settings, log, the one-copy-per-profile
// rule, the build banner, then the desktop shell with its managed state and the command dispatcher,
// run until the application exits. The platform's pieces (the shell itself, the refusal dialog) come in
// through ProgramPlatform so the sequence can run under tests.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio_engine/capture_backend.hpp"
#include "records/machine_settings.hpp"
#include "tamsu_app/app_handle.hpp"
#include "tamsu_app/desktop_shell.hpp"
#include "tamsu_app/setup.hpp"

namespace tamsu_app::startup {

inline constexpr std::string_view LOG_TARGET = "tamsu_app";
inline constexpr std::string_view REFUSAL_TITLE = "Tamsu is already running";
inline constexpr std::string_view REFUSAL_BODY =
    "Tamsu is already open for this profile. Switch to the existing Tamsu window — only one copy can run at a time.";
inline constexpr int EXIT_REFUSED = 1;
inline constexpr int EXIT_FATAL = 101;

// A WEBKIT_* switch: valid text that is "1" or "true" in any letter case. Null counts as not set.
bool env_switch(const char* value);
// The "[startup] webkit compositor: " mode text for the two switches' values.
std::string_view compositor_mode(const char* disable_dmabuf, const char* disable_compositing);
// Half the cores, at least 1, at most 6.
unsigned live_whisper_threads(unsigned cores);
std::string_view debug_level_name(records::DebugLevel level);  // "Off", "Basic", "Full"
// The four telemetry lines of the log's banner.
std::vector<std::string> banner_lines(unsigned cores, bool on_battery, std::string_view version, std::string_view sha);
// The build's short source revision (seven hex digits, "0000000" outside a checkout).
std::string_view build_revision();

// Raises the process's soft open-file limit to its hard limit (a desktop session starts programs at
// 1,024): a recording's files must never run short because clients hold connections. Logs at Warn
// when the limit stays lower.
void raise_open_file_limit();

using ShowRefusal = std::function<void(std::string_view title, std::string_view text)>;

enum class ProfileStart { Started, Refused };
// The start on a resolved profile: its machine settings' debug level, the profile's log, the one copy
// per profile (a refusal logs, writes the refusal line to standard error and calls SHOW_REFUSAL when
// given), the perf sampler when verbose and the banner. Whatever serves the profile's pages starts so.
ProfileStart start_on_profile(const std::filesystem::path& profile, const ShowRefusal& show_refusal);

struct ProgramPlatform {
    // The desktop shell for the context; an error ends the start (fatal).
    std::function<ShellResult<std::unique_ptr<DesktopShell>>(const AppContext&)> make_shell;
    // The sound server's backend for device lists, capture and the topology hub; may be empty.
    std::function<std::unique_ptr<audio_engine::CaptureBackend>()> make_audio;
    // The refusal shown to a second copy; returns once the user has closed it.
    ShowRefusal show_refusal;

    // For the developer tool's window alone (the program leaves these empty):
    // the profile instead of the override or the platform default;
    std::optional<std::filesystem::path> profile;
    // the managed state instead of the program's own (an error text ends the start);
    std::function<std::optional<std::string>(AppHandle&)> manage_state;
    SetupOptions setup;
    // called once the set-up hook ran, and with every run event after the program's own handler.
    std::function<void(DesktopShell&)> after_setup;
    std::function<void(const RunEvent&)> on_event;
};

// Runs the program and returns its exit status: 0 after a normal exit (a SIGINT, SIGTERM or SIGHUP
// included), 1 for a refused second copy, 101 when the start fails. The caller ends the process with
// end_process (run_events.hpp).
int run_program(const ProgramPlatform& platform);

}  // namespace tamsu_app::startup
