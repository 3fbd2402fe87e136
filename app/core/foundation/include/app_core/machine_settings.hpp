#pragma once
// Where one computer's settings live: its own file settings.<machine key>.json beside settings.json,
// else (older layouts) its entry of settings.json's `machines`, else the older top-level members
// and by-machine maps of settings.json. Loading folds the older keys in; saving writes the own file
// and takes this machine's entries out of settings.json.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records/machine_settings.hpp"
#include "syncsafe/error.hpp"

namespace app_core::settings {

namespace fs = std::filesystem;
using records::MachineSettings;

// Whether a text is the id of an entry of the speech-model catalog (exact, case-sensitive).
using ModelCatalog = std::function<bool(std::string_view id)>;

// The speech-model catalog lives with the local engines; until one is registered, no id is known
// and an older whisper_model_path is dropped without selecting a model.
void set_model_catalog(ModelCatalog catalog);

// The machine whose settings are meant: its name keys the maps inside settings.json, its key
// (derived from the name) names its own file.
struct MachineScope {
    std::string name;
    ModelCatalog is_catalog_model;
};
// The running machine (machine_name) with the registered catalog.
MachineScope this_machine();

// settings.<machine key>.json in the folder of settings.json.
fs::path machine_settings_path(const fs::path& settings_json, std::string_view machine_name);
fs::path machine_settings_path(const fs::path& settings_json);

// One MachineSettings object, then only whitespace.
std::expected<MachineSettings, std::string> parse_machine_settings(std::string_view bytes);
// The indented file form.
std::expected<std::string, std::string> serialize_machine_settings(const MachineSettings& settings);

// The model-path rule: an existing regular file (links followed) whose UTF-8 file name is a catalog
// id gives that id.
std::optional<std::string> catalog_model_from_path(const fs::path& path, const ModelCatalog& catalog);

// Folds and removes "whisper_model_path" and "live_hop_ladder_ms" of `extra` into asr.active and
// asr.whisper.hop_ladder_ms when those are not set.
MachineSettings fold_legacy_asr_keys(MachineSettings settings, const ModelCatalog& catalog);
// Folds and removes "live_captions": {"choice": "off"} turns live captions off.
MachineSettings fold_legacy_live_captions(MachineSettings settings);

// The machine-mode passphrase's leading text: a string under "machine_passphrase_prefix" in the machine's
// own file, else the default. Only the own file counts, never an entry of settings.json. Never fails.
std::string machine_passphrase_prefix(const fs::path& settings_json, const MachineScope& machine);

// This machine's effective settings; never fails and writes nothing (only the settings.json load
// may move an unreadable settings.json aside). An older entry of settings.json brings no passphrase
// prefix along.
MachineSettings load_machine_settings(const fs::path& settings_json, const MachineScope& machine);
MachineSettings load_machine_settings(const fs::path& settings_json);

// Writes the machine's own file, then removes its entries from settings.json's `machines`,
// `live_captions_by_machine` and `diarizer_by_machine` (settings.json is rewritten only when one
// was there). The callers hold AppState's settings lock.
syncsafe::Result<void> save_machine_settings(const MachineSettings& settings, const fs::path& settings_json,
                                             const MachineScope& machine);
syncsafe::Result<void> save_machine_settings(const MachineSettings& settings, const fs::path& settings_json);

}  // namespace app_core::settings
