#include "app_core/commands/pipeline/commands.hpp"

#include "app_core/commands/common/blocking_task.hpp"
#include "app_core/commands/pipeline/dedup.hpp"
#include "app_core/commands/pipeline/playback.hpp"
#include "app_core/commands/pipeline/polish.hpp"
#include "app_core/commands/pipeline/transcribe.hpp"
#include "app_core/library_events.hpp"

namespace app_core::commands::pipeline {
namespace {

using json = nlohmann::json;

// Runs `work` on a named thread and waits for it; an exception there becomes `panicked`.
template <class T, class F>
std::expected<T, AppError> on_own_thread(const char* name, AppError panicked, F work) {
    auto ran = run_blocking_task(name, work);
    if (!ran) return std::unexpected(std::move(panicked));
    return std::move(*ran);
}

std::expected<std::string, json> session_id_of(std::string_view command, const json& args) {
    auto found = find_arg(command, args, "req");
    if (!found) return std::unexpected(found.error());
    const json& req = **found;
    if (!req.is_object()) return arg_error(command, "req", "invalid type: expected a struct");
    auto id = req.find("session_id");
    if (id == req.end()) return arg_error(command, "req", "missing field `session_id`");
    if (!id->is_string()) return arg_error(command, "req", "invalid type for `session_id`: expected a string");
    return id->get<std::string>();
}

Answer transcribe_cmd(Context& ctx, const json& args) {
    auto id = session_id_of("transcribe", args);
    if (!id) return std::unexpected(id.error());
    TranscribeRequest req{*id, std::nullopt};
    const json& r = args["req"];
    if (auto m = r.find("model"); m != r.end() && !m->is_null()) {
        if (!m->is_string()) return arg_error("transcribe", "req", "invalid type for `model`: expected a string");
        req.model = m->get<std::string>();
    }
    auto count = on_own_thread<std::uint64_t>("tamsu-transcribe", AppError::provider("os thread panicked"),
                                              [&] { return transcribe_session(ctx.app, req); });
    if (!count) return error_answer(count.error());
    return Value(nlohmann::ordered_json(*count));
}

Answer dedup_cmd(Context& ctx, const json& args) {
    auto id = session_id_of("dedup", args);
    if (!id) return std::unexpected(id.error());
    auto counts = on_own_thread<DedupCounts>("tamsu-dedup", AppError::transcript("os thread panicked"),
                                             [&] { return run_dedup(ctx.app, *id); });
    if (!counts) return error_answer(counts.error());
    library_events::emit_library_changed(ctx.bus, library_events::LibraryChangeKind::Updated, *id);
    nlohmann::ordered_json out;
    out["dropped"] = counts->dropped;
    out["kept"] = counts->kept;
    return Value(std::move(out));
}

Answer polish_cmd(Context& ctx, const json& args) {
    auto req = required_arg<PolishRequest>("polish", args, "req");
    if (!req) return std::unexpected(req.error());
    auto stats = run_blocking_task("tamsu-polish", [&] { return polish_transcript(ctx.app, ctx.vault, *req); });
    if (!stats) return error_answer(AppError::config("polish task failed: " + stats.error().text));
    if (!*stats) return error_answer(stats->error());
    return Value(nlohmann::ordered_json::parse(polish_stats_json(**stats)));
}

Answer has_playback_cmd(Context& ctx, const json& args) {
    auto id = required_arg<std::string>("session_has_playback_audio", args, "sessionId");
    if (!id) return std::unexpected(id.error());
    return Value(nlohmann::ordered_json(session_has_playback_audio(ctx.app, ctx.vault, *id)));
}

Answer playback_bytes_cmd(Context& ctx, const json& args) {
    auto id = required_arg<std::string>("session_playback_audio_bytes", args, "sessionId");
    if (!id) return std::unexpected(id.error());
    auto bytes = run_blocking_task("tamsu-playback", [&] { return session_playback_audio_bytes(ctx.app, ctx.vault, *id); });
    if (!bytes) return error_answer(AppError::config("playback task failed: " + bytes.error().text));
    if (!*bytes) return error_answer(bytes->error());
    return Value(Binary{std::move(**bytes)});
}

}  // namespace

std::vector<Command> pipeline_commands() {
    return {{"transcribe", transcribe_cmd},
            {"dedup", dedup_cmd},
            {"polish", polish_cmd},
            {"session_has_playback_audio", has_playback_cmd},
            {"session_playback_audio_bytes", playback_bytes_cmd}};
}

}  // namespace app_core::commands::pipeline
