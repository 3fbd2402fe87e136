// The audio import: the file is decoded as it streams, straight into the new session's one chunk.
#include <fmt/format.h>

#include <algorithm>

#include "app_core/commands/common/blocking_task.hpp"
#include "app_core/commands/import/import.hpp"
#include "app_core/sessions/session_tags.hpp"
#include "app_core/sessions/session_manifest.hpp"
#include "app_core/library_events.hpp"
#include "app_core/paths.hpp"
#include "app_core/wiring.hpp"
#include "logging/log.hpp"
#include "new_session.hpp"
#include "recording/import/import.hpp"
#include "records/unicode_text.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::commands::import {

namespace fs = std::filesystem;
using error::AppError;
using recording::import::ImportDecodeError;

namespace {

constexpr std::string_view LOG_TARGET = "app_core::commands::import";

// Describes the single chunk of an imported recording, dated from the moment of the import.
records::ChunkManifest imported_chunk(std::int64_t now, float duration_secs) {
    // At least one second, whole seconds: a chunk's length is counted in seconds.
    const auto seconds = static_cast<std::uint64_t>(std::max(duration_secs, 1.0f));
    records::ChunkManifest c;
    c.index = 1;
    c.started_at_unix_seconds = now;
    // The end follows from the whole seconds, so it agrees with the duration: 12.9 seconds count
    // as 12, and 0.3 as 1.
    c.ended_at_unix_seconds = now + static_cast<std::int64_t>(seconds);
    c.duration_seconds = seconds;
    // Relative to the session folder. The directory must match the one import_audio_meeting
    // creates, and the decoder's output goes to the system path.
    c.mic_wav_relative = jsonrec::Path("chunks/0001/mic.wav");
    c.system_wav_relative = jsonrec::Path("chunks/0001/system.wav");
    c.mic_voice_processed = false;
    return c;
}

}  // namespace

// Everything is built in the staged folder, so any early return after stage_session lets the
// StagedSession destructor remove both the folder and the reserved id.
std::expected<records::ImportAudioAnswer, AppError> import_audio_meeting(const state::AppState& app, const records::ImportAudioRequest& request) {
    // Read once and used for the id, the creation time and the chunk's times, so that they agree.
    const std::int64_t now = import_clock(app);
    const fs::path& profile = app.profile_dir();
    // The counts follow the new session once it is in place; a crash between leaves the mark.
    sessions::TagUseChange change(profile, !request.tag_ids.empty());
    auto staged = stage_session(profile, "tamsu-import-", now);
    if (!staged) return std::unexpected(staged.error());
    const std::string id = staged->id();
    const fs::path folder = staged->dir();
    // Has to exist before the decoder writes system.wav into it.
    const fs::path chunk = folder / "chunks" / "0001";
    if (auto made = syncsafe::create_dir_all(chunk); !made) return std::unexpected(AppError::io("mkdir chunk: " + made.error().message()));

    // A file that is no audio creates nothing: the staged folder goes with its reservation.
    auto decoded = recording::import::decode_audio_to_wav(request.audio_path, chunk / "system.wav");
    if (!decoded) {
        // An error of kind Output is answered as Io; every other kind is put down to the chosen
        // file and answered as Config.
        if (decoded.error().kind == ImportDecodeError::Kind::Output) return std::unexpected(AppError::io(decoded.error().message()));
        return std::unexpected(AppError::config("import audio: " + decoded.error().message()));
    }

    // Decides both the manifest entry and the file, so blank notes leave neither and the two
    // cannot disagree.
    const bool has_notes = !records::unicode::is_blank(request.notes_md);
    auto manifest = new_manifest(id, now, request.title, request.tag_ids);
    manifest.chunks.push_back(imported_chunk(now, decoded->duration_secs));
    if (has_notes) manifest.notes_md_relative = jsonrec::Path("notes.md");
    // A count of 0 is treated like no count at all.
    if (request.expected_speakers && *request.expected_speakers != 0) manifest.expected_speakers = request.expected_speakers;
    if (auto w = write_manifest_into(folder, manifest); !w) return std::unexpected(w.error());
    if (has_notes)
        if (auto w = syncsafe::write(folder / "notes.md", request.notes_md); !w)
            return std::unexpected(AppError::io("write notes.md: " + w.error().message()));
    // Comes after the last file is written, because the rename moves the folder away and its old
    // path is gone afterwards.
    if (auto c = staged->commit(); !c) return std::unexpected(c.error());
    count_tags_of(change, id);
    // The quality verdict does not stop the import; it is passed on for the caller to show.
    return records::ImportAudioAnswer{id, decoded->verdict.quality_ok, decoded->verdict.quality_note, decoded->duration_secs};
}

std::expected<records::ImportAudioAnswer, AppError> import_audio_command(state::AppState& app, events::EventBus& bus,
                                                                        const pipeline::Services& services,
                                                                        const records::ImportAudioRequest& request) {
    // Two results are nested here: the outer one tells whether the task itself ran, the inner one
    // is the import's own answer. They are checked in that order.
    auto imported = run_blocking_task("tamsu-import", [&] { return import_audio_meeting(app, request); });
    if (!imported) return std::unexpected(AppError::config(fmt::format("import task failed: {}", imported.error().text)));
    if (!*imported) return std::unexpected((*imported).error());
    // Refers into the answer, so it may be used only until the answer is moved out in the return.
    const std::string& id = (*imported)->session_id;
    library_events::emit_library_changed(bus, library_events::LibraryChangeKind::Added, id);
    // The session is already in place, so without a snapshot only the workflow hand-off is left
    // out and the import still succeeds.
    if (auto snapshot = services.session_snapshot(app, id)) wiring::hand_off(app, records::WorkflowTrigger::imported, *snapshot);
    return std::move(**imported);
}

}  // namespace app_core::commands::import
