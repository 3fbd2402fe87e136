#pragma once
// Speech models on this machine: where a catalog model is found (the profile's models folder, then
// the resource copy named by TAMSU_WHISPER_MODEL_DIR / TAMSU_PARAKEET_MODEL_DIR), which installed
// model is preferred, and the model commands: list, select, delete, download and cancel.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/error.hpp"
#include "app_core/events.hpp"
#include "app_core/state.hpp"
#include "jsonrec/codec.hpp"
#include "providers_local/catalog.hpp"
#include "providers_local/download.hpp"
#include "records/machine_settings.hpp"

namespace app_core::models {

namespace fs = std::filesystem;
using error::AppError;
using providers_local::AsrModelEntry;
using state::AppState;

inline constexpr std::string_view WHISPER_DIR_ENV = "TAMSU_WHISPER_MODEL_DIR";
inline constexpr std::string_view PARAKEET_DIR_ENV = "TAMSU_PARAKEET_MODEL_DIR";
inline constexpr std::string_view DOWNLOAD_PROGRESS_EVENT = "asr-download:progress";
inline constexpr std::string_view VAD_DIR_ENV = "TAMSU_VAD_MODEL_DIR";

// silero_vad_v5.onnx in the first of the voice gate's places that holds it (model_places.hpp); a folder
// of that name is not taken. None when the marker is off.
std::optional<fs::path> vad_model_path(bool faint_audio_marker, const fs::path& models_dir);

// Lets the settings loader turn an older model-file path into a catalog id. Called once at start-up.
void register_model_catalog();

// The resource copies' folders; each absent when its variable is unset or empty.
struct ModelDirOverrides {
    std::optional<fs::path> whisper;
    std::optional<fs::path> parakeet;
};
ModelDirOverrides model_dir_overrides();

// Where the model is found, the profile first; nothing when neither place holds all its files.
std::optional<fs::path> resolve_model_path(const AsrModelEntry& entry, const fs::path& models_dir,
                                           const ModelDirOverrides& overrides);
// The profile's file (Whisper) or folder (Parakeet, complete or not), when it is there.
std::optional<fs::path> profile_model_copy(const AsrModelEntry& entry, const fs::path& models_dir);

struct InstalledAsrModel {
    const AsrModelEntry* entry = nullptr;
    fs::path path;
};

// Installed models, preferred first: the selected one, the Parakeet model, Whisper Base (English),
// then the catalog's order; each at most once.
std::vector<InstalledAsrModel> installed_asr_models(const records::MachineSettings& settings, const fs::path& models_dir);
std::optional<InstalledAsrModel> active_asr_model(const records::MachineSettings& settings, const fs::path& models_dir);

struct AsrModelListItem {
    std::string id;
    std::string engine;
    std::string display;
    bool installed = false;
    bool active = false;
    bool bundled_floor = false;
    bool profile_copy = false;
    bool multilingual = false;
    std::uint64_t bytes = 0;
    std::string license;
};

// One item per catalog model the engines here can run (the OS recogniser is left out).
std::vector<AsrModelListItem> list_asr_models(const AppState& app);
std::expected<void, AppError> delete_asr_model(const AppState& app, std::string_view id);
std::expected<void, AppError> set_active_asr_model(const AppState& app, std::string_view id);

// The download's test seams: replacement digests and the waits between attempts.
struct DownloadSeams {
    providers_local::download::Digests digests;
    providers_local::download::Sleeper sleep;
};

// Fetches and verifies the model into the profile, sending "asr-download:progress" with the request
// id on `bus`; the request can be cancelled under its id until this returns.
std::expected<void, AppError> download_asr_model(const AppState& app, events::EventBus& bus, std::string_view request_id,
                                                 std::string_view id, const DownloadSeams& seams = {});
// Sets the cancel flag of the download running under this request id; an unknown id is no error.
void cancel_asr_download(std::string_view request_id);

// {"request_id","downloaded","total"} (total null when the server declared no length); a failed
// delivery is dropped.
void emit_asr_download_progress(events::EventBus& bus, std::string_view request_id, std::uint64_t downloaded,
                                std::optional<std::uint64_t> total);

nlohmann::ordered_json to_json(const AsrModelListItem& item);
nlohmann::ordered_json to_json(const std::vector<AsrModelListItem>& items);
nlohmann::ordered_json to_json(const std::vector<InstalledAsrModel>& models);

}  // namespace app_core::models

template <>
struct jsonrec::Record<app_core::models::AsrModelListItem> {
    using T = app_core::models::AsrModelListItem;
    static constexpr std::string_view name = "struct AsrModelListItem";
    static constexpr auto fields =
        std::make_tuple(field("id", &T::id), field("engine", &T::engine), field("display", &T::display), field("installed", &T::installed),
                        field("active", &T::active), field("bundled_floor", &T::bundled_floor), field("profile_copy", &T::profile_copy),
                        field("multilingual", &T::multilingual), field("bytes", &T::bytes), field("license", &T::license));
};
