// The speaker commands of one session, and detaching a known voice from one of its clusters. Each
// calls the library with its arguments unchanged; a successful edit ends with after_speaker_change
// before the answer.
#include <type_traits>

#include "app_core/sessions/session_speakers.hpp"
#include "app_core/sessions/session_transcript.hpp"
#include "app_core/commands/common/record_answer.hpp"
#include "app_core/commands/voiceprints/speaker_map.hpp"
#include "app_core/library_events.hpp"
#include "commands/call.hpp"
#include "tamsu_app/speaker_edits.hpp"

namespace tamsu_app {

void after_speaker_change(AppHandle& app, const app_core::state::AppState& state, std::string_view session_id) {
    (void)app_core::sessions::rerender_transcript(state, session_id);
    app_core::library_events::emit_library_changed(app.bus(), app_core::library_events::LibraryChangeKind::Updated, session_id);
}

namespace commands {
namespace {

namespace core = app_core::commands;
namespace sessions = app_core::sessions;
using app_core::error::AppError;

// The edit's answer, after the shared step when it succeeded.
template <class T>
Answer edited(Call& call, const app_core::state::AppState& state, const std::string& session_id, const std::expected<T, AppError>& edit) {
    if (!edit) return core::error_answer(edit.error());
    after_speaker_change(call.app, state, session_id);
    if constexpr (std::is_void_v<T>)
        return null_answer();
    else
        return Value(ordered_json(*edit));
}

// A session's cluster: the session id, then the cluster id.
struct ClusterArgs {
    std::string session_id;
    std::uint32_t cluster_id = 0;
};
std::expected<ClusterArgs, nlohmann::json> cluster_args(Call& call, const nlohmann::json& args) {
    auto id = core::required_arg<std::string>(call.entry.name, args, "sessionId");
    if (!id) return std::unexpected(id.error());
    auto cluster = core::required_arg<std::uint32_t>(call.entry.name, args, "clusterId");
    if (!cluster) return std::unexpected(cluster.error());
    return ClusterArgs{std::move(*id), *cluster};
}

}  // namespace

Answer list_session_speakers(Call& call, const nlohmann::json& args) {
    auto id = core::required_arg<std::string>(call.entry.name, args, "sessionId");
    if (!id) return std::unexpected(id.error());
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    return core::record_answer(sessions::list_session_speakers((*state)->profile_dir(), *id));
}

Answer add_session_speaker(Call& call, const nlohmann::json& args) {
    auto id = core::required_arg<std::string>(call.entry.name, args, "sessionId");
    if (!id) return std::unexpected(id.error());
    auto name = core::required_arg<std::string>(call.entry.name, args, "displayName");
    if (!name) return std::unexpected(name.error());
    auto email = core::optional_arg<std::optional<std::string>>(call.entry.name, args, "email");
    if (!email) return std::unexpected(email.error());
    auto voiceprint = core::optional_arg<std::optional<std::string>>(call.entry.name, args, "voiceprintId");
    if (!voiceprint) return std::unexpected(voiceprint.error());
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    return edited(call, **state, *id, sessions::add_session_speaker((*state)->profile_dir(), *id, *name, *email, *voiceprint));
}

Answer set_session_speaker_label(Call& call, const nlohmann::json& args) {
    auto c = cluster_args(call, args);
    if (!c) return std::unexpected(c.error());
    auto name = core::required_arg<std::string>(call.entry.name, args, "displayName");
    if (!name) return std::unexpected(name.error());
    auto email = core::optional_arg<std::optional<std::string>>(call.entry.name, args, "email");
    if (!email) return std::unexpected(email.error());
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    return edited(call, **state, c->session_id,
                  sessions::set_session_speaker_label((*state)->profile_dir(), c->session_id, c->cluster_id, *name, *email));
}

Answer remove_speaker_cluster(Call& call, const nlohmann::json& args) {
    auto c = cluster_args(call, args);
    if (!c) return std::unexpected(c.error());
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    return edited(call, **state, c->session_id, sessions::remove_speaker_cluster((*state)->profile_dir(), c->session_id, c->cluster_id));
}

Answer detach_speaker_voiceprint(Call& call, const nlohmann::json& args) {
    auto c = cluster_args(call, args);
    if (!c) return std::unexpected(c.error());
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    return edited(call, **state, c->session_id, core::voiceprints::detach_speaker_voiceprint(**state, c->session_id, c->cluster_id));
}

}  // namespace commands
}  // namespace tamsu_app
