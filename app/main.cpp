// The program `tamsu`: the start-up sequence with the WebKitGTK shell and its warning dialog. It reads
// no argument: the developer tool's scripted window (`tamsu-dev ui window`) has no entry here.
#include "platform_linux/pulse_backend.hpp"
#include "platform_linux/warning_dialog.hpp"
#include "platform_linux/webkit_shell.hpp"
#include "tamsu_app/run_events.hpp"
#include "tamsu_app/startup.hpp"

int main() {
    platform_linux::WebKitShell::prepare_environment();
    tamsu_app::startup::ProgramPlatform platform;
    platform.make_shell = [](const tamsu_app::AppContext& context) -> tamsu_app::ShellResult<std::unique_ptr<tamsu_app::DesktopShell>> {
        auto shell = platform_linux::WebKitShell::create(context);
        if (!shell) return std::unexpected(shell.error());
        return std::unique_ptr<tamsu_app::DesktopShell>(std::move(*shell));
    };
    platform.make_audio = [] { return platform_linux::make_pulse_backend(); };
    platform.show_refusal = [](std::string_view title, std::string_view text) { platform_linux::show_warning_dialog(title, text); };
    // Work still running when the exit event is done is cut here; the next start picks it up.
    tamsu_app::end_process(tamsu_app::startup::run_program(platform));
}
