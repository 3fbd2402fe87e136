// The speaker commands of one session, and detaching a known voice from one of its clusters. Each
// calls the library with its arguments unchanged; a successful edit ends with after_speaker_change
// before the answer.
#include <type_traits>

#include "app_core/sessions/session_speakers.hpp"
#include "app_core/sessions/session_transcript.hpp"
#include "app_core/commands/voiceprints/speaker_map.hpp"
#include "app_core/library_events.hpp"
#include "commands/call.hpp"
#include "tamsu_app/speaker_edits.hpp"

namespace tamsu_app {

// The transcript is rendered again before the event, so that a page reloading on the event can
// read the new text. A failed rendering is ignored: the edit already stands, and the event must
// still go out.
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
    // A failed edit returns here, with no new rendering and no event.
    if (!edit) return core::error_answer(edit.error());
    after_speaker_change(call.app, state, session_id);
    // The choice has to be made at compile time, because an expected of void has no value to
    // dereference and the other branch would not compile for it.
    if constexpr (std::is_void_v<T>)
        return null_answer();
    else
        return Value(ordered_json(*edit));
}

}  // namespace

// Only reads, so it does not go through edited() and sends no change event.
Outcome<std::vector<sessions::SessionSpeaker>> list_session_speakers(Call& call, const SessionArgs& args) {
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    auto speakers = sessions::list_session_speakers((*state)->profile_dir(), args.session_id);
    if (!speakers) return failure(speakers.error());
    return std::move(*speakers);
}

// The library call is an argument of edited(), so it has finished before edited() looks at its
// result. The other edits below rely on the same order.
Answer add_session_speaker(Call& call, const AddSpeakerArgs& args) {
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    return edited(call, **state, args.session_id,
                  sessions::add_session_speaker((*state)->profile_dir(), args.session_id, args.display_name, args.email, args.voiceprint_id));
}

Answer set_session_speaker_label(Call& call, const SpeakerLabelArgs& args) {
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    return edited(call, **state, args.session_id,
                  sessions::set_session_speaker_label((*state)->profile_dir(), args.session_id, args.cluster_id, args.display_name, args.email));
}

Answer remove_speaker_cluster(Call& call, const ClusterArgs& args) {
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    return edited(call, **state, args.session_id, sessions::remove_speaker_cluster((*state)->profile_dir(), args.session_id, args.cluster_id));
}

// This edit takes the whole application state, where the others take just the profile folder and
// the session id. It still ends in the same shared step.
Answer detach_speaker_voiceprint(Call& call, const ClusterArgs& args) {
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    return edited(call, **state, args.session_id, core::voiceprints::detach_speaker_voiceprint(**state, args.session_id, args.cluster_id));
}

}  // namespace commands
}  // namespace tamsu_app
