/*
 * Loads and saves the settings that belong to one machine, kept in a file of their own beside
 * settings.json. Loading takes the first source that is usable: the machine's own file, its entry
 * in the shared settings, then the older shared members; old keys are then folded into their
 * present fields. Saving writes the own file and afterwards drops the machine's entries from the
 * shared one. The model catalog is registered from outside and reaches these functions through
 * MachineScope.
 */
#include "app_core/machine_settings.hpp"

#include <cmath>
#include <limits>
#include <mutex>

#include "app_core/machine.hpp"
#include "app_core/settings.hpp"
#include "jsonrec/jsonrec.hpp"
#include "syncsafe/syncsafe.hpp"
#include "text/utf8.hpp"

namespace app_core::settings {
namespace {

constexpr std::string_view LEGACY_MODEL_PATH = "whisper_model_path";
constexpr std::string_view LEGACY_HOP_LADDER = "live_hop_ladder_ms";
constexpr std::string_view LEGACY_LIVE_CAPTIONS = "live_captions";

// Guards registered_catalog, which set_model_catalog replaces and this_machine reads.
std::mutex catalog_mutex;
ModelCatalog registered_catalog;

// An array of JSON integers within the signed 64-bit range, as a ladder; anything else is none.
std::optional<std::vector<int64_t>> ladder_from_json(const nlohmann::json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<int64_t> ladder;
    for (const auto& e : value) {
        // The unsigned test must come first, because is_number_integer is true for unsigned values
        // as well. 9223372036854775808, one above the signed maximum, is refused here; read as
        // int64_t it would turn negative.
        if (e.is_number_unsigned()) {
            auto u = e.get<uint64_t>();
            if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
            ladder.push_back(static_cast<int64_t>(u));
        } else if (e.is_number_integer()) {
            ladder.push_back(e.get<int64_t>());
        } else {
            return std::nullopt;
        }
    }
    return ladder;
}

bool captions_choice_is_off(const nlohmann::json& value) {
    // Only an object whose "choice" is the string "off" counts as off. A missing member, another
    // type or another word reads as not off.
    if (!value.is_object()) return false;
    auto it = value.find("choice");
    return it != value.end() && it->is_string() && it->get_ref<const std::string&>() == "off";
}

// The record of a machine that has neither its own file nor a `machines` entry.
MachineSettings from_legacy_members(const Settings& s, const MachineScope& machine) {
    MachineSettings m;
    if (auto it = s.diarizer_by_machine.find(machine.name); it != s.diarizer_by_machine.end()) m.diarizer = it->second;
    // With no entry the field keeps its default; an entry sets it either way, to false for "off"
    // and to true for anything else.
    if (auto it = s.live_captions_by_machine.find(machine.name); it != s.live_captions_by_machine.end())
        m.show_live_captions = !captions_choice_is_off(it->second);
    if (s.whisper_model_path) m.asr.active = catalog_model_from_path(*s.whisper_model_path, machine.is_catalog_model);
    m.asr.whisper.hop_ladder_ms = s.live_hop_ladder_ms;
    m.default_mic_source_id = s.default_mic_source_id;
    m.ui_zoom = s.ui_zoom;
    m.mcp_port = s.mcp_port;
    m.denoise_enabled = s.denoise_enabled;
    m.mcp_enabled = s.mcp_enabled;
    m.mcp_allow_write = s.mcp_allow_write;
    m.debug_level = s.debug_level;
    m.aec_mode_override = s.aec_mode_override.value_or(records::AecModeOverride::auto_);
    return m;
}

// The machine's own settings file, when it exists and reads.
std::expected<MachineSettings, std::string> read_own_file(const fs::path& settings_json, const MachineScope& machine) {
    auto own = syncsafe::read(machine_settings_path(settings_json, machine.name));
    // A file that is missing, cannot be read or does not parse ends in the same kind of error, so
    // both callers treat these cases alike and fall back.
    if (!own) return std::unexpected(own.error().message());
    return parse_machine_settings(*own);
}

}  // namespace

void set_model_catalog(ModelCatalog catalog) {
    std::lock_guard lock(catalog_mutex);
    registered_catalog = std::move(catalog);
}

MachineScope this_machine() {
    std::lock_guard lock(catalog_mutex);
    return {machine::machine_name(), registered_catalog};
}

// The name goes through machine_key_for, so "/p/settings.json" and "my.host" give
// "/p/settings.my_host.json".
fs::path machine_settings_path(const fs::path& settings_json, std::string_view machine_name) {
    return settings_json.parent_path() / ("settings." + machine::machine_key_for(machine_name) + ".json");
}

fs::path machine_settings_path(const fs::path& settings_json) {
    return machine_settings_path(settings_json, machine::machine_name());
}

std::expected<MachineSettings, std::string> parse_machine_settings(std::string_view bytes) {
    return jsonrec::read_bytes<MachineSettings>(bytes);
}

std::expected<std::string, std::string> serialize_machine_settings(const MachineSettings& settings) {
    return jsonrec::write_pretty(settings);
}

// Turns an old model path into a catalog id by taking its file name: "/m/ggml-base.en.bin" becomes
// "ggml-base.en.bin", provided the file exists and the catalog accepts that name. An unset catalog
// is turned down before it can be called.
std::optional<std::string> catalog_model_from_path(const fs::path& path, const ModelCatalog& catalog) {
    std::error_code ec;
    if (!catalog || !fs::is_regular_file(path, ec)) return std::nullopt;
    std::string name = path.filename().string();
    if (!text::valid_utf8(name) || !catalog(name)) return std::nullopt;
    return name;
}

// A value already in the present field wins over the old key. The old key is erased even when its
// value was ignored or unusable, so folding the result again changes nothing.
MachineSettings fold_legacy_asr_keys(MachineSettings settings, const ModelCatalog& catalog) {
    auto& extra = settings.extra;
    if (auto it = extra.find(std::string(LEGACY_MODEL_PATH)); it != extra.end()) {
        if (it->second.is_string() && !settings.asr.active)
            settings.asr.active = catalog_model_from_path(it->second.get_ref<const std::string&>(), catalog);
        extra.erase(it);
    }
    if (auto it = extra.find(std::string(LEGACY_HOP_LADDER)); it != extra.end()) {
        if (!settings.asr.whisper.hop_ladder_ms) settings.asr.whisper.hop_ladder_ms = ladder_from_json(it->second);
        extra.erase(it);
    }
    return settings;
}

MachineSettings fold_legacy_live_captions(MachineSettings settings) {
    auto& extra = settings.extra;
    if (auto it = extra.find(std::string(LEGACY_LIVE_CAPTIONS)); it != extra.end()) {
        // The old key can only switch captions off; any other choice leaves the flag as it was.
        if (captions_choice_is_off(it->second)) settings.show_live_captions = false;
        extra.erase(it);
    }
    return settings;
}

MachineSettings load_machine_settings(const fs::path& settings_json, const MachineScope& machine) {
    MachineSettings found;
    auto parsed = read_own_file(settings_json, machine);
    if (parsed) {
        found = std::move(*parsed);
    } else {
        Settings shared = load_settings(settings_json);
        // An entry kept as stored because it did not read counts as none.
        auto entry = shared.machines.find(machine.name);
        // The end test guards the access to the entry after it. Without a usable entry the record
        // is pieced together from the older members.
        const bool usable = entry != shared.machines.end() && !entry->second.unread;
        found = usable ? entry->second.settings : from_legacy_members(shared, machine);
        // settings.json is written by the settings page; the prefix is only taken from the own file.
        found.extra.erase(std::string(records::MACHINE_PASSPHRASE_PREFIX_KEY));
    }
    // Both folds run whichever source was used, since any of the records may carry old keys in
    // extra.
    return fold_legacy_live_captions(fold_legacy_asr_keys(std::move(found), machine.is_catalog_model));
}

// Looks at the own file alone. A file that does not read, an absent key and a value that is not a
// string all give the default prefix; an empty string stored there is returned as it is.
std::string machine_passphrase_prefix(const fs::path& settings_json, const MachineScope& machine) {
    auto parsed = read_own_file(settings_json, machine);
    if (parsed)
        if (auto it = parsed->extra.find(std::string(records::MACHINE_PASSPHRASE_PREFIX_KEY));
            it != parsed->extra.end() && it->second.is_string())
            return it->second.get<std::string>();
    return std::string(records::DEFAULT_MACHINE_PASSPHRASE_PREFIX);
}

MachineSettings load_machine_settings(const fs::path& settings_json) {
    return load_machine_settings(settings_json, this_machine());
}

syncsafe::Result<void> save_machine_settings(const MachineSettings& settings, const fs::path& settings_json,
                                             const MachineScope& machine) {
    auto bytes = serialize_machine_settings(settings);
    if (!bytes) return std::unexpected(syncsafe::Error::invalid_data(bytes.error()));
    // The own file is written before anything is removed from the shared one. If the second step
    // fails, the new record is already in place, and loading prefers it to the stale entry.
    if (auto r = syncsafe::write_atomic(machine_settings_path(settings_json, machine.name), *bytes); !r) return r;

    Settings shared = load_settings(settings_json);
    bool removed = shared.machines.erase(machine.name) > 0;
    // erase stands to the left of || so that it runs even when removed is already true; the other
    // way round, short-circuiting would leave the entry behind.
    removed = shared.live_captions_by_machine.erase(machine.name) > 0 || removed;
    removed = shared.diarizer_by_machine.erase(machine.name) > 0 || removed;
    // With nothing erased, settings.json is left unwritten, which is the usual case once a machine
    // has been saved before.
    if (!removed) return {};
    return save_settings(shared, settings_json);
}

syncsafe::Result<void> save_machine_settings(const MachineSettings& settings, const fs::path& settings_json) {
    return save_machine_settings(settings, settings_json, this_machine());
}

}  // namespace app_core::settings
