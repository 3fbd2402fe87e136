/*
 * Answers which speech models are installed, which one is in use, and lets callers list, select
 * and delete them. A model can live in the profile or in a resource folder named by an environment
 * variable, and resolve_model_path decides between the two for the other functions. Nothing is
 * cached: the folders and variables are looked at again on each call. Deleting touches the
 * profile's copy alone, and selecting writes the machine settings.
 */
#include "app_core/models.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <system_error>

#include "app_core/machine_settings.hpp"
#include "app_core/model_places.hpp"
#include "app_core/paths.hpp"
#include "jsonrec/jsonrec.hpp"
#include "providers_local/streaming/vad.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::models {
namespace {

using providers_local::AsrEngineKind;
using providers_local::find_catalog_entry;

// Any non-empty value is taken as a path; whether the folder exists shows only when a model is
// looked for in it.
std::optional<fs::path> env_dir(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || *value == '\0') return std::nullopt;
    return fs::path(value);
}

// Where the profile keeps a model of this kind: the models folder for Whisper files, its "parakeet"
// folder for Parakeet folders.
fs::path profile_candidate(const AsrModelEntry& entry, const fs::path& models_dir) {
    return entry.engine == AsrEngineKind::Parakeet ? models_dir / "parakeet" : models_dir;
}

// Returns a reference into overrides, so that object must outlive the result.
const std::optional<fs::path>& resource_candidate(const AsrModelEntry& entry, const ModelDirOverrides& overrides) {
    return entry.engine == AsrEngineKind::Parakeet ? overrides.parakeet : overrides.whisper;
}

AppError unknown_model(std::string_view id) { return AppError::config(fmt::format("unknown ASR model {}", id)); }
AppError not_installed(std::string_view id) { return AppError::config(fmt::format("model {} is not installed", id)); }

}  // namespace

void register_model_catalog() {
    // The settings code asks this check whether the file name of an old model path is a known id.
    settings::set_model_catalog([](std::string_view id) { return find_catalog_entry(id) != nullptr; });
}

ModelDirOverrides model_dir_overrides() { return {env_dir(WHISPER_DIR_ENV), env_dir(PARAKEET_DIR_ENV)}; }

std::optional<fs::path> resolve_model_path(const AsrModelEntry& entry, const fs::path& models_dir,
                                           const ModelDirOverrides& overrides) {
    // SpeechAnalyzer has no path to give. For the other engines an installed copy in the profile
    // wins over one in the resource folder.
    if (entry.engine == AsrEngineKind::SpeechAnalyzer) return std::nullopt;
    const fs::path profile = profile_candidate(entry, models_dir);
    if (providers_local::is_model_installed_in(entry, profile)) return providers_local::model_path_in(entry, profile);
    const auto& resource = resource_candidate(entry, overrides);
    if (resource && providers_local::is_model_installed_in(entry, *resource))
        return providers_local::model_path_in(entry, *resource);
    return std::nullopt;
}

std::optional<fs::path> profile_model_copy(const AsrModelEntry& entry, const fs::path& models_dir) {
    if (entry.engine == AsrEngineKind::SpeechAnalyzer) return std::nullopt;
    // The dereference relies on model_path_in giving a path for the engines left after the check
    // above.
    const fs::path path = *providers_local::model_path_in(entry, profile_candidate(entry, models_dir));
    std::error_code ec;
    // Asks only whether the folder or file is there, not whether is_model_installed_in accepts it,
    // so delete_asr_model can also remove a copy that does not count as installed.
    const bool present = entry.engine == AsrEngineKind::Parakeet ? fs::is_directory(path, ec) : fs::is_regular_file(path, ec);
    return present ? std::optional(path) : std::nullopt;
}

std::vector<InstalledAsrModel> installed_asr_models(const records::MachineSettings& settings, const fs::path& models_dir) {
    const auto overrides = model_dir_overrides();
    std::vector<const AsrModelEntry*> considered;
    // The order of considered is the order of preference: the selected model, the two defaults,
    // then the whole catalog. A selected id that the catalog does not know is passed over.
    if (settings.asr.active)
        if (const auto* selected = find_catalog_entry(*settings.asr.active)) considered.push_back(selected);
    // The loop below dereferences these pointers without a test, so both default ids must stay in
    // the catalog.
    considered.push_back(find_catalog_entry(providers_local::PARAKEET_MODEL_ID));
    considered.push_back(find_catalog_entry(providers_local::WHISPER_BASE_EN_ID));
    for (const auto& e : providers_local::catalog()) considered.push_back(&e);

    std::vector<InstalledAsrModel> out;
    for (const auto* entry : considered) {
        // The same entry can be considered up to three times. With the default Parakeet model
        // selected it comes from the settings, the default and the catalog, yet is listed once, at
        // its first place.
        const bool listed = std::any_of(out.begin(), out.end(), [&](const auto& m) { return m.entry->id == entry->id; });
        if (listed) continue;
        if (auto path = resolve_model_path(*entry, models_dir, overrides)) out.push_back({entry, std::move(*path)});
    }
    return out;
}

// The front of the list is the selected model if it is installed, otherwise the best fallback. The
// answer can therefore differ from settings.asr.active.
std::optional<InstalledAsrModel> active_asr_model(const records::MachineSettings& settings, const fs::path& models_dir) {
    auto all = installed_asr_models(settings, models_dir);
    if (all.empty()) return std::nullopt;
    return std::move(all.front());
}

std::vector<AsrModelListItem> list_asr_models(const AppState& app) {
    const auto settings = app.load_machine_settings();
    const fs::path models_dir = paths::models_dir(app.profile_dir());
    const auto overrides = model_dir_overrides();
    const auto active = active_asr_model(settings, models_dir);

    std::vector<AsrModelListItem> out;
    for (const auto& e : providers_local::catalog()) {
        if (e.engine == AsrEngineKind::SpeechAnalyzer) continue;
        // installed counts a copy in either place, profile_copy only one that can be deleted. A
        // model found just in the resource folder has the first true and the second false.
        out.push_back({.id = std::string(e.id),
                       .engine = std::string(providers_local::engine_string(e.engine)),
                       .display = std::string(e.display_name),
                       .installed = resolve_model_path(e, models_dir, overrides).has_value(),
                       .active = active && active->entry->id == e.id,
                       .bundled_floor = e.has_platform(providers_local::THIS_PLATFORM),
                       .profile_copy = profile_model_copy(e, models_dir).has_value(),
                       .multilingual = e.multilingual,
                       .bytes = e.size_bytes,
                       .license = std::string(e.license)});
    }
    return out;
}

std::expected<void, AppError> delete_asr_model(const AppState& app, std::string_view id) {
    const auto* entry = find_catalog_entry(id);
    if (entry == nullptr) return std::unexpected(unknown_model(id));
    if (entry->engine == AsrEngineKind::SpeechAnalyzer)
        return std::unexpected(AppError::config("OS-managed models can't be deleted"));
    const fs::path models_dir = paths::models_dir(app.profile_dir());
    // Limiting the look-up to the profile keeps the resource folder from being deleted from.
    const auto copy = profile_model_copy(*entry, models_dir);
    if (!copy) {
        // Both cases fail, but a model this platform is marked for gets a message about the
        // bundled copy instead of "not installed".
        if (entry->has_platform(providers_local::THIS_PLATFORM))
            return std::unexpected(AppError::config("only the bundled copy exists; nothing to delete"));
        return std::unexpected(not_installed(id));
    }
    if (entry->engine == AsrEngineKind::Whisper) {
        if (auto removed = syncsafe::remove_file(*copy); !removed)
            return std::unexpected(AppError::io(fmt::format("delete model: {}", removed.error().message())));
    } else if (auto removed = syncsafe::remove_dir_all(*copy); !removed) {
        return std::unexpected(AppError::io(fmt::format("delete model dir: {}", removed.error().message())));
    }

    const auto settings = app.load_machine_settings();
    // Has to run after the removal, so that the deleted copy no longer resolves. If the resource
    // folder still holds the model, the selection stays; otherwise it is cleared.
    if (settings.asr.active == id && !resolve_model_path(*entry, models_dir, model_dir_overrides()))
        if (auto cleared = app.clear_active_asr_model(); !cleared) return std::unexpected(AppError::io(cleared.error().message()));
    return {};
}

std::expected<void, AppError> set_active_asr_model(const AppState& app, std::string_view id) {
    const auto* entry = find_catalog_entry(id);
    if (entry == nullptr) return std::unexpected(unknown_model(id));
    // Refuses a model without usable files before the settings are locked or changed.
    if (!resolve_model_path(*entry, paths::models_dir(app.profile_dir()), model_dir_overrides()))
        return std::unexpected(not_installed(id));
    // Taken before the load and held until the return, so other code using this lock cannot change
    // the settings between the read and the save.
    auto lock = app.lock_settings();
    auto settings = settings::load_machine_settings(app.settings_path(), app.machine());
    settings.asr.active = std::string(id);
    if (auto saved = settings::save_machine_settings(settings, app.settings_path(), app.machine()); !saved)
        return std::unexpected(AppError::io(saved.error().message()));
    return {};
}

// Going through jsonrec's text keeps its field names and order. value() throws if the item cannot
// be written.
nlohmann::ordered_json to_json(const AsrModelListItem& item) { return nlohmann::ordered_json::parse(jsonrec::write_compact(item).value()); }

nlohmann::ordered_json to_json(const std::vector<AsrModelListItem>& items) {
    return nlohmann::ordered_json::parse(jsonrec::write_compact(items).value());
}

nlohmann::ordered_json to_json(const std::vector<InstalledAsrModel>& models) {
    // Starting from array() makes an empty list come out as [] and not as null.
    auto out = nlohmann::ordered_json::array();
    for (const auto& m : models)
        out.push_back({{"id", m.entry->id}, {"engine", providers_local::engine_string(m.entry->engine)}, {"path", m.path.string()}});
    return out;
}

std::optional<fs::path> vad_model_path(bool faint_audio_marker, const fs::path& models_dir) {
    if (!faint_audio_marker) return std::nullopt;
    // The family consists of this one file, so a folder that find_family accepts had it at the
    // time of the look-up.
    if (auto dir = find_family(vad_family(), models_dir)) return *dir / providers_local::streaming::vad::MODEL_FILE;
    return std::nullopt;
}

}  // namespace app_core::models
