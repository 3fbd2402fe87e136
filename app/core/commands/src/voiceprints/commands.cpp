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

namespace app_core::commands::voiceprints {
namespace {

using error::AppError;
using nlohmann::ordered_json;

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
    auto ran = run_blocking_task("tamsu-vp-job", work);
    if (!ran) return std::unexpected(AppError::config(std::string(failure_prefix) + ran.error().text));
    return std::move(*ran);
}

void announce_update(Context& ctx, std::string_view session_id) {
    library_events::emit_library_changed(ctx.bus, library_events::LibraryChangeKind::Updated, session_id);
}

Answer diarize(Context& ctx, const DiarizeArgs& args) {
    const std::string& id = args.session_id;
    auto summary = blocking_job("diarize task failed: ", [&]() -> std::expected<DiarizeSummary, AppError> {
        auto s = diarize_session(ctx.app, id, args.expected_speakers, args.track);
        if (!s) return s;
        (void)auto_match_session(ctx.app, ctx.vault, id);
        (void)sessions::rerender_transcript(ctx.app, id);
        return s;
    });
    if (!summary) return error_answer(summary.error());
    announce_update(ctx, id);
    return Value(ordered_json{{"speakers", summary->speakers}, {"segments_labeled", summary->segments_labeled}});
}

Answer rematch_all(Context& ctx) {
    auto result = blocking_job("rematch-all task failed: ", [&]() -> std::expected<RematchResult, AppError> {
        return rematch_all_sessions(ctx.app, ctx.vault);
    });
    if (!result) return error_answer(result.error());
    return Value(ordered_json{{"sessions_scanned", result->sessions_scanned}, {"clusters_matched", result->clusters_matched}});
}

Answer enroll(Context& ctx, const ReqArgs<records::EnrollFromSpeakerRequest>& args) {
    const records::EnrollFromSpeakerRequest& req = args.req;
    auto result = blocking_job("enroll task failed: ", [&]() -> std::expected<EnrollResult, AppError> {
        auto r = enroll_from_speaker(ctx.app, ctx.vault, req);
        if (r) (void)sessions::rerender_transcript(ctx.app, req.session_id);
        return r;
    });
    if (!result) return error_answer(result.error());
    announce_update(ctx, req.session_id);
    return Value(ordered_json{
        {"voiceprint_id", result->voiceprint_id}, {"vector_dim", result->vector_dim}, {"samples_ms", result->samples_ms}});
}

Answer sample_audio(Context& ctx, const ClusterArgs& a) {
    auto bytes = blocking_job("sample task failed: ", [&] { return speaker_sample_audio(ctx.app, a.session_id, a.cluster_id); });
    if (!bytes) return error_answer(bytes.error());
    return Value(Binary{std::move(*bytes)});
}

Answer sample_text(Context& ctx, const ClusterArgs& a) {
    auto text = blocking_job("sample text task failed: ", [&] { return speaker_sample_text(ctx.app, a.session_id, a.cluster_id); });
    if (!text) return error_answer(text.error());
    return Value(ordered_json(*text));
}

Answer list(Context& ctx) {
    auto list = list_voiceprints(ctx.vault);
    if (!list) return error_answer(list.error());
    ordered_json out = ordered_json::array();
    for (const auto& v : *list)
        out.push_back(ordered_json{{"id", v.id},
                                   {"display_name", v.display_name},
                                   {"email", v.email ? ordered_json(*v.email) : ordered_json(nullptr)},
                                   {"created_at_unix_seconds", v.created_at_unix_seconds},
                                   {"session_count", v.session_count},
                                   {"vector_dim", v.vector_dim},
                                   {"sample_count", v.sample_count}});
    return Value(std::move(out));
}

Answer remove(Context& ctx, const IdArgs& args) {
    if (auto r = delete_voiceprint(ctx.app, ctx.vault, args.id); !r) return error_answer(r.error());
    return Value(ordered_json(nullptr));
}

Answer rename(Context& ctx, const ReqArgs<records::VoiceprintRenameRequest>& args) {
    if (auto r = rename_voiceprint(ctx.app, ctx.vault, args.req); !r) return error_answer(r.error());
    return Value(ordered_json(nullptr));
}

}  // namespace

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
