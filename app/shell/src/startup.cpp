#include "tamsu_app/startup.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app_core/commands/recording/recording.hpp"
#include "app_core/commands/update/update_check.hpp"
#include "app_core/logging.hpp"
#include "app_core/machine.hpp"
#include "app_core/paths.hpp"
#include "app_core/perf.hpp"
#include "app_core/machine_settings.hpp"
#include "app_core/mcp/server.hpp"
#include "app_core/single_instance.hpp"
#include "app_core/state.hpp"
#include "app_core/vault_lifecycle.hpp"
#include "logging/log.hpp"
#include "tamsu_app/assets.hpp"
#include "tamsu_app/context.hpp"
#include "tamsu_app/desktop_shell.hpp"
#include "tamsu_app/dispatcher.hpp"
#include "tamsu_app/exit_signals.hpp"
#include "tamsu_app/recording_exit.hpp"
#include "tamsu_app/run_events.hpp"
#include "tamsu_app/setup.hpp"
#include "tamsu_app/windows.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"
#include "vault/dump_guard.hpp"
#include "vault/environment_secret.hpp"

#ifndef TAMSU_GIT_REVISION
#define TAMSU_GIT_REVISION "0000000"
#endif

namespace tamsu_app::startup {
namespace {

#if defined(__x86_64__)
constexpr std::string_view ARCH = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view ARCH = "aarch64";
#else
constexpr std::string_view ARCH = "unknown";
#endif

int fatal(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    return EXIT_FATAL;
}

}  // namespace

bool env_switch(const char* value) {
    if (value == nullptr || !text::valid_utf8(value)) return false;
    const std::string v = text::ascii_lower(value);
    return v == "1" || v == "true";
}

std::string_view compositor_mode(const char* disable_dmabuf, const char* disable_compositing) {
    if (env_switch(disable_compositing)) return "software (compositing disabled)";
    if (env_switch(disable_dmabuf)) return "software (dmabuf disabled, GBM fallback off)";
    return "hardware (dmabuf/GBM, WebKit-default)";
}

unsigned live_whisper_threads(unsigned cores) { return std::clamp(cores / 2, 1u, 6u); }

std::string_view debug_level_name(records::DebugLevel level) {
    switch (level) {
        case records::DebugLevel::off: return "Off";
        case records::DebugLevel::basic: return "Basic";
        case records::DebugLevel::full: return "Full";
    }
    return "Off";
}

std::vector<std::string> banner_lines(unsigned cores, bool on_battery, std::string_view version, std::string_view sha) {
    return {
        "=== tamsu telemetry ===",
        fmt::format("platform: os=linux arch={} cores={} form_factor={} mac=false metal=false", ARCH, cores, on_battery ? "laptop" : "desktop"),
        fmt::format("version: {} sha: {}", version, sha),
        fmt::format("asr caps: live_whisper_threads={} finalize_whisper_threads<=8", live_whisper_threads(cores)),
    };
}

std::string_view build_revision() { return TAMSU_GIT_REVISION; }

void raise_open_file_limit() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == files.rlim_max) return;
    const rlim_t was = files.rlim_cur;
    files.rlim_cur = files.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0)
        logging::warn(LOG_TARGET, "open files: soft limit stays at {} (raising it to {} failed)", was, files.rlim_max);
}

ProfileStart start_on_profile(const std::filesystem::path& profile, const ShowRefusal& show_refusal) {
    // 4. Only the debug level is needed this early.
    const auto debug_level = app_core::settings::load_machine_settings(app_core::paths::settings_path(profile)).debug_level;
    if (debug_level == records::DebugLevel::full) ::setenv("TAMSU_LIVE_TRACE", "1", 1);
    const bool verbose = debug_level != records::DebugLevel::off;

    // 5. and 6. The log, then what it was opened with.
    std::string log_file;
    if (auto opened = app_core::logging::init_logging(app_core::paths::logs_dir(profile), verbose); opened) {
        log_file = opened->string();
    } else {
        std::fprintf(stderr, "logging init failed: %s\n", opened.error().c_str());
        logging::set_sink([](logging::Level, std::string_view, std::string_view) {});
    }
    logging::info(LOG_TARGET, "tamsu build sha: {}", build_revision());
    logging::info(LOG_TARGET, "tamsu profile: {}", profile.string());
    logging::info(LOG_TARGET, "logging: file={} level={} verbose={}", log_file, debug_level_name(debug_level), verbose);

    // 7. and 8. One copy per profile.
    if (app_core::single_instance::claim_profile(profile) == app_core::single_instance::Claim::OtherInstanceRunning) {
        logging::error(LOG_TARGET,
                       "another tamsu instance is already running for this profile ({}); refusing to start a second copy (it would share "
                       "the vault, log, and MCP port). Close the other instance first.",
                       profile.string());
        std::fprintf(stderr, "%s\n", std::string(app_core::single_instance::REFUSAL_TEXT).c_str());
        if (show_refusal) show_refusal(REFUSAL_TITLE, REFUSAL_BODY);
        return ProfileStart::Refused;
    }

    // 9. The perf sampler runs for the life of the process when the log is verbose.
    if (verbose) {
        (void)app_core::perf::spawn_sampler(10, {});
        logging::info(LOG_TARGET, "perf sampler: started (every 10s while recording; salted-hash process ids; whisper rtf/backlog)");
    }

    // 10. The banner.
    const long reported = ::sysconf(_SC_NPROCESSORS_ONLN);
    const unsigned cores = reported > 0 ? static_cast<unsigned>(reported) : 0;
    for (const auto& line : banner_lines(cores, app_core::machine::has_battery(), app_core::commands::update::APP_VERSION, build_revision()))
        logging::info(LOG_TARGET, "{}", line);

    return ProfileStart::Started;
}

int run_program(const ProgramPlatform& platform) {
    // 0. The vault's passphrase and keys will be in memory: no core dump and no other process of the
    //    user may read them.
    if (!vault::forbid_core_dumps()) std::fprintf(stderr, "[startup] could not mark the process not dumpable\n");
    //    A passphrase handed over in the environment (for the developer tool) is not left readable
    //    there, nor passed to a child.
    for (const char* name : app_core::commands::lifecycle::SECRET_VARIABLES) (void)vault::take_environment_secret(name);
    // 1. Before logging exists, the compositor choice goes to standard error.
    std::fprintf(stderr, "[startup] webkit compositor: %s\n",
                 std::string(compositor_mode(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"))).c_str());
    // 2. The numeric libraries read these once, so they are set while this is the only thread.
    if (::setenv("OPENBLAS_NUM_THREADS", "1", 1) != 0 || ::setenv("OMP_NUM_THREADS", "1", 1) != 0)
        return fatal("set thread caps: could not change the environment");
    raise_open_file_limit();
    reap_children_of_previous_run();

    // 3. The profile: the override, else the platform default.
    std::filesystem::path profile;
    if (platform.profile) {
        profile = *platform.profile;
    } else if (auto chosen = app_core::paths::profile_dir_override(); chosen && *chosen) {
        profile = **chosen;
    } else {
        auto fallback = app_core::paths::platform_default_profile_dir();
        if (!fallback) return fatal("resolve platform default: " + fallback.error().message());
        profile = *fallback;
    }

    if (start_on_profile(profile, platform.show_refusal) == ProfileStart::Refused) return EXIT_REFUSED;

    // A machine-mode vault's key takes the best part of a tenth of a second to derive: it is derived
    // while the shell and its web context are built, so that the set-up's unlock finds it ready.
    std::shared_ptr<app_core::state::AppState> state;
    if (!platform.manage_state) {
        state = std::make_shared<app_core::state::AppState>(profile);
        app_core::commands::lifecycle::derive_auto_unlock_key_ahead(*state);
    }

    // 12. The context needs a deep stack; it is built on a thread of its own.
    auto built = build_context_on_thread(embedded_assets());
    if (!built) return fatal("the generated application context failed during its creation: " + built.error());
    // The context, the shell and the managed state are never destroyed: threads still at work when the
    // loop ends (a finalize run, the sweep, a workflow run, an MCP request) use them until the process
    // ends, which it does without tearing anything down (end_process).
    const auto* context = new AppContext(std::move(*built));

    // 11. and 13. The shell with its managed state and the dispatcher.
    auto made = platform.make_shell(*context);
    if (!made) return fatal("building the application failed: " + made.error());
    DesktopShell* shell = made->release();
    AppHandle& app = *new AppHandle(shell);
    if (platform.manage_state) {
        if (auto failed = platform.manage_state(app)) return fatal(*failed);
    } else {
        app.manage(state);
        app.manage(std::make_shared<app_core::state::VaultState>());
        app.manage(std::make_shared<ReminderState>());
        app.manage(std::make_shared<app_core::mcp::server::McpHandle>());
        auto active = std::make_shared<app_core::commands::recording::ActiveRecordingHandle>();
        app.manage(active);
        app.set_recording_probe([active] { return active->holds(); });
        if (platform.make_audio) app.manage(std::shared_ptr<audio_engine::CaptureBackend>(platform.make_audio()));
    }
    shell->set_dispatcher(make_dispatcher(app));

    // A stop signal asks for the same exit as the tray's Quit, so the exit event stops the recording.
    if (!exit_signals::install()) logging::warn(LOG_TARGET, "stop signals: no pipe; a signal ends the program at once");
    exit_signals::arm([shell] { shell->exit(0); });

    // 14. The event loop; the set-up hook runs once it is ready. Log records are written as they come,
    // so the exit event has nothing to flush.
    const int code = shell->run(
        [&](DesktopShell& s) {
            setup(app, platform.setup);
            if (platform.after_setup) platform.after_setup(s);
        },
        [&](const RunEvent& event) {
            on_run_event(app, event);
            if (platform.on_event) platform.on_event(event);
        });
    exit_signals::disarm();
    // No start-up work is left running while the process ends: the voice gate's load holds the
    // standard error of the whole process while the runtime it loads in starts.
    wait_for_model_report(app);
    return code;
}

}  // namespace tamsu_app::startup
