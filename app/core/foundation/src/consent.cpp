/*
 * Stores the user's acceptances and the profile's location as separate JSON records in the config
 * folder, and compares the accepted versions with the current ones. A write replaces the whole
 * record atomically, and each check reads its file again. The status checks turn every failure
 * into "not accepted", while the writes and read_bootstrap hand the error to the caller.
 */
#include "app_core/consent.hpp"

#include <sys/stat.h>

#include "app_core/machine.hpp"
#include "app_core/paths.hpp"
#include "jsonrec/jsonrec.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::consent {
namespace {

syncsafe::Result<fs::path> config_file(const char* name) {
    auto dir = paths::config_dir();
    if (!dir) return std::unexpected(dir.error());
    return *dir / name;
}

template <class T>
syncsafe::Result<T> read_record(const fs::path& path) {
    auto bytes = syncsafe::read(path);
    if (!bytes) return std::unexpected(bytes.error());
    auto record = jsonrec::read_bytes<T>(*bytes);
    // Bytes that were read but don't parse as T become an invalid-data error, so callers handle
    // one error type for both causes.
    if (!record) return std::unexpected(syncsafe::Error::invalid_data(record.error()));
    return *record;
}

template <class T>
syncsafe::Result<void> write_record(const char* name, const T& record) {
    auto path = config_file(name);
    if (!path) return std::unexpected(path.error());
    auto text = jsonrec::write_pretty(record);
    if (!text) return std::unexpected(syncsafe::Error::invalid_data(text.error()));
    return syncsafe::write_atomic(*path, *text);
}

// The predicate runs only on a record that was found and parsed; a missing config folder, file or
// valid record gives false.
template <class T, class Accepted>
bool status_of(const char* name, Accepted accepted) {
    auto path = config_file(name);
    if (!path) return false;
    auto record = read_record<T>(*path);
    return record && accepted(*record);
}

}  // namespace

bool eula_status() {
    return status_of<Eula>("eula.json", [](const Eula& e) {
        // Both versions must be current: raising either constant makes an older acceptance count
        // as none. A record with a higher version than this build's still passes.
        return e.tos_version >= CURRENT_TOS_VERSION && e.privacy_version >= CURRENT_PRIVACY_VERSION;
    });
}

syncsafe::Result<void> accept_eula() {
    return write_record("eula.json", Eula{CURRENT_TOS_VERSION, CURRENT_PRIVACY_VERSION, machine::unix_now()});
}

bool consent_status() {
    return status_of<Consent>("consent.json", [](const Consent& c) { return c.version >= CURRENT_CONSENT_VERSION; });
}

syncsafe::Result<void> accept_consent() {
    return write_record("consent.json", Consent{CURRENT_CONSENT_VERSION, machine::unix_now()});
}

syncsafe::Result<std::optional<Bootstrap>> read_bootstrap() {
    auto path = config_file("bootstrap.json");
    if (!path) return std::unexpected(path.error());
    struct stat st{};
    // A failed stat answers nullopt, a successful result without a record. Once the file is found,
    // failing to read or parse it is an error, so the two cases stay apart.
    if (::stat(path->c_str(), &st) != 0) return std::nullopt;
    auto record = read_record<Bootstrap>(*path);
    if (!record) return std::unexpected(record.error());
    return std::optional<Bootstrap>(std::move(*record));
}

syncsafe::Result<void> write_bootstrap(const fs::path& profile_dir) {
    return write_record("bootstrap.json", Bootstrap{BOOTSTRAP_SCHEMA_VERSION, jsonrec::Path(profile_dir.string())});
}

}  // namespace app_core::consent
