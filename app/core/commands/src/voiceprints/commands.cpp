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

// An argument that may be absent or null.
template <class T>
std::expected<std::optional<T>, nlohmann::json> optional_arg(std::string_view command, const nlohmann::json& args, const char* key) {
    auto it = args.is_object() ? args.find(key) : args.end();
    if (it == args.end() || it->is_null()) return std::optional<T>{};
    auto value = jsonrec::read_ipc<T>(*it);
    if (!value) return arg_error(command, key, value.error());
    return std::optional<T>(std::move(*value));
}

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

Answer diarize(Context& ctx, const nlohmann::json& args) {
    constexpr std::string_view name = "diarize_session";
    auto id = required_arg<std::string>(name, args, "sessionId");
    if (!id) return std::unexpected(id.error());
    auto expected = optional_arg<std::uint32_t>(name, args, "expectedSpeakers");
    if (!expected) return std::unexpected(expected.error());
    auto track = optional_arg<records::DiarizeTrack>(name, args, "track");
    if (!track) return std::unexpected(track.error());
    auto summary = blocking_job("diarize task failed: ", [&]() -> std::expected<DiarizeSummary, AppError> {
        auto s = diarize_session(ctx.app, *id, *expected, *track);
        if (!s) return s;
        (void)auto_match_session(ctx.app, ctx.vault, *id);
        (void)sessions::rerender_transcript(ctx.app, *id);
        return s;
    });
    if (!summary) return error_answer(summary.error());
    announce_update(ctx, *id);
    return Value(ordered_json{{"speakers", summary->speakers}, {"segments_labeled", summary->segments_labeled}});
}

Answer rematch_all(Context& ctx, const nlohmann::json&) {
    auto result = blocking_job("rematch-all task failed: ", [&]() -> std::expected<RematchResult, AppError> {
        return rematch_all_sessions(ctx.app, ctx.vault);
    });
    if (!result) return error_answer(result.error());
    return Value(ordered_json{{"sessions_scanned", result->sessions_scanned}, {"clusters_matched", result->clusters_matched}});
}

Answer enroll(Context& ctx, const nlohmann::json& args) {
    auto req = required_arg<records::EnrollFromSpeakerRequest>("enroll_voiceprint_from_speaker", args, "req");
    if (!req) return std::unexpected(req.error());
    auto result = blocking_job("enroll task failed: ", [&]() -> std::expected<EnrollResult, AppError> {
        auto r = enroll_from_speaker(ctx.app, ctx.vault, *req);
        if (r) (void)sessions::rerender_transcript(ctx.app, req->session_id);
        return r;
    });
    if (!result) return error_answer(result.error());
    announce_update(ctx, req->session_id);
    return Value(ordered_json{
        {"voiceprint_id", result->voiceprint_id}, {"vector_dim", result->vector_dim}, {"samples_ms", result->samples_ms}});
}

struct SampleArgs {
    std::string session_id;
    std::uint32_t cluster_id = 0;
};
std::expected<SampleArgs, nlohmann::json> sample_args(std::string_view name, const nlohmann::json& args) {
    auto id = required_arg<std::string>(name, args, "sessionId");
    if (!id) return std::unexpected(id.error());
    auto cluster = required_arg<std::uint32_t>(name, args, "clusterId");
    if (!cluster) return std::unexpected(cluster.error());
    return SampleArgs{std::move(*id), *cluster};
}

Answer sample_audio(Context& ctx, const nlohmann::json& args) {
    auto a = sample_args("session_speaker_sample_audio_bytes", args);
    if (!a) return std::unexpected(a.error());
    auto bytes = blocking_job("sample task failed: ", [&] { return speaker_sample_audio(ctx.app, a->session_id, a->cluster_id); });
    if (!bytes) return error_answer(bytes.error());
    return Value(Binary{std::move(*bytes)});
}

Answer sample_text(Context& ctx, const nlohmann::json& args) {
    auto a = sample_args("session_speaker_sample_text", args);
    if (!a) return std::unexpected(a.error());
    auto text = blocking_job("sample text task failed: ", [&] { return speaker_sample_text(ctx.app, a->session_id, a->cluster_id); });
    if (!text) return error_answer(text.error());
    return Value(ordered_json(*text));
}

Answer list(Context& ctx, const nlohmann::json&) {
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

Answer remove(Context& ctx, const nlohmann::json& args) {
    auto id = required_arg<std::string>("delete_voiceprint", args, "id");
    if (!id) return std::unexpected(id.error());
    if (auto r = delete_voiceprint(ctx.app, ctx.vault, *id); !r) return error_answer(r.error());
    return Value(ordered_json(nullptr));
}

Answer rename(Context& ctx, const nlohmann::json& args) {
    auto req = required_arg<records::VoiceprintRenameRequest>("rename_voiceprint", args, "req");
    if (!req) return std::unexpected(req.error());
    if (auto r = rename_voiceprint(ctx.app, ctx.vault, *req); !r) return error_answer(r.error());
    return Value(ordered_json(nullptr));
}

}  // namespace

std::vector<Command> voiceprint_commands() {
    return {{"diarize_session", diarize},
            {"rematch_all_sessions", rematch_all},
            {"enroll_voiceprint_from_speaker", enroll},
            {"session_speaker_sample_audio_bytes", sample_audio},
            {"session_speaker_sample_text", sample_text},
            {"list_voiceprints", list},
            {"delete_voiceprint", remove},
            {"rename_voiceprint", rename}};
}

}  // namespace app_core::commands::voiceprints
