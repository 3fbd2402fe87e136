#pragma once
// What a shell-side command handler gets: the application handle, its own name and how it runs, the
// managed state it asks for and its arguments, read into the record it takes (commands/arguments.hpp);
// and the table that binds names to such handlers.
#include <nlohmann/json.hpp>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "app_core/commands/common/registry.hpp"
#include "app_core/commands/finalize/status_files.hpp"
#include "app_core/commands/library/split_session.hpp"
#include "app_core/commands/library/storage.hpp"
#include "app_core/commands/library/truncate_session.hpp"
#include "app_core/commands/speech_levels/speech_levels.hpp"
#include "app_core/commands/update/update_check.hpp"
#include "app_core/error.hpp"
#include "app_core/model_families.hpp"
#include "app_core/models.hpp"
#include "app_core/sessions/listing.hpp"
#include "app_core/sessions/session_speakers.hpp"
#include "app_core/state.hpp"
#include "commands/answers.hpp"
#include "commands/arguments.hpp"
#include "records/answers.hpp"
#include "tamsu_app/app_handle.hpp"
#include "tamsu_app/dispatcher.hpp"
#include "tamsu_app/live_transcript.hpp"

namespace tamsu_app::commands {

using app_core::commands::Answer;
using app_core::commands::failure;
using app_core::commands::Outcome;
using app_core::commands::Reply;
using app_core::commands::Value;
using nlohmann::ordered_json;

struct Call {
    AppHandle& app;
    const CommandEntry& entry;
    std::string window = {};  // the calling window's label; a streamed answer's frames go there alone

    // The managed state of type T, or the rejection the command answers when it was never managed.
    // FIELD is the handler's parameter name ("state", "vault").
    template <class T>
    std::expected<std::shared_ptr<T>, nlohmann::json> need(std::string_view field, std::string_view type_name) const {
        if (auto s = app.state<T>()) return s;
        return std::unexpected(not_managed(field, type_name));
    }
    nlohmann::json not_managed(std::string_view field, std::string_view type_name) const;
    // The profile's state, which most handlers take under the name "state".
    std::expected<std::shared_ptr<app_core::state::AppState>, nlohmann::json> app_state() const {
        return need<app_core::state::AppState>("state", "app_core::state::AppState");
    }
};

using Handler = Answer (*)(Call& call, const nlohmann::json& args);

// How a spawned command answers when its work fails instead of returning: the variant and the text
// before the failure ("download task join: ").
struct JoinFailure {
    app_core::error::ErrorKind kind = app_core::error::ErrorKind::Config;
    std::string_view prefix;  // empty: "<name> task failed: "
};

struct Binding {
    app_core::commands::CommandName name;
    Handler run;
    JoinFailure join = {};
    app_core::commands::ArgsShape args = nullptr;      // the shape of its argument record, when it reads one
    app_core::commands::AnswerShape answer = nullptr;  // the shape of its answer, when its body says
};

namespace detail {

// The argument record a body takes: its second parameter, none when it has only the call; and what it returns.
template <class R, class Args>
Args args_of(R (*)(Call&, const Args&));
template <class R>
app_core::commands::NoArgs args_of(R (*)(Call&));
template <auto Body>
using ArgsOf = decltype(args_of(Body));
template <class R, class... P>
R result_of(R (*)(P...));
template <auto Body>
using ResultOf = decltype(result_of(Body));

// Reads BODY's argument record from the call's JSON, then runs it; a failed read is the answer.
template <auto Body>
Answer read_then_run(Call& call, const nlohmann::json& json) {
    using Args = ArgsOf<Body>;
    auto args = app_core::commands::read_args<Args>(call.entry.name, json);
    if (!args) return std::unexpected(std::move(args.error()));
    if constexpr (std::is_same_v<Args, app_core::commands::NoArgs>)
        return app_core::commands::to_answer(Body(call));
    else
        return app_core::commands::to_answer(Body(call, *args));
}

}  // namespace detail

// NAME's line: BODY with its argument record read for it and described by its shape, and its answer's
// shape when BODY says what it answers (app_core/commands/common/answer_shape.hpp).
template <auto Body>
constexpr Binding bind(app_core::commands::CommandName name, JoinFailure join = {}) {
    return Binding{name, detail::read_then_run<Body>, join, &app_core::commands::args_shape<detail::ArgsOf<Body>>,
                   app_core::commands::answer_shape_of<detail::ResultOf<Body>>()};
}

// The shell's own handler of ENTRY; null when it has none (the command's family is not the shell).
const Binding* find_binding(const CommandEntry& entry);

// Answer helpers.
inline Answer null_answer() { return Value(ordered_json(nullptr)); }
template <class T>
Answer error_or_null(const std::expected<void, T>& r) {
    if (!r) return app_core::commands::error_answer(r.error());
    return null_answer();
}
// A path as the pages get it: text, with bytes that are not UTF-8 replaced when the answer is written.
inline ordered_json path_text(const std::filesystem::path& p) { return ordered_json(p.string()); }

// Each family's handlers, gathered by bindings.cpp.
Reply<void> accept_eula(Call&);
Reply<bool> eula_status(Call&);
Reply<void> accept_consent(Call&);
Reply<bool> consent_status(Call&);
Reply<void> open_external(Call&, const UrlArgs&);
Answer open_logs_dir(Call&);
Answer open_profile_dir(Call&);
Reply<std::optional<std::string>> env_profile_dir(Call&);
Reply<BuildInfo> build_info(Call&);
Reply<app_core::commands::update::UpdateInfo> check_for_update(Call&);

Answer show_main_window(Call&);
Answer show_mini_window(Call&);
Answer show_reminder_window(Call&, const ReminderArgs&);
Answer reminder_action(Call&, const ReminderActionArgs&);
Outcome<std::optional<std::string>> reminder_payload(Call&);

Outcome<std::vector<app_core::models::AsrModelListItem>> list_asr_models(Call&);
Outcome<bool> asr_model_available(Call&);
Outcome<std::vector<app_core::models::ModelFamilyState>> model_families_status(Call&);
Answer set_active_asr_model(Call&, const IdArgs&);
Answer delete_asr_model(Call&, const IdArgs&);
Answer cancel_asr_download(Call&, const RequestArgs&);
Answer download_asr_model(Call&, const DownloadArgs&);

Outcome<records::McpStatus> mcp_status(Call&);
Outcome<records::McpStatus> mcp_apply(Call&);
Outcome<records::McpStatus> mcp_regenerate_token(Call&);
Outcome<bool> mcp_port_available(Call&, const PortArgs&);

Answer calibrate_speech_level(Call&, const CalibrateArgs&);
Answer speech_level_set_override(Call&, const LevelOverrideArgs&);
Outcome<std::vector<app_core::commands::speech_levels::SpeechLevelEntry>> speech_levels_list(Call&);
Outcome<std::vector<std::string>> list_provider_models(Call&, const ProviderModelsArgs&);
Outcome<app_core::commands::library::RecordingsStats> recordings_stats(Call&);
Outcome<app_core::commands::library::DeleteRecordingsOutcome> recordings_delete_all(Call&);

Outcome<std::optional<app_core::commands::finalize::FinalizeStatus>> read_finalize_status(Call&, const SessionArgs&);
Answer mark_session_complete(Call&, const SessionArgs&);
Outcome<app_core::commands::finalize::FinalizeRecovery> finalize_recovery(Call&, const SessionArgs&);
Answer retry_finalize(Call&, const SessionArgs&);
Answer recording_finalize_and_summarize(Call&, const FinalizeArgs&);
Answer recording_resume_finalize(Call&, const FinalizeArgs&);
Outcome<std::uint32_t> repair_session(Call&, const SessionArgs&);
Answer start_mic_meter(Call&, const MeterArgs&);
Answer stop_mic_meter(Call&, const RequestArgs&);
Outcome<std::vector<LiveTranscriptEntry>> read_live_transcript(Call&, const SessionArgs&);
Outcome<records::RecordingStatus> start_recording(Call&, const StartArgs&);
Answer stop_recording(Call&);
Answer cancel_recording(Call&);
Answer pause_recording(Call&);
Answer resume_recording(Call&);
Outcome<std::optional<std::string>> current_recording(Call&);
Outcome<std::optional<records::RecordingStatus>> recording_snapshot(Call&);
Answer set_mic_muted(Call&, const MutedArgs&);
Answer switch_recording_mic(Call&, const SourceArgs&);
Answer maybe_rotate_chunk(Call&, const RotationArgs&);

Outcome<std::vector<app_core::sessions::SessionListItem>> list_sessions(Call&);
Outcome<records::ImportAudioAnswer> import_audio_meeting(Call&, const ImportArgs&);
Answer save_text_file(Call&, const SaveTextArgs&);
Answer delete_session(Call&, const SessionArgs&);
Outcome<app_core::commands::library::TruncateOutcome> truncate_session_after(Call&, const CutArgs&);
Outcome<app_core::commands::library::SplitOutcome> split_session_at(Call&, const CutArgs&);

Outcome<std::vector<app_core::sessions::SessionSpeaker>> list_session_speakers(Call&, const SessionArgs&);
Answer add_session_speaker(Call&, const AddSpeakerArgs&);
Answer set_session_speaker_label(Call&, const SpeakerLabelArgs&);
Answer remove_speaker_cluster(Call&, const ClusterArgs&);
Answer detach_speaker_voiceprint(Call&, const ClusterArgs&);

}  // namespace tamsu_app::commands
