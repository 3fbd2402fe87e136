#pragma once
// Meetings that enter the library without being recorded: a meeting given as Markdown (the MCP
// import tool's), an audio file the user picked, and a session that holds only notes. Each makes a
// new folder of its own under sessions/ and writes straight into it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app_core/commands/pipeline/services.hpp"
#include "app_core/error.hpp"
#include "app_core/events.hpp"
#include "app_core/state.hpp"
#include "jsonrec/codec.hpp"
#include "records/import_requests.hpp"

namespace app_core::commands::import {

// What the MCP import tool hands over; it is never stored.
struct ImportSessionRequest {
    std::optional<std::string> title{};
    std::optional<std::int64_t> occurred_at{};  // Unix seconds; the session's created time when given
    std::optional<std::string> transcript_md{};
    std::optional<std::string> summary_md{};
    std::optional<std::string> notes_md{};
    std::vector<std::string> tag_ids{};
};

// Ids come from the second the operation starts (AppState's services clock): "tamsu-import-<s>" and
// "tamsu-note-<s>". A folder of that name is never reused: the next free of "<id>-2" … "<id>-99" is
// taken instead, and the answer carries the id used. Io "mkdir session: <error>" when none can be made.

// A finished session from Markdown: manifest.json and, for each text not blank once trimmed,
// transcript.md, notes.md, summary.json with summary.md (the trimmed texts). Config
// "import_session: need at least one of transcript_md / summary_md / notes_md" when all are blank,
// with nothing created.
std::expected<std::string, error::AppError> import_session(const state::AppState& app, const ImportSessionRequest& request);

// An unfinalized session whose one chunk holds the file's audio as chunks/0001/system.wav (16 kHz
// mono), decoded as it streams. A file that cannot be opened or decoded is Config "import audio:
// <reason>" and leaves no folder behind; a WAV file that cannot be written is Io "write wav: …".
std::expected<records::ImportAudioAnswer, error::AppError> import_audio_meeting(const state::AppState& app,
                                                                               const records::ImportAudioRequest& request);

// A finished session of notes alone: manifest.json and notes.md (also when the notes are empty).
std::expected<std::string, error::AppError> create_note_session(const state::AppState& app, const records::CreateNoteRequest& request);

// The audio import command: the import on a blocking task (Config "import task failed: …"), then
// "library:changed" "added", then the new session's snapshot handed over with the trigger "imported".
// A failed import sends nothing and hands nothing over.
std::expected<records::ImportAudioAnswer, error::AppError> import_audio_command(state::AppState& app, events::EventBus& bus,
                                                                               const pipeline::Services& services,
                                                                               const records::ImportAudioRequest& request);

}  // namespace app_core::commands::import

// The import tool's arguments, as an object or positionally. The title has no default in the array
// form, so an empty array is refused while elements left off at the end count as absent.
template <>
struct jsonrec::Record<app_core::commands::import::ImportSessionRequest> {
    using T = app_core::commands::import::ImportSessionRequest;
    static constexpr std::string_view name = "struct ImportSessionRequest";
    static constexpr auto fields = std::make_tuple(
        field("title", &T::title), field("occurred_at", &T::occurred_at).with_default(),
        field("transcript_md", &T::transcript_md).with_default(), field("summary_md", &T::summary_md).with_default(),
        field("notes_md", &T::notes_md).with_default(), field("tag_ids", &T::tag_ids).with_default());
};
