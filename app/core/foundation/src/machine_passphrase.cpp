#include "app_core/machine_passphrase.hpp"

#include <mutex>
#include <utility>

#include "syncsafe/syncsafe.hpp"
#include "text/unicode.hpp"

namespace app_core::migrate_v3 {
namespace {

std::mutex source_mutex;
MachineIdSource current_source;  // empty: the standard files

}  // namespace

const std::vector<std::filesystem::path>& machine_id_files() {
    static const std::vector<std::filesystem::path> files{"/etc/machine-id", "/var/lib/dbus/machine-id"};
    return files;
}

std::string read_first_machine_id(const std::vector<std::filesystem::path>& files) {
    for (const auto& file : files) {
        auto text = syncsafe::read_to_string(file);
        if (!text) continue;
        if (auto id = text::trim_ascii_space(*text); !id.empty()) return std::string(id);
    }
    return {};
}

ScopedMachineIdSource::ScopedMachineIdSource(MachineIdSource source) {
    std::lock_guard lock(source_mutex);
    previous_ = std::exchange(current_source, std::move(source));
}

ScopedMachineIdSource::~ScopedMachineIdSource() {
    std::lock_guard lock(source_mutex);
    current_source = std::move(previous_);
}

std::string read_machine_guid() {
    MachineIdSource source;
    {
        std::lock_guard lock(source_mutex);
        source = current_source;
    }
    const std::string raw = source ? source() : read_first_machine_id(machine_id_files());
    return std::string(text::trim_ascii_space(raw));
}

vault::Secret machine_passphrase(std::string_view prefix) {
    vault::Secret id(read_machine_guid());
    if (id.empty()) return {};
    vault::Secret passphrase(prefix);
    passphrase.append(id.view());
    return passphrase;
}

}  // namespace app_core::migrate_v3
