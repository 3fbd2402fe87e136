/*
 * Measures the audio in a profile's session folders and deletes the WAV chunks of sessions that
 * can do without them. stats and delete_all_recordings both start from session_dirs and share
 * is_deletable, so the size offered for deletion and the deletion itself follow one rule. That
 * rule asks for a finalized manifest, a non-empty archive, no live heartbeat and no finalize run
 * in progress. Deleting empties the chunks folder and leaves the archive and the rest of the
 * session in place.
 */
#include "app_core/commands/library/storage.hpp"

#include <nlohmann/json.hpp>


#include "session_probe.hpp"
#include "recording/recorder/heartbeat.hpp"
#include "records/manifest_store.hpp"
#include "jsonrec/jsonrec.hpp"
#include "jsonrec/writer.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"
#include "text/utf8.hpp"

namespace app_core::commands::library {
namespace {

// Links are not followed, so a link to a folder is not a real folder. This keeps measuring and
// deleting inside the session. A path that cannot be examined also gives false.
bool is_real_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(p, ec));
}

bool is_real_file(const fs::path& p, std::error_code& ec) { return fs::is_regular_file(fs::symlink_status(p, ec)); }

// Adds up the regular ".wav" files at any depth; the extension must match in exactly that case. A
// file whose size cannot be read is left out, and an error while walking ends the sum with what
// was counted so far.
std::uint64_t chunk_wav_bytes(const fs::path& chunks) {
    std::uint64_t total = 0;
    if (!is_real_dir(chunks)) return 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(chunks, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        if (!fs::is_regular_file(it->symlink_status(entry_ec)) || it->path().extension() != ".wav") continue;
        const auto size = it->file_size(entry_ec);
        if (!entry_ec) total += size;
    }
    return total;
}

// A meeting only survives without its chunks when a finished, non-empty archive exists.
bool has_archive(const fs::path& session) {
    std::error_code ec;
    const fs::path opus = session / "meeting.opus";
    if (!is_real_file(opus, ec)) return false;
    const auto size = fs::file_size(opus, ec);
    // An archive of zero bytes does not count, as the chunks would then be the only audio.
    return !ec && size > 0;
}

bool is_finalized(const fs::path& session) {
    // The whole manifest must parse: an unreadable one keeps its audio.
    auto manifest = records::load_manifest(session);
    // An interrupted session keeps its chunks even if it has a finalized time.
    return manifest && manifest->finalized_at_unix_seconds.has_value() && !manifest->interrupted;
}

// The recorder refreshes its heartbeat every few seconds and removes it at stop; one left behind by a
// process that died goes stale and no longer holds the session's audio back.
bool is_recording(const fs::path& session) {
    auto beat = recording::recorder::read_heartbeat(session / "heartbeat");
    return beat && recording::recorder::heartbeat_is_live(beat->written_at, recording::recorder::system_unix_seconds());
}

// A finalize run reads the chunks until it writes "done" (or stops on "error"); a status that
// cannot be read is taken as a run in progress.
bool is_finalizing(const fs::path& session) {
    const fs::path status = session / "finalize.status.json";
    std::error_code ec;
    // No status file means there is no run to wait for.
    if (!fs::exists(fs::symlink_status(status, ec))) return false;
    auto bytes = syncsafe::read_own_file(status);
    if (!bytes) return true;
    auto view = jsonrec::read_bytes<FinalizeStageView>(*bytes);
    return !view || (view->stage != "done" && view->stage != "error");
}

// Builds the event body, for example done 1, total 3 and the session's folder name as current. A
// folder name that is not valid UTF-8 is sent as an empty string, since JSON text has to be
// Unicode.
std::string progress_payload(std::uint32_t done, std::uint32_t total, const fs::path& session) {
    const std::string name = session.filename().string();  // filename() is a temporary: keep a copy
    jsonrec::Writer w(false);
    w.begin_object();
    w.key("done");
    w.u64(done);
    w.key("total");
    w.u64(total);
    w.key("current");
    w.string(text::valid_utf8(name) ? std::string_view(name) : std::string_view());
    w.end_object();
    return w.take();
}

}  // namespace

std::expected<std::vector<fs::path>, AppError> session_dirs(const fs::path& profile) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(profile / "sessions", ec), end;
    if (ec) {
        // A profile without a sessions folder has no recordings yet, which is an empty list and
        // not an error.
        if (ec == std::errc::no_such_file_or_directory) return out;
        return std::unexpected(AppError::io(ec.message()));
    }
    for (; it != end; it.increment(ec)) {
        if (ec) return std::unexpected(AppError::io(ec.message()));
        std::error_code entry_ec;
        if (fs::is_directory(it->symlink_status(entry_ec))) out.push_back(it->path());
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops without
    // reaching its own check. This one keeps a partial list from passing as complete.
    if (ec) return std::unexpected(AppError::io(ec.message()));
    return out;
}

AudioSizes audio_sizes(const fs::path& session) {
    AudioSizes sizes{chunk_wav_bytes(session / "chunks"), 0};
    std::error_code ec;
    const fs::path opus = session / "meeting.opus";
    if (is_real_file(opus, ec))
        if (auto size = fs::file_size(opus, ec); !ec) sizes.opus_bytes = size;
    return sizes;
}

// All four tests must pass, and the first that fails ends the check.
bool is_deletable(const fs::path& session) {
    return is_finalized(session) && has_archive(session) && !is_recording(session) && !is_finalizing(session);
}

std::expected<RecordingsStats, AppError> stats(const fs::path& profile) {
    auto sessions = session_dirs(profile);
    if (!sessions) return std::unexpected(sessions.error());
    RecordingsStats s;
    for (const auto& session : *sessions) {
        const auto sizes = audio_sizes(session);
        s.wav_bytes += sizes.wav_bytes;
        s.opus_bytes += sizes.opus_bytes;
        if (is_deletable(session)) {
            // Only the WAV bytes can be freed: a session with 500 MB of chunks and a 20 MB archive
            // adds 500 MB here.
            s.deletable_bytes += sizes.wav_bytes;
            ++s.deletable_session_count;
        }
        ++s.session_count;
    }
    return s;
}

std::expected<DeleteRecordingsOutcome, AppError> delete_all_recordings(const fs::path& profile, events::EventBus& app) {
    auto sessions = session_dirs(profile);
    if (!sessions) return std::unexpected(sessions.error());
    // Filtered up front, so the total sent with the progress events stays fixed during the run.
    std::erase_if(*sessions, [](const fs::path& s) { return !is_deletable(s); });
    const auto total = static_cast<std::uint32_t>(sessions->size());

    DeleteRecordingsOutcome outcome;
    std::uint32_t done = 0;
    for (const auto& session : *sessions) {
        // A finalize run may have started on this session since the listing.
        const bool still_deletable = is_deletable(session);
        // Measured before the removal, after which the answer would be 0.
        const auto freed = audio_sizes(session).wav_bytes;
        const fs::path chunks = session / "chunks";
        if (still_deletable && is_real_dir(chunks)) {
            // A failure ends the whole run with an error. Sessions handled before it stay deleted,
            // though their count is not returned.
            if (auto r = syncsafe::remove_dir_all(chunks); !r) return std::unexpected(AppError::io(r.error().message()));
            // The folder is made again, empty, so the session keeps its layout.
            if (auto r = syncsafe::create_dir_all(chunks); !r) return std::unexpected(AppError::io(r.error().message()));
        }
        (void)app.emit(DELETE_PROGRESS_EVENT, progress_payload(++done, total, session));
        // The event above goes out for a skipped session too, so the done count still reaches the
        // total.
        if (!still_deletable) continue;
        outcome.freed_bytes += freed;
        ++outcome.deleted_sessions;
    }
    return outcome;
}

std::string to_json(const RecordingsStats& s) { return jsonrec::write_compact(s).value(); }

std::string to_json(const DeleteRecordingsOutcome& o) { return jsonrec::write_compact(o).value(); }

}  // namespace app_core::commands::library
