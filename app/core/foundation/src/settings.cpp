/*
 * Loads and saves the settings file across builds with different schema versions. Loading falls
 * back to defaults whenever the file cannot be used: a corrupt one is moved aside, while one with
 * a newer schema stays in place. Saving therefore has to check what is on disk first, and copies a
 * newer file to a backup before replacing it.
 */
#include "app_core/settings.hpp"

#include "jsonrec/jsonrec.hpp"
#include "logging/log.hpp"
#include "syncsafe/syncsafe.hpp"
#include "text/utf8.hpp"

namespace app_core::settings {
namespace {

// Only the schema of a stored file, whatever else it holds.
struct SchemaProbe {
    std::uint64_t schema_version = SETTINGS_SCHEMA_VERSION;
};

}  // namespace
}  // namespace app_core::settings

template <>
struct jsonrec::Record<app_core::settings::SchemaProbe> {
    using T = app_core::settings::SchemaProbe;
    static constexpr std::string_view name = "struct Settings";
    static constexpr auto fields = std::make_tuple(
        field("schema_version", &T::schema_version).with_default(+[] { return std::uint64_t{records::SETTINGS_SCHEMA_VERSION}; }));
};

namespace app_core::settings {
namespace {

std::string backup_base_name(const fs::path& path) {
    std::string name = path.filename().string();
    if (name.empty() || !text::valid_utf8(name)) return "settings.json";
    return name;
}

// A newer build's file is about to be replaced: keep its bytes so that going back to that build
// finds its settings again.
syncsafe::Result<void> keep_newer_schema_file(const fs::path& path) {
    // A file that cannot be read leaves nothing to copy, which is the normal case on a first save.
    auto existing = syncsafe::read(path);
    if (!existing) return {};
    auto probe = jsonrec::read_bytes<SchemaProbe>(*existing);
    if (!probe || probe->schema_version <= SETTINGS_SCHEMA_VERSION) return {};
    const fs::path backup = newer_schema_backup_path(path, probe->schema_version);
    // If the copy fails, the error goes back to save_settings, which then stops before it
    // overwrites the only copy of the newer file.
    if (auto r = syncsafe::write_atomic(backup, *existing); !r) {
        logging::warn(LOG_TARGET, "could not keep newer settings.json (schema_version {}) as {}: {}; not saving",
                      probe->schema_version, backup.filename().string(), r.error().message());
        return r;
    }
    logging::warn(LOG_TARGET, "settings.json schema_version {} is newer than this build's {}; kept a copy as {} before saving",
                  probe->schema_version, SETTINGS_SCHEMA_VERSION, backup.filename().string());
    return {};
}

}  // namespace

fs::path corrupt_backup_path(const fs::path& path) { return path.parent_path() / (backup_base_name(path) + ".corrupt"); }

// Version 9 of settings.json becomes settings.json.schema-9.bak in the same directory. Another
// save over the same version reuses that name.
fs::path newer_schema_backup_path(const fs::path& path, std::uint64_t version) {
    return path.parent_path() / (backup_base_name(path) + ".schema-" + std::to_string(version) + ".bak");
}

std::expected<Settings, std::string> deserialize_settings(std::string_view bytes) {
    return jsonrec::read_bytes<Settings>(bytes);
}

Settings load_settings(const fs::path& path) {
    auto bytes = syncsafe::read(path);
    if (!bytes) return Settings{};
    auto parsed = deserialize_settings(*bytes);
    if (!parsed) {
        logging::warn(LOG_TARGET, "settings.json is unreadable ({}); using defaults (old file kept as settings.json.corrupt)",
                      parsed.error());
        // Moving the file away keeps the next save from overwriting it. A failed move is only
        // logged, and the caller gets defaults either way.
        if (auto moved = syncsafe::rename(path, corrupt_backup_path(path)); !moved)
            logging::warn(LOG_TARGET, "could not back up unreadable settings.json: {}", moved.error().message());
        return Settings{};
    }
    if (parsed->schema_version > SETTINGS_SCHEMA_VERSION) {
        logging::warn(LOG_TARGET, "settings.json schema_version {} is newer than this build's {}; using defaults without touching the file",
                      parsed->schema_version, SETTINGS_SCHEMA_VERSION);
        return Settings{};
    }
    if (parsed->schema_version < SETTINGS_SCHEMA_VERSION) {
        logging::info(LOG_TARGET, "settings.json schema_version {} -> {}: reconciled (new properties defaulted, {} unrecognised kept)",
                      parsed->schema_version, SETTINGS_SCHEMA_VERSION, parsed->extra.size());
        // The version is raised in memory only; the file on disk keeps the old number until the
        // next save.
        parsed->schema_version = SETTINGS_SCHEMA_VERSION;
    }
    return std::move(*parsed);
}

// The order matters: serialising first means a failure there touches nothing on disk, and the
// backup must exist before write_atomic replaces the file.
syncsafe::Result<void> save_settings(const Settings& settings, const fs::path& path) {
    auto bytes = jsonrec::write_pretty(settings);
    if (!bytes) return std::unexpected(syncsafe::Error::invalid_data(bytes.error()));
    if (auto kept = keep_newer_schema_file(path); !kept) return kept;
    return syncsafe::write_atomic(path, *bytes);
}

}  // namespace app_core::settings
