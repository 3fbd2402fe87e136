#pragma once
// The set-up hook: what must exist before the pages call commands. It runs once when the shell's loop is
// ready; a step that fails is logged and the next one runs.
#include <filesystem>
#include <memory>
#include <optional>

#include "audio_engine/device_event.hpp"
#include "audio_engine/topology.hpp"
#include "tamsu_app/app_handle.hpp"

namespace tamsu_app {

inline constexpr const char* UI_TOPOLOGY_THREAD = "tamsu-ui-topology";
inline constexpr const char* VOICE_GATE_CHECK_THREAD = "tamsu-gate-check";
inline constexpr std::string_view AUDIO_SOURCES_CHANGED = "audio-sources-changed";
inline constexpr auto DEVICE_SETTLING = std::chrono::milliseconds(300);

// Managed state: the process's topology hub and the subscription that feeds "tamsu-ui-topology".
struct TopologyHubHandle {
    std::unique_ptr<audio_engine::topology::TopologyHub> hub;
    std::optional<audio_engine::topology::Subscription> subscription;
};

inline constexpr std::string_view RESOURCE_DIR_ENV = "TAMSU_RESOURCE_DIR";

struct SetupOptions {
    // The folder of the program's resource files (models/...); by default resource_dir().
    std::optional<std::filesystem::path> resource_dir;
    // Off only for test aids that keep their sessions as written: no orphan recovery or integrity sweep.
    bool startup_sweep = true;
};
std::optional<std::filesystem::path> executable_dir();

// Where the program's resource files are: TAMSU_RESOURCE_DIR when set and not empty; else the installed
// layout's <exe>/../share/tamsu when that folder exists; else, for a tool of the build tree
// (build/tools/<tool>/), the program's build/app/shell; else the executable's own folder.
std::optional<std::filesystem::path> resource_dir_for(const char* env_value, const std::optional<std::filesystem::path>& exe_dir);
std::optional<std::filesystem::path> resource_dir();

// The download scripts as the user can type them: the installed resource folder's scripts/, else the
// scripts/ of the checkout the resource folder was built in; none when neither is there.
std::optional<std::filesystem::path> scripts_dir_for(const std::filesystem::path& resources);
std::optional<std::filesystem::path> scripts_dir();

void setup(AppHandle& app, const SetupOptions& options = {});

// The model folders under the resource folder that hold their files become the engines' variables.
void export_model_dirs(const std::filesystem::path& resource_dir);

// The log's account of the models at start: each model family installed (and where) or not (and what it
// lacks), and the voice gate the live engines would use, which is then loaded once on a thread of its
// own ("voice gate: loaded ..." or a warning); the thread is the handle's and ends before it does.
void report_models(AppHandle& app);
// Waits for that load: the program's exit does once its loop has ended, since its handle never goes.
void wait_for_model_report(AppHandle& app);

// The body of "tamsu-ui-topology": a device arrival or removal, and whatever follows within the settling
// time, becomes one "audio-sources-changed"; other events alone become nothing. Ends with the channel, or
// at the first change after the handle's end has begun (GATE).
void run_ui_topology(audio_engine::DeviceEventReceiver events, AppHandle& app, const std::shared_ptr<JobGate>& gate);

}  // namespace tamsu_app
