#include "records/registry.hpp"

#include "jsonrec/jsonrec.hpp"
#include "records/calendar_event.hpp"
#include "records/chapters.hpp"
#include "records/chat.hpp"
#include "records/contacts.hpp"
#include "records/ipc_requests.hpp"
#include "records/prompt.hpp"
#include "records/settings_enums.hpp"
#include "records/summary.hpp"
#include "records/tags.hpp"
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
        {"SessionSummary", ops<SessionSummary>()},
        {"SummaryStructured", ops<SummaryStructured>()},
        {"AnalysisResult", ops<AnalysisResult>()},
        {"SessionChapters", ops<SessionChapters>()},
        {"Chapter", ops<Chapter>()},
        {"TagsFile", ops<TagsFile>()},
        {"Tag", ops<Tag>()},
        {"CalendarEvent", ops<CalendarEvent>()},
        {"CalendarAttendee", ops<CalendarAttendee>()},
        {"CalendarCache", ops<CalendarCache>()},
        {"CallChat", ops<CallChat>()},
        {"ChatMsg", ops<ChatMsg>()},
        {"Contact", ops<Contact>()},
        {"ContactsFile", ops<ContactsFile>()},
    };
    return table;
}

}  // namespace records
