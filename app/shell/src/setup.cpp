/*
 * Brings the program up once its event loop is ready: it finds the resource folder, exports the
 * model folders in it as environment variables, logs which models are installed, then starts the
 * tray, device watching, search work, the vault's start-up and the extra windows. Long-lived
 * objects are handed to the app handle, where later steps find them by type. A failed tray, sound
 * backend or window is logged and the start goes on. Device changes and the voice gate's trial
 * load run on threads of their own, and the latter must be waited for before the process ends.
 */
#include "tamsu_app/setup.hpp"

#include <pthread.h>

#include <cstdlib>

#include <exception>
#include <mutex>
#include <thread>

#include <fmt/ranges.h>

#include "app_core/commands/settings/settings.hpp"
#include "app_core/model_families.hpp"
#include "app_core/model_places.hpp"
#include "app_core/models.hpp"
#include "app_core/paths.hpp"
#include "app_core/vault_lifecycle.hpp"
#include "background/work.hpp"
#include "logging/log.hpp"
#include "providers_local/streaming/vad.hpp"
#include "tamsu_app/program_wiring.hpp"
#include "tamsu_app/recording_exit.hpp"
#include "tamsu_app/search_indexing.hpp"
#include "tamsu_app/tray.hpp"
#include "tamsu_app/windows.hpp"

namespace tamsu_app {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view LOG_TARGET = "tamsu_app";

// The families whose files are known are exported only when their folder holds all of them: a folder
// an interrupted download left empty must not replace a variable the user set.
constexpr std::pair<const char*, const char*> MODEL_DIRS[] = {
    {"models/voiceprints", "TAMSU_VOICEPRINT_DIR"}, {"models/whisper", "TAMSU_WHISPER_MODEL_DIR"},
    {"models/parakeet", "TAMSU_PARAKEET_MODEL_DIR"}, {"models/vad", "TAMSU_VAD_MODEL_DIR"},
    {"models/embeddings", "TAMSU_EMBED_DIR"},         {"models/voxseg", "VOXSEG_MODELS_DIR"},
};

// Null for the whisper and parakeet variables, which have no fixed file list here; holds_models
// then settles for a folder that is not empty.
const app_core::models::ModelFamily* family_of(std::string_view variable) {
    for (const auto* f : {&app_core::models::voiceprints_family(), &app_core::models::vad_family(), &app_core::models::embeddings_family(),
                          &app_core::models::voxseg_family()})
        if (f->variable == variable) return f;
    return nullptr;
}

// A folder worth exporting: all of its family's files, or, for the speech folders (any model file), not empty.
bool holds_models(const fs::path& dir, std::string_view variable) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return false;
    if (const auto* family = family_of(variable)) return app_core::models::complete_in(*family, dir);
    // A folder that cannot be read gives the end iterator as well, so it counts as empty.
    return fs::directory_iterator(dir, ec) != fs::directory_iterator();
}

bool is_device_change(const audio_engine::DeviceEvent& e) {
    return std::holds_alternative<audio_engine::device_event::DeviceAdded>(e) ||
           std::holds_alternative<audio_engine::device_event::DeviceRemoved>(e);
}

// Each missing piece is logged and ends only this step. The sending end goes into the hub's
// subscription, and the receiving end moves into the thread that runs run_ui_topology.
void start_topology(AppHandle& app) {
    auto backend = app.state<audio_engine::CaptureBackend>();
    if (!backend) {
        logging::warn(LOG_TARGET, "topology hub: no sound server backend");
        return;
    }
    auto hub = audio_engine::topology::start_topology_hub(*backend);
    if (!hub) {
        logging::warn(LOG_TARGET, "topology hub: {}", hub.error().display());
        return;
    }
    auto [tx, rx] = audio_engine::channel<audio_engine::DeviceEvent>();
    auto handle = std::make_shared<TopologyHubHandle>();
    handle->subscription.emplace((*hub)->subscribe(std::move(tx)));
    handle->hub = std::move(*hub);
    // Managed before the thread starts, so the hub and its subscription live as long as the app
    // handle keeps them, not just until this function returns.
    app.manage(handle);
    // It ends once the hub's subscription goes with the handle; the gate keeps it off a handle whose end has begun.
    if (!background::start(UI_TOPOLOGY_THREAD, [rx = std::move(rx), &app, gate = app.job_gate()]() mutable { run_ui_topology(std::move(rx), app, gate); }))
        logging::warn(LOG_TARGET, "topology hub: no thread for the interface's device changes");
}

// The voice gate the live engines would load, loaded once at start so that the log tells whether it
// works before a recording needs it. Its thread is joined when the program's loop has ended, or when
// the handle goes.
class VoiceGateCheck {
public:
    explicit VoiceGateCheck(fs::path model)
        : thread_([model = std::move(model)] {
              ::pthread_setname_np(::pthread_self(), VOICE_GATE_CHECK_THREAD);
              // An exception that left the thread's function would end the whole process through
              // std::terminate, so a failed load becomes a warning.
              try {
                  if (auto loaded = providers_local::streaming::vad::SileroVad::load(model))
                      logging::info(LOG_TARGET, "voice gate: loaded {}", model.string());
                  else
                      logging::warn(LOG_TARGET, "voice gate: {} does not load ({}); faint-audio markers off", model.string(), loaded.error());
              } catch (const std::exception& e) {
                  logging::warn(LOG_TARGET, "voice gate: {} does not load ({}); faint-audio markers off", model.string(), e.what());
              }
          }) {}
    ~VoiceGateCheck() { wait(); }
    VoiceGateCheck(const VoiceGateCheck&) = delete;
    VoiceGateCheck& operator=(const VoiceGateCheck&) = delete;

    // May be called more than once, as by wait_for_model_report and then the destructor: a second
    // join on the same thread would throw, so call_once lets one caller join while the others
    // block until it is done.
    void wait() {
        std::call_once(joined_, [this] { thread_.join(); });
    }

private:
    std::once_flag joined_;
    std::jthread thread_;
};

}  // namespace

// Only the folder is used, so a binary replaced on disk does no harm: the " (deleted)" the kernel
// adds to the link ends up in the file name, which parent_path drops.
std::optional<fs::path> executable_dir() {
    std::error_code ec;
    const auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe.parent_path();
}

// The first match wins: a non-empty environment value, taken without a look at the disk; the
// installed share folder (/usr/bin gives /usr/share/tamsu); the program's folder for a developer
// tool; else the executable's own folder.
std::optional<fs::path> resource_dir_for(const char* env_value, const std::optional<fs::path>& exe_dir) {
    if (env_value != nullptr && *env_value != '\0') return fs::path(env_value);
    if (!exe_dir) return std::nullopt;
    const fs::path installed = exe_dir->parent_path() / "share" / "tamsu";
    std::error_code ec;
    if (fs::is_directory(installed, ec)) return installed;
    // A developer tool built beside the program (build/tools/<tool>/) serves the program's folder.
    const fs::path program = exe_dir->parent_path().parent_path() / "app" / "shell";
    // From build/tools/x the candidate is build/app/shell. A tamsu file beside the executable
    // rules this out, so the program itself keeps its own folder.
    if (!fs::is_regular_file(*exe_dir / "tamsu", ec) && fs::is_regular_file(program / "tamsu", ec)) return program;
    return exe_dir;
}

// The result is made absolute, so it stays right if the working directory changes later. Nothing
// is returned when neither an installed scripts folder nor a checkout is found.
std::optional<fs::path> scripts_dir_for(const fs::path& resources) {
    std::error_code ec;
    const auto has_scripts = [&](const fs::path& dir) { return fs::is_regular_file(dir / "download-models", ec); };
    if (has_scripts(resources / "scripts")) return fs::absolute(resources / "scripts", ec);
    // A checkout: the build's resource folder is a few levels under the source tree.
    fs::path dir = fs::absolute(resources, ec);
    // For /src/build/app/shell the steps try /src/build/app, /src/build and then /src, whose
    // scripts folder matches on the third. At the root there is no relative path left and the
    // search stops.
    for (int up = 0; up < 4 && dir.has_relative_path(); ++up) {
        dir = dir.parent_path();
        // Outside the resource folder a match needs the setup script as well, since a parent
        // folder may hold a scripts folder of something else.
        if (has_scripts(dir / "scripts") && fs::is_regular_file(dir / "scripts" / "setup", ec)) return dir / "scripts";
    }
    return std::nullopt;
}

std::optional<fs::path> scripts_dir() {
    const auto resources = resource_dir();
    return resources ? scripts_dir_for(*resources) : std::nullopt;
}

std::optional<fs::path> resource_dir() { return resource_dir_for(std::getenv(std::string(RESOURCE_DIR_ENV).c_str()), executable_dir()); }

void export_model_dirs(const fs::path& resource_dir) {
    for (const auto& [sub, variable] : MODEL_DIRS) {
        const fs::path dir = resource_dir / sub;
        // Skipping leaves the variable as it was, so a value the user set stands; a folder that
        // passes replaces it.
        if (!holds_models(dir, variable)) continue;
        ::setenv(variable, dir.c_str(), 1);
        logging::info(LOG_TARGET, "{}: {}", variable, dir.string());
    }
}

void report_models(AppHandle& app) {
    auto state = app.state<app_core::state::AppState>();
    if (!state) return;
    for (const auto& f : app_core::models::model_families(*state, scripts_dir())) {
        if (f.installed)
            logging::info(LOG_TARGET, "model family {}: installed in {}", f.family, f.folder.value_or(""));
        else if (f.missing.empty())
            logging::info(LOG_TARGET, "model family {}: not installed", f.family);
        else
            logging::info(LOG_TARGET, "model family {}: not installed (missing {})", f.family, fmt::join(f.missing, ", "));
    }
    // The path depends on the faint-audio marker setting and the profile's models folder. Without
    // one there is nothing to load, and no check is started.
    const auto gate = app_core::models::vad_model_path(state->load_machine_settings().asr.faint_audio_marker,
                                                       app_core::paths::models_dir(state->profile_dir()));
    if (!gate) {
        logging::info(LOG_TARGET, "voice gate: none (faint-audio markers off)");
        return;
    }
    logging::info(LOG_TARGET, "voice gate: {}", gate->string());
    // The managed object doubles as the mark that the check has been started, so a second report
    // does not load the model again.
    if (!app.state<VoiceGateCheck>()) app.manage(std::make_shared<VoiceGateCheck>(*gate));
}

// Returns at once when no check was started; otherwise it blocks until the load has succeeded or
// failed.
void wait_for_model_report(AppHandle& app) {
    if (auto check = app.state<VoiceGateCheck>()) check->wait();
}

// Turns bursts of device events into single notices to the pages. It ends when recv yields nothing
// more or when the gate no longer lets it in.
void run_ui_topology(audio_engine::DeviceEventReceiver events, AppHandle& app, const std::shared_ptr<JobGate>& gate) {
    while (auto event = events.recv()) {
        if (!is_device_change(*event)) continue;
        // Whatever else arrives before the window ends belongs to the same change.
        const auto end = std::chrono::steady_clock::now() + DEVICE_SETTLING;
        // The deadline is fixed by the first event and later ones do not push it back, so a steady
        // stream of events still produces a notice per window. Three events within one window give
        // one notice.
        for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now())
            if (!events.recv_for(end - now) && events.is_closed()) {
                // A closed channel brings nothing more, so the rest of the window is slept through
                // instead of polled. The change already seen is still announced, and the next recv
                // ends the outer loop.
                std::this_thread::sleep_until(end);
                break;
            }
        // Held until the end of this round, so it covers both the cache and the bus, which belongs
        // to the app handle.
        auto pass = JobGate::enter(gate);
        if (!pass) return;
        // Cleared before the event goes out, so a page that asks for microphones on hearing it is
        // not served from the old cache.
        app_core::commands::settings::clear_mic_id_cache();
        (void)app.bus().emit(AUDIO_SOURCES_CHANGED, "null");
    }
}

// The order matters: model folders are exported before anything reports or uses models, and the
// index worker is listening before the vault's start-up runs.
void setup(AppHandle& app, const SetupOptions& options) {
    // A folder given in the options wins over the one looked up. With neither, no variable is
    // exported and the scripts folder is not set.
    if (auto resources = options.resource_dir ? options.resource_dir : resource_dir()) {
        logging::info(LOG_TARGET, "resource folder: {}", resources->string());
        export_model_dirs(*resources);
        // Messages that name a download script name it where this install keeps it.
        app_core::models::set_scripts_dir(scripts_dir_for(*resources));
    }
    report_models(app);
    if (auto tray = install_tray(app); !tray) logging::warn(LOG_TARGET, "system tray unavailable: {}", tray.error());
    start_topology(app);
    logging::debug("app_core::telemetry", "telemetry: not implemented on this platform (skipping)");
    auto state = app.state<app_core::state::AppState>();
    auto vault = app.state<app_core::state::VaultState>();
    wire_program(app, {.startup_sweep = options.startup_sweep, .workflow_engine = true, .mcp = true});
    start_index_worker(app);
    warm_library_search(app);
    // Both states must have been managed beforehand; a platform that manages its own state may
    // leave one out, and the vault's start-up is then skipped.
    if (state && vault) app_core::commands::lifecycle::start_up(*state, *vault);
    // A handle may have no shell, in which case there is no close handling and no window to
    // create.
    if (DesktopShell* shell = app.shell()) {
        shell->set_close_handler([&app](const std::string& label) { return on_close_requested(app, label); });
        if (auto mini = ensure_mini_window(*shell); !mini) logging::warn(LOG_TARGET, "mini-window pre-create failed: {}", mini.error());
        if (auto card = ensure_reminder_window(*shell); !card) logging::warn(LOG_TARGET, "reminder-window pre-create failed: {}", card.error());
    }
}

}  // namespace tamsu_app
