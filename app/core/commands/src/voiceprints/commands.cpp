/*
 * Binds the voiceprint command names to the functions that do the work, and describes how their
 * arguments and answers look as JSON. Diarizing, rematching, enrolling and sampling go through
 * blocking_job, which runs them on another thread while the caller waits; listing, deleting and
 * renaming run directly. Diarize and enroll also refresh the rendered transcript and, on success,
 * announce the session as updated.
 */
#include "app_core/commands/voiceprints/commands.hpp"

#include "app_core/commands/common/blocking_task.hpp"
#include "app_core/sessions/session_transcript.hpp"
#include "app_core/commands/voiceprints/speaker_samples.hpp"
#include "app_core/commands/voiceprints/cluster_audio.hpp"
#include "app_core/commands/voiceprints/diarize.hpp"
#include "app_core/commands/voiceprints/enroll.hpp"
#include "app_core/commands/voiceprints/match.hpp"
#include "app_core/commands/voiceprints/store.hpp"
#include "app_core/library_events.hpp"

// The answers, as the commands write them.
namespace vp = app_core::commands::voiceprints;
// The answer records in this group name the JSON keys a caller receives, so renaming a string
// changes the answer even when the member keeps its name. They stand outside the command namespace
// because a specialization must be declared in a namespace that encloses jsonrec.
template <>
struct jsonrec::Record<vp::DiarizeSummary> {
    static constexpr std::string_view name = "struct DiarizeSummary";
    static constexpr auto fields = std::make_tuple(field("speakers", &vp::DiarizeSummary::speakers),
                                                   field("segments_labeled", &vp::DiarizeSummary::segments_labeled));
};
template <>
struct jsonrec::Record<vp::RematchResult> {
    static constexpr std::string_view name = "struct RematchResult";
    static constexpr auto fields = std::make_tuple(field("sessions_scanned", &vp::RematchResult::sessions_scanned),
                                                   field("clusters_matched", &vp::RematchResult::clusters_matched));
};
template <>
struct jsonrec::Record<vp::EnrollResult> {
    static constexpr std::string_view name = "struct EnrollResult";
    static constexpr auto fields = std::make_tuple(field("voiceprint_id", &vp::EnrollResult::voiceprint_id),
                                                   field("vector_dim", &vp::EnrollResult::vector_dim),
                                                   field("samples_ms", &vp::EnrollResult::samples_ms));
};
// Filled by list_voiceprints. It carries the size and number of the stored vectors, never the
// vectors themselves.
template <>
struct jsonrec::Record<vp::VoiceprintInfo> {
    using T = vp::VoiceprintInfo;
    static constexpr std::string_view name = "struct VoiceprintInfo";
    static constexpr auto fields = std::make_tuple(field("id", &T::id), field("display_name", &T::display_name), field("email", &T::email),
                                                   field("created_at_unix_seconds", &T::created_at_unix_seconds),
                                                   field("session_count", &T::session_count), field("vector_dim", &T::vector_dim),
                                                   field("sample_count", &T::sample_count));
};

namespace app_core::commands::voiceprints {
namespace {

using error::AppError;

// Both options may be left out. Without expectedSpeakers the count comes from the environment or
// is estimated, while 0 asks for an estimate outright; without track the sides to label are chosen
// from the session's manifest and its system audio.
struct DiarizeArgs {
    std::string session_id;
    std::optional<std::uint32_t> expected_speakers;
    std::optional<records::DiarizeTrack> track;
    static constexpr auto arg_fields =
        std::make_tuple(jsonrec::field("sessionId", &DiarizeArgs::session_id), jsonrec::field("expectedSpeakers", &DiarizeArgs::expected_speakers),
                        jsonrec::field("track", &DiarizeArgs::track));
};

// Runs the work on a thread of its own and waits for it; a fault inside becomes Config "<prefix><text>".
template <class F>
auto blocking_job(std::string_view failure_prefix, F&& work) -> std::invoke_result_t<F&> {
    // The caller waits for the task, which is why the lambdas below may capture their locals by
    // reference.
    auto ran = run_blocking_task("tamsu-vp-job", work);
    // There are two layers of failure. This one is the task itself breaking down, and it gets the
    // prefix; an error the work returns sits inside *ran and passes through unchanged.
    if (!ran) return std::unexpected(AppError::config(std::string(failure_prefix) + ran.error().text));
    return std::move(*ran);
}

void announce_update(Context& ctx, std::string_view session_id) {
    library_events::emit_library_changed(ctx.bus, library_events::LibraryChangeKind::Updated, session_id);
}

// Labels the session, then matches the new clusters against stored voiceprints and renders the
// transcript again. The results of the last two steps are dropped on purpose with (void), so the
// labels already written still count as success.
Reply<DiarizeSummary> diarize(Context& ctx, const DiarizeArgs& args) {
    const std::string& id = args.session_id;
    auto summary = blocking_job("diarize task failed: ", [&]() -> std::expected<DiarizeSummary, AppError> {
        auto s = diarize_session(ctx.app, id, args.expected_speakers, args.track);
        // Without a summary there are no new labels to match, so the error goes straight back.
        if (!s) return s;
        (void)auto_match_session(ctx.app, ctx.vault, id);
        (void)sessions::rerender_transcript(ctx.app, id);
        return s;
    });
    // Sent only once the job has finished, so a listener that reloads the session finds the files
    // already written. A run that labelled nothing also succeeds, with a summary of zeros, and is
    // announced too.
    if (summary) announce_update(ctx, id);
    return summary;
}

Reply<RematchResult> rematch_all(Context& ctx) {
    return blocking_job("rematch-all task failed: ", [&]() -> std::expected<RematchResult, AppError> {
        return rematch_all_sessions(ctx.app, ctx.vault);
    });
}

// Renders the transcript again only if the enrolment succeeded; a failed render does not undo it
// or change the result. The update is announced after the job, as in diarize.
Reply<EnrollResult> enroll(Context& ctx, const ReqArgs<records::EnrollFromSpeakerRequest>& args) {
    const records::EnrollFromSpeakerRequest& req = args.req;
    auto result = blocking_job("enroll task failed: ", [&]() -> std::expected<EnrollResult, AppError> {
        auto r = enroll_from_speaker(ctx.app, ctx.vault, req);
        if (r) (void)sessions::rerender_transcript(ctx.app, req.session_id);
        return r;
    });
    if (result) announce_update(ctx, req.session_id);
    return result;
}

Reply<Binary> sample_audio(Context& ctx, const ClusterArgs& a) {
    auto bytes = blocking_job("sample task failed: ", [&] { return speaker_sample_audio(ctx.app, a.session_id, a.cluster_id); });
    // The error is wrapped afresh because the job's result and the reply hold different value
    // types.
    if (!bytes) return std::unexpected(bytes.error());
    return Binary{std::move(*bytes)};
}

Reply<std::string> sample_text(Context& ctx, const ClusterArgs& a) {
    return blocking_job("sample text task failed: ", [&] { return speaker_sample_text(ctx.app, a.session_id, a.cluster_id); });
}

Reply<std::vector<VoiceprintInfo>> list(Context& ctx) { return list_voiceprints(ctx.vault); }

Reply<void> remove(Context& ctx, const IdArgs& args) { return delete_voiceprint(ctx.app, ctx.vault, args.id); }

Reply<void> rename(Context& ctx, const ReqArgs<records::VoiceprintRenameRequest>& args) { return rename_voiceprint(ctx.app, ctx.vault, args.req); }

}  // namespace

// The strings are the names callers use. The wrapper has to fit the handler: with_args names the
// struct the arguments are read into, and no_args is for handlers that take the context alone.
std::vector<Command> voiceprint_commands() {
    return {{"diarize_session", with_args<DiarizeArgs>(diarize)},
            {"rematch_all_sessions", no_args(rematch_all)},
            {"enroll_voiceprint_from_speaker", with_args<ReqArgs<records::EnrollFromSpeakerRequest>>(enroll)},
            {"session_speaker_sample_audio_bytes", with_args<ClusterArgs>(sample_audio)},
            {"session_speaker_sample_text", with_args<ClusterArgs>(sample_text)},
            {"list_voiceprints", no_args(list)},
            {"delete_voiceprint", with_args<IdArgs>(remove)},
            {"rename_voiceprint", with_args<ReqArgs<records::VoiceprintRenameRequest>>(rename)}};
}

}  // namespace app_core::commands::voiceprints
