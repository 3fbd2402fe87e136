/*
 * Takes a recorded session through finalizing: echo cancelling and denoising, transcription,
 * de-duplication, speaker labelling, then the tail that yields the summary. run_finalize drives
 * the stages and reuses transcripts already on disk, so a run repeated after a failure can skip
 * finished work. It may stop at the label gate and return the unlabeled clusters, after which
 * resume_after_labels runs only the tail. Both hold the session's RunGuard throughout. Side
 * threads keep the status fresh and run the audio mixdown alongside the transcription.
 */
#include "app_core/commands/finalize/cascade.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <mutex>

#include "app_core/commands/gap_patch/gap_patch.hpp"
#include "app_core/commands/finalize/promote_gate.hpp"
#include "app_core/sessions/run_guard.hpp"
#include "app_core/commands/pipeline/dedup.hpp"
#include "app_core/commands/pipeline/services.hpp"
#include "app_core/commands/pipeline/transcribe.hpp"
#include "app_core/paths.hpp"
#include "logging/log.hpp"
#include "recording/passes/chunk_passes.hpp"
#include "recording/recorder/session_temps.hpp"
#include "records/manifest_store.hpp"
#include "records/transcript.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::commands::finalize {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "app_core::commands::finalize";

float seconds_since(Instant start) { return std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count(); }

// A side thread: named, and an exception ends only the thread.
template <class F>
std::thread side_thread(const char* name, F body) {
    // The thread is returned joinable, so the caller has to join it or hand it on; destroying a
    // joinable std::thread ends the program.
    return std::thread([name, body = std::move(body)]() mutable {
        pthread_setname_np(pthread_self(), name);
        try {
            body();
        } catch (...) {
        }
    });
}

// Mixdown threads whose handle went away before they were joined. The destructor joins those left
// at exit, since a joinable thread must not be destroyed.
struct Orphans {
    std::mutex mutex;
    std::vector<std::thread> threads;
    ~Orphans() {
        for (auto& t : threads)
            if (t.joinable()) t.join();
    }
};
Orphans& orphans() {
    static Orphans o;
    return o;
}

bool regular_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

void flag_diarization_unavailable(const fs::path& dir) {
    // Under the manifest lock, so a label or title saved meanwhile is not lost; failures are dropped.
    (void)records::update_manifest(dir, [](records::SessionManifest& m) { m.diarization_unavailable = true; });
}

// Ids 3 and 7 give "[3,7]", and an empty list gives "[]".
std::string ids_json(const std::vector<std::uint32_t>& ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + std::to_string(ids[i]);
    return out + "]";
}

}  // namespace

// A handle dropped on an early return neither waits for the mixdown nor destroys a running thread:
// the thread moves to the orphans, to be joined later.
MixdownHandle::~MixdownHandle() {
    if (!thread_.joinable()) return;
    std::lock_guard lock(orphans().mutex);
    orphans().threads.push_back(std::move(thread_));
}

void MixdownHandle::join() {
    if (thread_.joinable()) thread_.join();
}

void join_background_mixdowns() {
    std::vector<std::thread> threads;
    {
        // The lock covers only the swap. Joining under it would block a MixdownHandle being
        // destroyed meanwhile; a thread parked after the swap is left for the next call or for
        // exit.
        std::lock_guard lock(orphans().mutex);
        threads.swap(orphans().threads);
    }
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

// Present means readable and parseable as a transcript. A corrupt file counts as absent, so the
// stage that makes it runs again instead of passing it on.
bool artifact_present(const fs::path& path) {
    auto bytes = syncsafe::read_own_file(path);
    if (!bytes) return false;
    auto decoded = records::SessionTranscript::deserialize(*bytes);
    if (!decoded) {
        logging::warn(kTarget, "finalize: {} is corrupt ({}); regenerating", path.string(), decoded.error());
        return false;
    }
    return true;
}

// A missing or unreadable chunks folder gives an empty list, and an error midway gives the folders
// found so far. The order is whatever the file system returns.
std::vector<fs::path> chunk_folders(const fs::path& session_dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(session_dir / "chunks", ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code st;
        if (fs::is_directory(it->path(), st)) out.push_back(it->path());
    }
    return out;
}

// Estimates progress from outside by counting the output files the passes have left in the chunk
// folders. Runs until stop is signalled.
void echo_cancel_ticker(std::vector<fs::path> chunk_dirs, fs::path session_dir, StopSignal& stop, std::uint64_t total,
                        bool denoise, std::chrono::milliseconds tick) {
    std::uint64_t ticks = 0;
    while (!stop.stopped()) {
        if (stop.wait_for(tick)) break;
        ++ticks;
        // The status is written on every third tick only, after another look at stop.
        if (ticks % 3 != 0 || stop.stopped()) continue;
        std::uint64_t done = 0;
        for (const auto& d : chunk_dirs) {
            if (regular_file(d / "mic_aec.wav")) ++done;
            if (denoise && regular_file(d / "mic_dn.wav")) ++done;
        }
        // The caller must pass a total above zero. With 4 chunks and denoising, total is 8; 6
        // files found give 0.75, shown as 75% at an overall progress of 0.1375. The cap keeps the
        // fraction at 1 if more files than expected turn up.
        const float fraction = chunk_dirs.empty() ? 0.0f : std::min(1.0f, static_cast<float>(done) / static_cast<float>(total));
        const auto percent = static_cast<std::uint32_t>(fraction * 100.0f);
        write_finalize_status(session_dir, "echo-cancelling", 0.10f + 0.05f * fraction,
                              fmt::format("removing speaker bleed ({}%)", percent));
    }
}

// Transcription covers 0.15 to 0.60 of the overall progress: 5 of 10 chunks give 0.375. A total of
// zero stays at 0.15 instead of dividing by it.
void transcribe_progress(const fs::path& session_dir, std::uint64_t done, std::uint64_t total) {
    const float progress = total == 0 ? 0.15f : 0.15f + 0.45f * (static_cast<float>(done) / static_cast<float>(total));
    write_finalize_status(session_dir, "transcribing", progress, fmt::format("transcribed {}/{} chunks", done, total));
}

// A full disk, a failed transcription pass or a failed de-duplication ends the run with an "error"
// status. Failures in gap patching, diarization and voiceprint matching don't end it, because a
// usable transcript exists by then.
std::expected<FinalizeOutcome, AppError> run_finalize(AppState& app, VaultState& vault, const FinalizeRequest& req,
                                                      ProgressSink sink) {
    const Instant cascade_start = std::chrono::steady_clock::now();
    const fs::path dir = paths::session_dir(app.profile_dir(), req.session_id);
    // Taken before anything in the folder is touched: the cleanup below would otherwise delete the
    // temporary files of a run still in progress. It is held until the function returns.
    auto guard = sessions::RunGuard::acquire(dir);
    if (!guard) return std::unexpected(sessions::already_running(req.session_id));
    // What the chunk passes of a killed process left half written goes before they run again.
    (void)recording::remove_stale_session_temps(dir);
    const auto settings = app.load_machine_settings();
    const auto& services = pipeline::services(app);
    const std::string& id = req.session_id;

    Instant t = advance_stage(sink, dir, cascade_start, std::nullopt, "finalizing", 0.05f, "closing session");
    t = advance_stage(sink, dir, t, "finalizing", "echo-cancelling", 0.10f, "removing speaker bleed");

    {
        auto dirs = chunk_folders(dir);
        // Each chunk is expected to yield one file, or two with denoising. Counted here because
        // dirs is moved into the ticker's lambda below.
        std::uint64_t total = dirs.size() * (settings.denoise_enabled ? 2 : 1);
        if (total == 0) total = 1;
        StopSignal stop;
        // The thread refers to the local stop, so it must be joined before this block ends.
        std::thread ticker = side_thread("finalize-ticker", [&stop, dirs = std::move(dirs), dir, total, d = settings.denoise_enabled] {
            echo_cancel_ticker(dirs, dir, stop, total, d);
        });
        // A full disk fails the stage, as it fails transcription: going on would finish the meeting
        // on audio the passes could not write, and the meeting is kept to finalize again.
        std::optional<AppError> full;
        // Errors other than a full disk are only logged, and the run goes on with the audio it
        // has.
        if (auto aec = recording::recorder::finalize_aec(dir); !aec) {
            if (aec.error().disk_full()) full = AppError::config("echo-cancel: " + aec.error().message());
            else logging::warn(kTarget, "AEC for {}: {}", id, aec.error().message());
        }
        if (!settings.denoise_enabled) {
            logging::debug(kTarget, "denoise disabled in settings; skipping");
        } else if (!full) {
            if (auto dn = recording::recorder::finalize_denoise(dir); !dn) {
                if (dn.error().disk_full()) full = AppError::config("denoise: " + dn.error().message());
                else logging::warn(kTarget, "denoise for {} (continuing without): {}", id, dn.error().message());
            }
        }
        stop.stop();
        ticker.join();
        // Checked after the ticker has been joined, so a late progress write can't replace the
        // error status.
        if (full) {
            write_finalize_status(dir, "error", 0.10f, full->message());
            return std::unexpected(*full);
        }
    }

    // Started after the audio passes have ended and left running during the stages below. If the
    // manifest can't be loaded there is no mixdown, and the run continues without one.
    std::optional<MixdownHandle> mixdown;
    if (auto manifest = records::load_manifest(dir))
        mixdown.emplace(side_thread("finalize-mixdown", [m = std::move(*manifest), dir, id]() mutable {
            background_mixdown(std::move(m), dir, id);
        }));

    t = advance_stage(sink, dir, t, "echo-cancelling", "transcribing", 0.15f, std::nullopt);
    // A pass with the status kept fresh; its failure ends the cascade.
    const auto pass = [&](auto&& transcribe) -> std::optional<AppError> {
        // As with the ticker, the keepalive thread uses the local stop and is joined before an
        // error status is written, so it can't overwrite it.
        StopSignal stop;
        std::thread keepalive = side_thread("finalize-keepalive", [&stop, dir] { status_keepalive(dir, stop); });
        auto done = transcribe([&dir](std::uint64_t n, std::uint64_t total) { transcribe_progress(dir, n, total); });
        stop.stop();
        keepalive.join();
        if (done) return std::nullopt;
        AppError failure = AppError::config("transcribe: " + done.error().message());
        write_finalize_status(dir, "error", 0.15f, failure.message());
        return failure;
    };
    // Three ways to a transcript: keep the one on disk, redoing only chunks whose microphone track
    // changed; promote the live transcript and patch its gaps; or transcribe the whole session.
    if (artifact_present(dir / "transcript.json")) {
        // A transcript made from another microphone track than the manifest now lists (the raw one,
        // before the echo-cancelled file was written) is made again for those chunks.
        if (pipeline::chunks_off_their_mic_track(dir).empty()) {
            logging::info(kTarget, "finalize: transcript.json already on disk for {} — skipping transcribe", id);
        } else if (auto failed = pass([&](const auto& progress) { return pipeline::transcribe_off_track_chunks(app, id, progress); })) {
            return std::unexpected(*failed);
        }
    } else {
        std::optional<PromoteOutcome> promoted;
        if (auto manifest = records::load_manifest(dir)) promoted = promote_live_transcript(dir, *manifest, id);
        if (promoted) {
            // The promoted transcript already counts as the result. Without an engine, or when
            // patching fails, it is kept with its gaps and no full pass follows.
            if (!promoted->gaps.empty()) {
                auto engine = services.select_engine(settings, paths::models_dir(app.profile_dir()), std::nullopt, {});
                if (!engine) {
                    logging::warn(kTarget, "finalize: no engine for gap patch on {} ({}) — keeping promoted live transcript as-is", id,
                                  engine.error().message());
                } else {
                    auto patched = gap_patch::patch_gaps(dir, **engine, promoted->gaps, promoted->chunks);
                    if (!patched)
                        logging::warn(kTarget, "finalize: gap-patch failed for {}: {} — keeping promoted live transcript", id, patched.error());
                    else
                        logging::info(kTarget, "finalize: patched {} gap(s) for {}, recovered {} seg(s) — skipped full pass",
                                      promoted->gaps.size(), id, *patched);
                }
            }
        } else if (auto failed = pass([&](const auto& progress) { return pipeline::transcribe_session(app, {id, std::nullopt}, progress); })) {
            return std::unexpected(*failed);
        }
    }

    t = advance_stage(sink, dir, t, "transcribing", "deduping", 0.60f, std::nullopt);
    const Instant dedup_start = std::chrono::steady_clock::now();
    // The step's two outputs are one unit: a transcript.md missing beside the de-duplicated
    // transcript is made again from it (its speaker labels kept), or the step runs again.
    bool deduped = artifact_present(dir / "transcript.dedup.json");
    // A successful render keeps the existing de-duplicated transcript. A failed one clears
    // deduped, which sends the run into run_dedup below.
    if (deduped && !regular_file(dir / "transcript.md")) {
        if (auto md = services.rerender_transcript(app, vault, id); md) {
            logging::info(kTarget, "finalize: transcript.md missing for {} — rendered again from transcript.dedup.json", id);
        } else {
            logging::warn(kTarget, "finalize: transcript.md missing for {} and not rendered ({}) — deduping again", id, md.error().message());
            deduped = false;
        }
    }
    if (deduped) {
        logging::info(kTarget, "finalize: transcript.dedup.json already on disk for {} — skipping dedup", id);
    } else if (auto dd = pipeline::run_dedup(app, id); !dd) {
        const AppError failure = AppError::config("dedup: " + dd.error().message());
        write_finalize_status(dir, "error", 0.60f, failure.message());
        return std::unexpected(failure);
    }
    logging::info(kTarget, "  deduping.dedup_impl took {:.1f}s", seconds_since(dedup_start));

    const Instant diarize_start = std::chrono::steady_clock::now();
    if (services.needs_diarization(app.profile_dir(), id)) {
        std::optional<std::uint32_t> expected;
        // Stays empty when the manifest can't be loaded, so diarization then runs without an
        // expected number of speakers.
        if (auto m = records::load_manifest(dir)) expected = m->expected_speakers;
        auto dz = services.diarize_session(app, id, expected);
        if (dz) {
            // Only a missing model is recorded in the manifest; other diarization failures leave
            // just a log line.
            logging::info(kTarget, "local diarization for {}: {} speaker(s), {} segment(s)", id, dz->speakers, dz->segments);
        } else if (dz.error().kind() == error::ErrorKind::ModelMissing) {
            logging::warn(kTarget, "local diarization for {}: voiceprint model missing — flagging manifest", id);
            flag_diarization_unavailable(dir);
        } else {
            logging::warn(kTarget, "local diarization for {}: {}", id, dz.error().message());
        }
    }
    logging::info(kTarget, "  deduping.diarize took {:.1f}s", seconds_since(diarize_start));

    const Instant match_start = std::chrono::steady_clock::now();
    // transcript.md was rendered before these labels existed, so it is rendered again, but only if
    // at least one cluster was matched. A failed render is ignored and the earlier file stays in
    // use.
    if (auto n = services.auto_match_session(app, vault, id); n && *n > 0) {
        logging::info(kTarget, "voiceprint auto-match: {} cluster(s) labelled for {}", *n, id);
        const Instant r = std::chrono::steady_clock::now();
        (void)services.rerender_transcript(app, vault, id);
        logging::info(kTarget, "  deduping.rerender_transcript took {:.1f}s", seconds_since(r));
    }
    logging::info(kTarget, "  deduping.voiceprint_match took {:.1f}s", seconds_since(match_start));

    if (!req.skip_label_gate) {
        auto ids = services.unlabeled_clusters(app, id);
        // If the clusters can't be determined, the gate is passed as though none were unlabeled.
        if (ids && !ids->empty()) {
            advance_stage(sink, dir, t, "deduping", "awaiting-labels", 0.75f, ids_json(*ids));
            logging::info(kTarget, "finalize paused at label gate for {}: {} unlabeled cluster(s)", id, ids->size());
            // Returning here releases the guard, so resume_after_labels can acquire it, and
            // destroys the mixdown handle, which parks a running mixdown with the orphans.
            return NeedsLabels{std::move(*ids)};
        }
    }

    // The tail takes over the mixdown handle, so from here the tail decides when to wait for that
    // thread.
    auto summary = finalize_tail(app, vault, req, sink, t, std::move(mixdown));
    logging::info(kTarget, "finalize cascade for {} took {:.1f}s total", id, seconds_since(cascade_start));
    return Completed{std::move(summary)};
}

// Continues a run that stopped at the label gate. It doesn't check that the earlier stages were
// done, so the caller must have run them.
std::expected<std::optional<records::SessionSummary>, AppError> resume_after_labels(AppState& app, VaultState& vault,
                                                                                    const FinalizeRequest& req, ProgressSink sink) {
    const Instant start = std::chrono::steady_clock::now();
    const fs::path dir = paths::session_dir(app.profile_dir(), req.session_id);
    auto guard = sessions::RunGuard::acquire(dir);
    if (!guard) return std::unexpected(sessions::already_running(req.session_id));
    const Instant t = advance_stage(sink, dir, start, std::nullopt, "finalizing", 0.70f, "resuming");
    // There is no mixdown handle to pass: the one from the paused run was given up when
    // run_finalize returned.
    return finalize_tail(app, vault, req, sink, t, std::nullopt);
}

}  // namespace app_core::commands::finalize
