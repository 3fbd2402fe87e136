/*
 * Builds a passphrase from a prefix and the machine's identifier. The identifier comes from a
 * replaceable source, by default the first of the standard files that holds more than white space.
 * A scoped object swaps that process-wide source and puts the previous one back when it ends, so
 * nested scopes must end in reverse order.
 */
#include "app_core/machine_passphrase.hpp"

#include <utility>

#include "background/hook.hpp"
#include "syncsafe/syncsafe.hpp"
#include "text/unicode.hpp"

namespace app_core::migrate_v3 {
namespace {

// None installed: the standard files. Leaked, as a thread may read it while statics are destroyed.
background::Hook<std::string()>& current_source() {
    static auto* hook = new background::Hook<std::string()>;
    return *hook;
}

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

ScopedMachineIdSource::ScopedMachineIdSource(MachineIdSource source) : previous_(current_source().exchange(std::move(source))) {}

// The wait comes first, so the source is not switched back until it has returned.
ScopedMachineIdSource::~ScopedMachineIdSource() {
    (void)work_.wait();
    current_source().exchange(std::move(previous_));
}

std::string read_machine_guid() {
    const std::string raw = current_source().call_or([] { return read_first_machine_id(machine_id_files()); });
    return std::string(text::trim_ascii_space(raw));
}

vault::Secret machine_passphrase(std::string_view prefix) {
    vault::Secret id(read_machine_guid());
    // Without an identifier the result is empty, not the bare prefix, which would be the same on
    // every machine.
    if (id.empty()) return {};
    vault::Secret passphrase(prefix);
    passphrase.append(id.view());
    return passphrase;
}

}  // namespace app_core::migrate_v3
