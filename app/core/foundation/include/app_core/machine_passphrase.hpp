#pragma once
// The passphrase of a machine-mode vault: a fixed text (this machine's `machine_passphrase_prefix`
// setting) followed by this computer's machine id, so the vault opens by itself here and nowhere
// else. Built on every call and never stored.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "background/work.hpp"

#include "records/machine_settings.hpp"
#include "vault/secret.hpp"

namespace app_core::migrate_v3 {

// The 17-byte default of the setting that holds the text before the machine id.
using records::DEFAULT_MACHINE_PASSPHRASE_PREFIX;

// Where the machine id comes from: a function answering the id, or the empty text.
using MachineIdSource = std::function<std::string()>;

// The systemd id first, then the D-Bus copy of older systems.
const std::vector<std::filesystem::path>& machine_id_files();
// The first of the files whose content, trimmed of white space, is not empty; else the empty text.
std::string read_first_machine_id(const std::vector<std::filesystem::path>& files);

// Replaces the process's machine-id source for the lifetime of the object (tests, the dev tool). The
// end waits for the work begun meanwhile (background::start) and for reads in progress, which may
// still call the source.
class ScopedMachineIdSource {
public:
    explicit ScopedMachineIdSource(MachineIdSource source);
    ~ScopedMachineIdSource();
    ScopedMachineIdSource(const ScopedMachineIdSource&) = delete;
    ScopedMachineIdSource& operator=(const ScopedMachineIdSource&) = delete;

private:
    background::WaitAtEnd work_;  // first: its mark is taken before the source is installed
    MachineIdSource previous_;
};

// This computer's machine id, trimmed; the empty text when none can be found. Never fails.
std::string read_machine_guid();
// The prefix directly followed by the machine id; empty when there is no id (callers refuse the
// machine-mode action then).
vault::Secret machine_passphrase(std::string_view prefix = DEFAULT_MACHINE_PASSPHRASE_PREFIX);

}  // namespace app_core::migrate_v3
