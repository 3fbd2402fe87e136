// The registry's entries of the settings, the vault envelope and the status answers.
#include "registry_ops.hpp"

#include "records/answers.hpp"
#include "records/envelope.hpp"
#include "records/machine_settings.hpp"
#include "records/migrations.hpp"
#include "records/provider_config.hpp"
#include "records/settings.hpp"
#include "records/settings_enums.hpp"

namespace records::registry_detail {

// This group is added last, so an entry from an earlier group would win over one with the same key
// here, because emplace never replaces. Check the other groups before adding a name. The keys
// equal the type names, which keeps a settings type apart from its answer type: "MachineSettings"
// and "MachineSettingsAnswer" are separate entries with separate codecs, and a change to one
// codec's output doesn't by itself show up under the other.
void add_settings(Table& table) {
    table.emplace("ProviderKind", ops<ProviderKind>());
    table.emplace("AecModeOverride", ops<AecModeOverride>());
    table.emplace("DebugLevel", ops<DebugLevel>());
    table.emplace("KdfParams", ops<KdfParams>());
    table.emplace("Envelope", ops<Envelope>());
    table.emplace("MigrationsFile", ops<MigrationsFile>());
    table.emplace("Settings", ops<Settings>());
    table.emplace("MachineSettings", ops<MachineSettings>());
    table.emplace("AsrSettings", ops<AsrSettings>());
    table.emplace("ParakeetTune", ops<ParakeetTune>());
    table.emplace("WhisperTune", ops<WhisperTune>());
    table.emplace("ProviderConfig", ops<ProviderConfig>());
    table.emplace("MachineSettingsAnswer", ops<MachineSettingsAnswer>());
    table.emplace("DiarizerChoiceAnswer", ops<DiarizerChoiceAnswer>());
    table.emplace("FinalizeOutcome", ops<FinalizeOutcome>());
    table.emplace("McpStatus", ops<McpStatus>());
    table.emplace("RecordingStatus", ops<RecordingStatus>());
    table.emplace("RecorderState", ops<RecorderState>());
}

}  // namespace records::registry_detail
