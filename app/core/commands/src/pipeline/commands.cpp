/*
 * Offers the work on a recorded session as commands: transcribing, removing duplicates, polishing
 * and playback. The handlers run the slow work on a named thread and wait for it, turning an
 * exception there into an error for the caller; only the question whether playback audio exists is
 * answered directly. Dedup also announces the changed session on the bus. The requests of
 * transcribe and dedup go through a handwritten codec, which has to be specialised before the
 * handlers use it.
 */
#include "app_core/commands/pipeline/commands.hpp"

#include "app_core/commands/common/blocking_task.hpp"
#include "app_core/commands/pipeline/dedup.hpp"
#include "app_core/commands/pipeline/playback.hpp"
#include "app_core/commands/pipeline/polish.hpp"
#include "app_core/commands/pipeline/transcribe.hpp"
#include "app_core/library_events.hpp"

namespace app_core::commands::pipeline {
namespace {

// The `req` of transcribe (WITH_MODEL) and dedup: only `session_id` and `model` are looked at, each
// refused with a text of its own.
template <bool WITH_MODEL>
struct SessionRequest {
    // Without WITH_MODEL, the codec leaves `model` at its default.
    TranscribeRequest value;
};

}  // namespace
}  // namespace app_core::commands::pipeline

// A template can be specialised only from a namespace that encloses it, so the pipeline namespace
// is closed above and opened again below.
template <bool WITH_MODEL>
struct jsonrec::Codec<app_core::commands::pipeline::SessionRequest<WITH_MODEL>> {
    // Returns the first match if a key is repeated, or null if it is absent. The pointer leads
    // into `object` and lives no longer than it.
    static const Node* member(const Node& object, std::string_view key) {
        for (const auto& m : object.obj)
            if (m.first == key) return &m.second;
        return nullptr;
    }
    template <class In>
    static void read(In& in, app_core::commands::pipeline::SessionRequest<WITH_MODEL>& out) {
        // The whole value is read before any field is looked at, so unknown fields are consumed
        // and ignored. The code after each `fail` counts on it not returning; `id`, for one, is
        // dereferenced right after its null check.
        const Node req = in.read_node();
        if (req.type != Node::Type::Object) fail("invalid type: expected a struct");
        const Node* id = member(req, "session_id");
        if (!id) fail("missing field `session_id`");
        if (id->type != Node::Type::String) fail("invalid type for `session_id`: expected a string");
        out.value.session_id = id->s;
        if constexpr (WITH_MODEL) {
            const Node* model = member(req, "model");
            // A missing model and an explicit null mean the same and leave the field untouched; a
            // number, say, is refused. For dedup this block is not compiled, so a model of any
            // type is passed over.
            if (model && model->type != Node::Type::Null) {
                if (model->type != Node::Type::String) fail("invalid type for `model`: expected a string");
                out.value.model = model->s;
            }
        }
    }
    // Describes what `read` accepts, including that `model` may be absent or null. The two must be
    // changed together.
    template <class Scope>
    static nlohmann::ordered_json shape(Scope&) {
        nlohmann::ordered_json fields = nlohmann::ordered_json::array();
        fields.push_back({{"key", "session_id"}, {"optional", false}, {"shape", {{"type", "string"}}}});
        if constexpr (WITH_MODEL)
            fields.push_back({{"key", "model"}, {"optional", true}, {"shape", {{"type", "nullable"}, {"of", {{"type", "string"}}}}}});
        return {{"type", "record"}, {"name", "struct SessionRequest"}, {"fields", std::move(fields)}};
    }
};

namespace app_core::commands::pipeline {
namespace {

// Runs `work` on a named thread and waits for it; an exception there becomes `panicked`.
template <class T, class F>
std::expected<T, AppError> on_own_thread(const char* name, AppError panicked, F work) {
    // `ran` holds the task's result around the work's own. Only a failure of the task is replaced
    // by `panicked`, and the exception's text is dropped; an error returned by `work` reaches the
    // caller as it is.
    auto ran = run_blocking_task(name, work);
    if (!ran) return std::unexpected(std::move(panicked));
    return std::move(*ran);
}

Reply<std::uint64_t> transcribe_cmd(Context& ctx, const ReqArgs<SessionRequest<true>>& args) {
    const TranscribeRequest& req = args.req.value;
    // `req` can be captured by reference, since the thread has ended when this returns.
    return on_own_thread<std::uint64_t>("tamsu-transcribe", AppError::provider("os thread panicked"),
                                        [&] { return transcribe_session(ctx.app, req); });
}

Reply<DedupCounts> dedup_cmd(Context& ctx, const ReqArgs<SessionRequest<false>>& args) {
    const std::string& id = args.req.value.session_id;
    auto counts = on_own_thread<DedupCounts>("tamsu-dedup", AppError::transcript("os thread panicked"),
                                             [&] { return run_dedup(ctx.app, id); });
    // Sent only after success, once both output files are written, so a listener that reloads
    // finds the new text.
    if (counts) library_events::emit_library_changed(ctx.bus, library_events::LibraryChangeKind::Updated, id);
    return counts;
}

Reply<PolishStats> polish_cmd(Context& ctx, const ReqArgs<PolishRequest>& args) {
    // Calls run_blocking_task directly in order to keep the exception's text in the message.
    auto stats = run_blocking_task("tamsu-polish", [&] { return polish_transcript(ctx.app, ctx.vault, args.req); });
    if (!stats) return std::unexpected(AppError::config("polish task failed: " + stats.error().text));
    return std::move(*stats);
}

Reply<bool> has_playback_cmd(Context& ctx, const SessionArgs& args) { return session_has_playback_audio(ctx.app, ctx.vault, args.session_id); }

Reply<Binary> playback_bytes_cmd(Context& ctx, const SessionArgs& args) {
    auto bytes = run_blocking_task("tamsu-playback", [&] { return session_playback_audio_bytes(ctx.app, ctx.vault, args.session_id); });
    if (!bytes) return std::unexpected(AppError::config("playback task failed: " + bytes.error().text));
    // The first star opens the task's result and the second the work's, so the work's own error
    // has to be ruled out before the bytes are moved out.
    if (!*bytes) return std::unexpected(bytes->error());
    return Binary{std::move(**bytes)};
}

}  // namespace

// The template argument has to fit the handler: true reads `model` for transcribe, false leaves it
// out for dedup.
std::vector<Command> pipeline_commands() {
    return {{"transcribe", with_args<ReqArgs<SessionRequest<true>>>(transcribe_cmd)},
            {"dedup", with_args<ReqArgs<SessionRequest<false>>>(dedup_cmd)},
            {"polish", with_args<ReqArgs<PolishRequest>>(polish_cmd)},
            {"session_has_playback_audio", with_args<SessionArgs>(has_playback_cmd)},
            {"session_playback_audio_bytes", with_args<SessionArgs>(playback_bytes_cmd)}};
}

}  // namespace app_core::commands::pipeline
