#pragma once
// The settings, theme, bootstrap and profile commands, and the one process-wide pairing of the chosen
// microphone's key with its numeric source id.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_core/commands/common/registry.hpp"
#include "app_core/error.hpp"
#include "app_core/state.hpp"
#include "audio_engine/sources.hpp"
#include "records/machine_settings.hpp"
#include "records/settings.hpp"

namespace app_core::commands::settings {

namespace fs = std::filesystem;
using error::AppError;
using state::AppState;
template <class T = void>
using Result = std::expected<T, AppError>;

// Lists the audio sources; null when there is no sound server to ask.
using SourceLister = std::function<audio_engine::EngineResult<std::vector<audio_engine::SourceInfo>>()>;
SourceLister lister_of(std::shared_ptr<audio_engine::CaptureBackend> backend);

// The microphone key and source id last resolved into each other; emptied on device changes.
struct MicIdPair {
    std::string key;
    std::uint32_t id = 0;
    bool operator==(const MicIdPair&) const = default;
};
std::optional<MicIdPair> cached_mic_id();
void remember_mic_id(std::string key, std::uint32_t id);
void clear_mic_id_cache();

// Fills default_mic_source_id from default_mic_key (cache first, else one listing); failures leave it null.
void fill_default_mic_source_id(records::MachineSettings& settings, const SourceLister& list);

records::Settings read_settings(const AppState& app);
Result<> write_settings(const AppState& app, records::Settings incoming);
// Stores the id as default_summary_prompt_id under the settings lock, unchecked against the prompt
// library; Config "save settings: <error>" when the save fails.
Result<> set_default_summary_prompt(const AppState& app, std::string_view id);
records::MachineSettingsAnswer machine_settings(const AppState& app, const SourceLister& list);
Result<records::MachineSettingsAnswer> update_machine_settings(const AppState& app, const records::MachineSettings& incoming,
                                                               const SourceLister& list);
Result<records::DiarizerChoiceAnswer> set_diarizer(const AppState& app, std::string_view choice);
records::DiarizerChoiceAnswer diarizer_status(const AppState& app);

inline constexpr std::uintmax_t MAX_THEME_BYTES = 512 * 1024;
Result<std::string> read_css_theme(const AppState& app, std::string_view name);
Result<std::vector<std::string>> list_css_themes(const AppState& app);
// The text written to a missing css/default.css.
std::string default_theme_text();

struct AudioSourceView {
    std::uint32_t id = 0;
    std::string kind;  // "mic" or "monitor"
    std::string node_name;
    std::string description;
};
Result<std::vector<AudioSourceView>> list_audio_sources(const SourceLister& list);

struct BootstrapStatus {
    bool has_bootstrap = false;
    std::optional<std::string> profile_dir;
    std::string platform_default;
    std::optional<std::string> env_override;
};
Result<BootstrapStatus> bootstrap_status();
// A run started on a named profile folder (the developer tool's --profile) offers that folder as its
// default: the platform's would move the profile away from the one the run was asked to serve, and
// the restart that follows would serve the named folder again. Nothing restores the platform's.
void set_run_default_profile_dir(std::optional<std::string> dir);
// Expands "~", creates the folder and points bootstrap.json at it.
Result<> prepare_profile_dir(std::string_view dir);

// ---- profile move and switch -------------------------------------------------------------------

struct ProfileProbe {
    bool is_current = false;
    bool has_profile = false;
    bool empty = false;
};
// Whether the folder has no entry; the error of opening its listing.
std::expected<bool, std::error_code> dir_is_empty(const fs::path& dir);
Result<ProfileProbe> probe_profile_dir(const fs::path& current, std::string_view candidate);
// Copies the profile into an empty folder and points bootstrap.json at it. Refused while recording and
// for a destination inside the profile.
Result<> move_profile(const fs::path& current, std::string_view destination, bool recording_active);
Result<> switch_profile(const fs::path& current, std::string_view target, bool recording_active);

// The wiring's restart (the shell's), run after a successful move or switch; without one nothing restarts.
void request_restart();

// The commands above as the command surface calls them.
std::vector<Command> settings_commands();

}  // namespace app_core::commands::settings

template <>
struct jsonrec::Record<app_core::commands::settings::AudioSourceView> {
    using T = app_core::commands::settings::AudioSourceView;
    static constexpr std::string_view name = "struct AudioSourceView";
    static constexpr auto fields =
        std::make_tuple(field("id", &T::id), field("kind", &T::kind), field("node_name", &T::node_name), field("description", &T::description));
};

template <>
struct jsonrec::Record<app_core::commands::settings::BootstrapStatus> {
    using T = app_core::commands::settings::BootstrapStatus;
    static constexpr std::string_view name = "struct BootstrapStatus";
    static constexpr auto fields = std::make_tuple(field("has_bootstrap", &T::has_bootstrap), field("profile_dir", &T::profile_dir),
                                                   field("platform_default", &T::platform_default), field("env_override", &T::env_override));
};

template <>
struct jsonrec::Record<app_core::commands::settings::ProfileProbe> {
    using T = app_core::commands::settings::ProfileProbe;
    static constexpr std::string_view name = "struct ProfileProbe";
    static constexpr auto fields =
        std::make_tuple(field("is_current", &T::is_current), field("has_profile", &T::has_profile), field("empty", &T::empty));
};
