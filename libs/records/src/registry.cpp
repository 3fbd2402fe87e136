#include "records/registry.hpp"

#include "jsonrec/jsonrec.hpp"
#include "records/calendar_event.hpp"
#include "records/chapters.hpp"
#include "records/chat.hpp"
#include "records/contacts.hpp"
#include "records/ipc_requests.hpp"
#include "records/manifest.hpp"
#include "records/manifest_ref.hpp"
#include "records/manifest_views.hpp"
#include "records/calendar_subscription.hpp"
#include "records/envelope.hpp"
#include "records/history_lines.hpp"
#include "records/import_requests.hpp"
#include "records/integration.hpp"
#include "records/ipc_requests.hpp"
#include "records/migrations.hpp"
#include "records/answers.hpp"
#include "records/ipc_requests.hpp"
#include "records/machine_settings.hpp"
#include "records/prompt.hpp"
#include "records/provider_config.hpp"
#include "records/qa_request.hpp"
#include "records/search_request.hpp"
#include "records/settings.hpp"
#include "records/session_meta_update.hpp"
#include "records/settings_enums.hpp"
#include "records/summary.hpp"
#include "records/tags.hpp"
#include "records/transcript.hpp"
#include "records/voiceprint.hpp"
#include "records/voiceprint_requests.hpp"
#include "records/workflow.hpp"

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
    auto r = jsonrec::read_ipc_text<T>(text);
    if (!r) return std::unexpected(r.error());
    return write_back(*r, compact);
}

template <class T>
std::expected<std::string, std::string> parsed_ipc_round_trip(std::string_view text, bool compact) {
    auto value = jsonrec::parse_ipc_text(text);
    if (!value) return std::unexpected(value.error());
    auto r = jsonrec::read_ipc<T>(*value);
    if (!r) return std::unexpected(r.error());
    return write_back(*r, compact);
}

template <class T>
RecordOps ops() {
    return {&file_round_trip<T>, &ipc_round_trip<T>, &parsed_ipc_round_trip<T>};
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
        {"EnrollFromSpeakerRequest", ops<EnrollFromSpeakerRequest>()},
        {"VoiceprintRenameRequest", ops<VoiceprintRenameRequest>()},
        {"SessionSummary", ops<SessionSummary>()},
        {"SummaryStructured", ops<SummaryStructured>()},
        {"AnalysisResult", ops<AnalysisResult>()},
        {"SessionChapters", ops<SessionChapters>()},
        {"Chapter", ops<Chapter>()},
        {"TagsFile", ops<TagsFile>()},
        {"Tag", ops<Tag>()},
        {"CreateTagRequest", ops<CreateTagRequest>()},
        {"ImportAudioRequest", ops<ImportAudioRequest>()},
        {"CreateNoteRequest", ops<CreateNoteRequest>()},
        {"SearchRequest", ops<SearchRequest>()},
        {"QaAskRequest", ops<QaAskRequest>()},
        {"UpdateTagRequest", ops<UpdateTagRequest>()},
        {"SessionMetaUpdate", ops<SessionMetaUpdate>()},
        {"CalendarEvent", ops<CalendarEvent>()},
        {"CalendarAttendee", ops<CalendarAttendee>()},
        {"CalendarCache", ops<CalendarCache>()},
        {"CallChat", ops<CallChat>()},
        {"ChatMsg", ops<ChatMsg>()},
        {"Contact", ops<Contact>()},
        {"ContactsFile", ops<ContactsFile>()},
        {"SessionManifest", ops<SessionManifest>()},
        {"ChunkManifest", ops<ChunkManifest>()},
        {"RecordingSegment", ops<RecordingSegment>()},
        {"Attendee", ops<Attendee>()},
        {"CalendarLink", ops<CalendarLink>()},
        {"SpeakerLabel", ops<SpeakerLabel>()},
        {"ClusterSide", ops<ClusterSide>()},
        {"ProbeChunk", ops<ProbeChunk>()},
        {"AecMode", ops<AecMode>()},
        {"AttendeeRole", ops<AttendeeRole>()},
        {"Side", ops<Side>()},
        {"C", ops<C>()},
        {"M", ops<listing::M>()},
        {"WebhookM", ops<webhook::M>()},
        {"Att", ops<webhook::Att>()},
        {"Probe", ops<finalize::Probe>()},
        {"RecorderProbe", ops<recorder::Probe>()},
        {"StartCalendarLink", ops<std::optional<CalendarLink>>()},
        {"AttendeeList", ops<std::vector<Attendee>>()},
        {"Workflow", ops<Workflow>()},
        {"WorkflowsFile", ops<WorkflowsFile>()},
        {"WorkflowTrigger", ops<WorkflowTrigger>()},
        {"ConditionNode", ops<ConditionNode>()},
        {"ActionStep", ops<ActionStep>()},
        {"QueuedRun", ops<QueuedRun>()},
        {"QueueFile", ops<QueueFile>()},
        {"WorkflowRunRecord", ops<WorkflowRunRecord>()},
        {"StepRecord", ops<StepRecord>()},
        {"HistoryEntry", ops<HistoryEntry>()},
        {"Integration", ops<Integration>()},
        {"IntegrationKind", ops<IntegrationKind>()},
        {"Voiceprint", ops<Voiceprint>()},
        {"CalendarSubscription", ops<CalendarSubscription>()},
        {"KdfParams", ops<KdfParams>()},
        {"Envelope", ops<Envelope>()},
        {"MigrationsFile", ops<MigrationsFile>()},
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
        {"ManifestRef", ops<ManifestRef>()},
        {"ChunkRef", ops<ChunkRef>()},
    };
    return table;
}

}  // namespace records
