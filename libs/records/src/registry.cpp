#include "records/registry.hpp"

#include "jsonrec/jsonrec.hpp"
#include "records/answers.hpp"
#include "records/ipc_requests.hpp"
#include "records/machine_settings.hpp"
#include "records/prompt.hpp"
#include "records/provider_config.hpp"
#include "records/settings.hpp"
#include "records/settings_enums.hpp"
#include "records/transcript.hpp"

namespace records {
namespace {

template <class T>
std::expected<std::string, std::string> write_back(const T& v, bool compact) {
    return compact ? jsonrec::write_compact(v) : jsonrec::write_pretty(v);
}

template <class T>
std::expected<std::string, std::string> file_round_trip(std::string_view bytes, bool compact) {
    auto r = jsonrec::read_bytes<T>(bytes);
    if (!r) return std::unexpected(r.error());
    return write_back(*r, compact);
}

template <class T>
std::expected<std::string, std::string> ipc_round_trip(std::string_view text, bool compact) {
    auto value = jsonrec::parse_ipc_text(text);
    if (!value) return std::unexpected(value.error());
    auto r = jsonrec::read_ipc<T>(*value);
    if (!r) return std::unexpected(r.error());
    return write_back(*r, compact);
}

template <class T>
RecordOps ops() {
    return {&file_round_trip<T>, &ipc_round_trip<T>};
}

}  // namespace

const std::map<std::string, RecordOps, std::less<>>& record_registry() {
    static const std::map<std::string, RecordOps, std::less<>> table{
        {"SessionTranscript", ops<SessionTranscript>()},
        {"ChunkTranscript", ops<ChunkTranscript>()},
        {"TrackTranscript", ops<TrackTranscript>()},
        {"Segment", ops<Segment>()},
        {"TrackKind", ops<TrackKind>()},
        {"Prompt", ops<Prompt>()},
        {"PromptOutput", ops<PromptOutput>()},
        {"ProviderKind", ops<ProviderKind>()},
        {"AecModeOverride", ops<AecModeOverride>()},
        {"DebugLevel", ops<DebugLevel>()},
        {"FinalizeRequest", ops<FinalizeRequest>()},
        {"PayloadSelection", ops<PayloadSelection>()},
        {"WebhookAuthInput", ops<WebhookAuthInput>()},
        {"DiarizeTrack", ops<DiarizeTrack>()},
        {"Settings", ops<Settings>()},
        {"MachineSettings", ops<MachineSettings>()},
        {"AsrSettings", ops<AsrSettings>()},
        {"ParakeetTune", ops<ParakeetTune>()},
        {"WhisperTune", ops<WhisperTune>()},
        {"ProviderConfig", ops<ProviderConfig>()},
        {"MachineSettingsAnswer", ops<MachineSettingsAnswer>()},
        {"DiarizerChoiceAnswer", ops<DiarizerChoiceAnswer>()},
        {"FinalizeOutcome", ops<FinalizeOutcome>()},
        {"McpStatus", ops<McpStatus>()},
        {"RecordingStatus", ops<RecordingStatus>()},
        {"RecorderState", ops<RecorderState>()},
        {"IntegrationView", ops<IntegrationView>()},
        {"WebhookAuthKind", ops<WebhookAuthKind>()},
        {"LiveChatReply", ops<LiveChatReply>()},
        {"ChapterExtraction", ops<ChapterExtraction>()},
    };
    return table;
}

}  // namespace records
