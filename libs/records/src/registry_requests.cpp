// The registry's entries of the prompts, tags and command requests.
#include "registry_ops.hpp"

#include "records/import_requests.hpp"
#include "records/ipc_requests.hpp"
#include "records/prompt.hpp"
#include "records/qa_request.hpp"
#include "records/search_request.hpp"
#include "records/session_meta_update.hpp"
#include "records/tags.hpp"
#include "records/voiceprint_requests.hpp"

namespace records::registry_detail {

// Each key is the C++ type name, and callers look entries up by that text, so renaming a type here
// should not change its key by accident. An entry instantiates all three round trips of ops, so
// its type needs a codec that can both read and write, even if the program itself only ever reads
// the request. A type without one fails to compile in this file.
void add_requests(Table& table) {
    table.emplace("Prompt", ops<Prompt>());
    table.emplace("PromptOutput", ops<PromptOutput>());
    table.emplace("FinalizeRequest", ops<FinalizeRequest>());
    table.emplace("PayloadSelection", ops<PayloadSelection>());
    table.emplace("WebhookAuthInput", ops<WebhookAuthInput>());
    table.emplace("DiarizeTrack", ops<DiarizeTrack>());
    table.emplace("EnrollFromSpeakerRequest", ops<EnrollFromSpeakerRequest>());
    table.emplace("VoiceprintRenameRequest", ops<VoiceprintRenameRequest>());
    table.emplace("TagsFile", ops<TagsFile>());
    table.emplace("Tag", ops<Tag>());
    table.emplace("CreateTagRequest", ops<CreateTagRequest>());
    table.emplace("ImportAudioRequest", ops<ImportAudioRequest>());
    table.emplace("CreateNoteRequest", ops<CreateNoteRequest>());
    table.emplace("SearchRequest", ops<SearchRequest>());
    table.emplace("QaAskRequest", ops<QaAskRequest>());
    table.emplace("UpdateTagRequest", ops<UpdateTagRequest>());
    table.emplace("SessionMetaUpdate", ops<SessionMetaUpdate>());
}

}  // namespace records::registry_detail
