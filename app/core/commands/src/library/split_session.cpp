/*
 * Splits a recorded session in two at a moment given in milliseconds: the audio, transcripts and
 * chunk records after the cut become a new session folder beside the source. split_session_command
 * turns away a session that is being recorded, runs split_session_at, and on success repairs and
 * announces both ids. split_session_at gets its plan from prepare_cut, reserves a folder, builds
 * the new session there and stages the source's replacements. Both halves meet in the CutRun
 * journal, which must list every replacement, removal and chunk folder, and the outcome, before
 * commit is called.
 */
#include "app_core/commands/library/split_session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "app_core/commands/library/delete_session.hpp"
#include "app_core/paths.hpp"
#include "cut_access.hpp"
#include "jsonrec/jsonrec.hpp"
#include "logging/log.hpp"
#include "numeric/saturating.hpp"
#include "records/transcript.hpp"
#include "records/uuid.hpp"
#include "syncsafe/confine.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"
#include "wav/wav_io.hpp"

namespace app_core::commands::library {

namespace fs = std::filesystem;
using error::AppError;

namespace {

// The highest number a candidate id can end in, which also makes 99 the number of ids tried: the
// plain base, then "-2" to "-99".
constexpr int kLastSuffix = 99;

// The sum is made in 128 bits, where it cannot overflow, and then clamped to the signed 64-bit
// range. A corrupt start or a huge duration therefore ends at the limit instead of wrapping to a
// date in the past.
std::int64_t add_seconds(std::int64_t start, std::uint64_t seconds) {
    return numeric::saturate_cast<std::int64_t>(static_cast<__int128>(start) + seconds);
}

// The cut chunk as it starts the new session: from the cut to its end.
records::ChunkManifest tail_piece(records::ChunkManifest chunk, std::int64_t new_start, std::uint64_t duration, std::uint64_t at,
                                  std::uint32_t rate) {
    // Index and file paths stay as they were, because the tail keeps its relative place in the new
    // folder. Only times and sample counts move.
    chunk.started_at_unix_seconds = new_start;
    chunk.duration_seconds = duration;
    chunk.ended_at_unix_seconds = add_seconds(new_start, duration);
    // Turns the cut's sample position into nanoseconds, multiplying before dividing to keep the
    // fraction: sample 72000 at rate 48000 gives 1,500,000,000. In 64 bits the product would
    // overflow after about 18 billion samples. RATE must not be zero.
    const unsigned __int128 shift_ns = static_cast<unsigned __int128>(at) * 1'000'000'000u / rate;
    if (chunk.mic_host_ns) chunk.mic_host_ns = numeric::saturate_cast<std::uint64_t>(*chunk.mic_host_ns + shift_ns);
    if (chunk.system_host_ns) chunk.system_host_ns = numeric::saturate_cast<std::uint64_t>(*chunk.system_host_ns + shift_ns);
    // The counts are unsigned, so a track that ends before the cut must give 0 rather than wrap.
    // With the cut at sample 72000, 100000 samples leave 28000 and 50000 leave 0.
    if (chunk.mic_samples) chunk.mic_samples = *chunk.mic_samples > at ? *chunk.mic_samples - at : 0;
    if (chunk.system_samples) chunk.system_samples = *chunk.system_samples > at ? *chunk.system_samples - at : 0;
    return chunk;
}

// Starts from a copy of the source's manifest and replaces what differs, so a field not assigned
// here is inherited. CHUNKS must be in time order and not empty, as its first and last entries
// give the segment's bounds.
records::SessionManifest new_manifest(records::SessionManifest m, const std::string& id, std::int64_t start,
                                      std::vector<records::ChunkManifest> chunks, std::string meeting_id) {
    const auto& last = chunks.back();
    // A last chunk without a recorded end counts as ending where it started.
    const std::int64_t end = last.ended_at_unix_seconds.value_or(last.started_at_unix_seconds);
    // Must come before CHUNKS is moved below, since it still reads the first and last chunk.
    m.recording_segments = {records::RecordingSegment{start, end, chunks.front().index, last.index}};
    m.session_id = id;
    m.created_at_unix_seconds = start;
    m.chunks = std::move(chunks);
    m.finalized_at_unix_seconds = end;
    m.title = "Split recording";
    m.meeting_id = std::move(meeting_id);
    // From here on, what was attached to the source session is dropped: its tags, notes,
    // attendees, calendar entry and sent integrations stay with the source alone.
    m.tag_ids.clear();
    m.notes_md_relative.reset();
    m.attendees.clear();
    m.calendar.reset();
    m.sent_integration_ids.clear();
    return m;
}

// The source's transcripts, with the new id and only the new session's chunks; an unreadable one is passed over.
CutResult<> carry_transcripts(const fs::path& source, const fs::path& target, const std::string& id,
                              const std::vector<records::ChunkManifest>& chunks, std::optional<std::uint64_t> tail_offset_ms) {
    std::set<std::uint32_t> indices;
    for (const auto& c : chunks) indices.insert(c.index);
    for (const char* name : {"transcript.json", "transcript.dedup.json"}) {
        auto bytes = syncsafe::read_own_file(source / name);
        if (!bytes) continue;
        auto transcript = records::SessionTranscript::deserialize(*bytes);
        if (!transcript) continue;
        transcript->session_id = id;
        std::erase_if(transcript->chunks, [&](const records::ChunkTranscript& c) { return !indices.contains(c.chunk_index); });
        // The offset is set only when the cut fell inside a chunk. The first chunk of the new
        // session is then the cut one, and its transcript still covers both sides.
        if (tail_offset_ms) clip_cut_chunk_segments(*transcript, chunks.front().index, *tail_offset_ms, false);
        if (auto w = write_session_record(target / name, *transcript); !w) return w;
    }
    return {};
}

// Gives the path in the new session for one tail file and makes its folder first, so the writer
// can open it at once. RELATIVE must be a path that confined_relative accepts, as its result is
// used directly.
CutResult<fs::path> place_tail(const fs::path& target_dir, const std::string& relative) {
    const fs::path path = target_dir / *syncsafe::confined_relative(relative);
    const fs::path folder = path.parent_path();
    if (auto made = syncsafe::create_dir_all(folder); !made)
        return std::unexpected(AppError::io(fmt::format("create {}: {}", folder.string(), made.error().message())));
    return path;
}

// Reserves the new session's folder under the first free id from BASE on ("-2", "-3", ... after it),
// naming each candidate in the journal before its folder is made, so a recovery knows the folder.
CutResult<std::string> reserve_new_folder(const fs::path& sessions, const std::string& base, CutRun& run) {
    for (int n = 1; n <= kLastSuffix; ++n) {
        // For the base "tamsu-1700000000" the candidates are that name, then "tamsu-1700000000-2",
        // and so on.
        std::string id = n == 1 ? base : fmt::format("{}-{}", base, n);
        const fs::path target = sessions / id;
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link also counts as a taken name.
        if (fs::exists(fs::symlink_status(target, ec))) continue;
        run.journal().new_session_id = id;
        if (auto w = run.begin(); !w) return std::unexpected(w.error());
        auto made = syncsafe::create_dir(target);
        // Something else made the folder between the check above and this call. The next round
        // puts a new candidate in the journal in place of this one.
        if (!made && made.error().is(std::errc::file_exists)) continue;
        if (!made) return std::unexpected(AppError::io(fmt::format("create {}: {}", target.string(), made.error().message())));
        return id;
    }
    return std::unexpected(AppError::config(fmt::format("session {} already exists", base)));
}

}  // namespace

std::string to_json(const SplitOutcome& o) { return jsonrec::write_compact(o).value(); }

// The tracks of a chunk can differ in length, so the longest one decides. Each is rounded down to
// whole seconds: at rate 48000, tails of 71999 and 120000 samples give 1 and 2, so the result is
// 2. Without tails it is 0.
std::uint64_t tail_duration_seconds(const CutTails& tails, std::uint32_t rate) {
    std::uint64_t longest = 0;
    for (const auto& [path, samples] : tails) longest = std::max(longest, samples / rate);
    return longest;
}

CutResult<SplitOutcome> split_session_at(state::AppState& app, std::string_view session_id, std::uint64_t cut_ms) {
    auto prepared = prepare_cut(app, session_id, cut_ms, "split");
    if (!prepared) return std::unexpected(prepared.error());
    const fs::path& source = prepared->dir;
    records::SessionManifest& manifest = prepared->manifest;
    const CutPlan* plan = &prepared->plan;
    const std::uint32_t rate = prepared->rate;
    // The last kept chunk is the one the cut touches. It is copied whole here, because the tail's
    // times and samples are worked out from the untrimmed record.
    const records::ChunkManifest cut = plan->keep.back();
    const bool inside = plan->inside;

    // A cut on a chunk boundary with no later chunk would give an empty new session, and
    // new_manifest needs at least one chunk.
    if (!inside && plan->far.empty()) return std::unexpected(AppError::config(std::string(NOTHING_AFTER_CUT)));
    // Inside a chunk the start is the chunk's own plus the offset in whole seconds: start 1000
    // with offset 90500 ms gives 1090. On a boundary it is the start of the first later chunk.
    const std::int64_t new_start = inside ? add_seconds(cut.started_at_unix_seconds, plan->offset_ms / 1000)
                                          : plan->far.front().started_at_unix_seconds;
    // Drawn before the folder is reserved, so a failure here leaves no new folder behind.
    auto meeting_id = records::draw_uuid_v4();
    if (!meeting_id) return std::unexpected(AppError::config(fmt::format("uuid: {}", meeting_id.error())));

    // Nothing of the source changes before the commit: the new session is built in its own reserved
    // folder (unlisted while its manifest is pending), the source's replacements under .cut/.
    CutRun run(source, "split", cut_ms);
    auto new_id = reserve_new_folder(source.parent_path(), fmt::format("tamsu-{}", new_start), run);
    if (!new_id) return std::unexpected(new_id.error());
    const fs::path target = source.parent_path() / *new_id;
    const fs::path staging = source / CUT_STAGING;
    auto io_fail = [](const fs::path& p, const syncsafe::Error& e) { return std::unexpected(AppError::io(fmt::format("create {}: {}", p.string(), e.message()))); };
    if (auto w = syncsafe::write_atomic(target / SPLIT_SOURCE_MARK, source.filename().string()); !w) return io_fail(target, w.error());
    if (auto made = syncsafe::create_dir(target / "chunks"); !made) return io_fail(target, made.error());

    std::vector<records::ChunkManifest> chunks;
    // A second list, because its last entry is trimmed below while the plan's own list is still
    // needed whole for the folder check near the end.
    std::vector<records::ChunkManifest> keep = plan->keep;
    if (inside) {
        // cut_wav asks this sink where each tail goes, which puts the tails in the new session,
        // while the shortened heads go to the staging folder.
        TailSink sink{[&](const std::string& relative) { return place_tail(target, relative); }, {}};
        auto tails = cut_wav(source, cut, plan->offset_ms, rate, staging, &sink);
        if (!tails) return std::unexpected(tails.error());
        chunks.push_back(tail_piece(cut, new_start, tail_duration_seconds(*tails, rate), cut_sample(plan->offset_ms, rate), rate));
        trim_cut_chunk(keep.back(), plan->offset_ms, rate);
        // Each file that was cut has a shortened copy in staging, and the journal names it by its
        // path relative to the source.
        for (const auto& [relative, samples] : *tails) run.journal().replace.push_back(syncsafe::confined_relative(relative)->generic_string());
    }
    // The later chunks go after the tail, which keeps the list in time order for new_manifest.
    chunks.insert(chunks.end(), plan->far.begin(), plan->far.end());
    const auto m = new_manifest(manifest, *new_id, new_start, std::move(chunks), *meeting_id);
    if (auto w = carry_transcripts(source, target, *new_id, m.chunks, inside ? std::optional(plan->offset_ms) : std::nullopt); !w)
        return std::unexpected(w.error());
    // The live lines the source drops are the new session's, counted from its start.
    records::ChunkManifest starts_new;
    // A stand-alone chunk record with nothing but a start time, used to have chunk_start_ms place
    // the new session's start on the source's time line.
    starts_new.started_at_unix_seconds = new_start;
    const std::uint64_t new_start_ms = chunk_start_ms(manifest, starts_new);
    if (auto w = carry_live_transcript(source / "live_transcript.jsonl", target / "live_transcript.jsonl", live_cut_limit_ms(manifest, keep.back()),
                                       new_start_ms);
        !w)
        return std::unexpected(w.error());
    if (auto w = write_session_record(target / SPLIT_PENDING_MANIFEST, m); !w) return std::unexpected(w.error());

    // Takes the source's manifest by move, so everything worked out from it, such as the live
    // transcript limits above, has to come earlier.
    auto kept = copy_session_files(source, std::move(manifest), keep, plan->offset_ms, staging);
    if (!kept) return std::unexpected(kept.error());
    auto& journal = run.journal();
    // Appended rather than assigned, because the cut WAV files may already be in the list.
    journal.replace.insert(journal.replace.end(), kept->replace.begin(), kept->replace.end());
    journal.remove = kept->remove;
    ChunkDirs source_dirs(source), target_dirs(target);
    const auto kept_folders = kept_track_folders(source_dirs, plan->keep);
    for (const auto& chunk : plan->far) {
        auto from = source_dirs.of(chunk.mic_wav_relative);
        // A folder that also holds a kept chunk's track must stay with the source, so it is not
        // listed for the move. The same goes for one that cannot be resolved on both sides.
        if (!from || !target_dirs.of(chunk.mic_wav_relative) || kept_folders.contains(*from)) continue;
        journal.chunk_folders.push_back(from->lexically_relative(source).generic_string());
    }
    // A chunk cut inside counts on both sides: of five chunks cut inside the third, three go to
    // the new session and three stay.
    const SplitOutcome outcome{*new_id, plan->far.size() + (inside ? 1u : 0u), keep.size()};
    // Stored before the commit, so that the journal itself carries the result of the split.
    journal.outcome = to_json(outcome);
    if (auto r = run.commit(); !r) return std::unexpected(r.error());

    logging::info(SESSION_LOG_TARGET, "split {} at {}ms -> {} ({} chunk(s) moved)", session_id, cut_ms, *new_id, outcome.chunks_moved);
    return outcome;
}

CutResult<SplitOutcome> split_session_command(state::AppState& app, state::VaultState& vault, events::EventBus& bus,
                                              recording::ActiveRecordingHandle& active, std::string_view session_id, std::uint64_t cut_ms) {
    // Comes first, so a refused session is left before any planning or writing starts.
    if (auto refused = refuse_recorded_session(active, session_id); !refused) return std::unexpected(refused.error());
    auto outcome = split_session_at(app, session_id, cut_ms);
    if (!outcome) return outcome;
    repair_and_announce(app, vault, bus, {std::string(session_id), outcome->new_session_id});
    return outcome;
}

}  // namespace app_core::commands::library
