#pragma once
// What a shell-side command handler gets: the application handle, its own name and how it runs, and
// the managed state it asks for; and the table that binds names to such handlers.
#include <nlohmann/json.hpp>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "app_core/commands/common/registry.hpp"
#include "app_core/error.hpp"
#include "app_core/state.hpp"
#include "tamsu_app/app_handle.hpp"
#include "tamsu_app/dispatcher.hpp"

namespace tamsu_app::commands {

using app_core::commands::Answer;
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
    app_core::commands::ArgsShape args = nullptr;  // the shape of its argument record, when it reads one
};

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
Answer accept_eula(Call&, const nlohmann::json&);
Answer eula_status(Call&, const nlohmann::json&);
Answer accept_consent(Call&, const nlohmann::json&);
Answer consent_status(Call&, const nlohmann::json&);
Answer open_external(Call&, const nlohmann::json&);
Answer open_logs_dir(Call&, const nlohmann::json&);
Answer open_profile_dir(Call&, const nlohmann::json&);
Answer env_profile_dir(Call&, const nlohmann::json&);
Answer build_info(Call&, const nlohmann::json&);
Answer check_for_update(Call&, const nlohmann::json&);

Answer show_main_window(Call&, const nlohmann::json&);
Answer show_mini_window(Call&, const nlohmann::json&);
Answer show_reminder_window(Call&, const nlohmann::json&);
Answer reminder_action(Call&, const nlohmann::json&);
Answer reminder_payload(Call&, const nlohmann::json&);

Answer list_asr_models(Call&, const nlohmann::json&);
Answer asr_model_available(Call&, const nlohmann::json&);
Answer model_families_status(Call&, const nlohmann::json&);
Answer set_active_asr_model(Call&, const nlohmann::json&);
Answer delete_asr_model(Call&, const nlohmann::json&);
Answer cancel_asr_download(Call&, const nlohmann::json&);
Answer download_asr_model(Call&, const nlohmann::json&);

Answer mcp_status(Call&, const nlohmann::json&);
Answer mcp_apply(Call&, const nlohmann::json&);
Answer mcp_regenerate_token(Call&, const nlohmann::json&);
Answer mcp_port_available(Call&, const nlohmann::json&);

Answer calibrate_speech_level(Call&, const nlohmann::json&);
Answer speech_level_set_override(Call&, const nlohmann::json&);
Answer speech_levels_list(Call&, const nlohmann::json&);
Answer list_provider_models(Call&, const nlohmann::json&);
Answer recordings_stats(Call&, const nlohmann::json&);
Answer recordings_delete_all(Call&, const nlohmann::json&);

Answer read_finalize_status(Call&, const nlohmann::json&);
Answer mark_session_complete(Call&, const nlohmann::json&);
Answer finalize_recovery(Call&, const nlohmann::json&);
Answer retry_finalize(Call&, const nlohmann::json&);
Answer recording_finalize_and_summarize(Call&, const nlohmann::json&);
Answer recording_resume_finalize(Call&, const nlohmann::json&);
Answer repair_session(Call&, const nlohmann::json&);
Answer start_mic_meter(Call&, const nlohmann::json&);
Answer stop_mic_meter(Call&, const nlohmann::json&);
Answer read_live_transcript(Call&, const nlohmann::json&);
Answer start_recording(Call&, const nlohmann::json&);
Answer stop_recording(Call&, const nlohmann::json&);
Answer cancel_recording(Call&, const nlohmann::json&);
Answer pause_recording(Call&, const nlohmann::json&);
Answer resume_recording(Call&, const nlohmann::json&);
Answer current_recording(Call&, const nlohmann::json&);
Answer recording_snapshot(Call&, const nlohmann::json&);
Answer set_mic_muted(Call&, const nlohmann::json&);
Answer switch_recording_mic(Call&, const nlohmann::json&);
Answer maybe_rotate_chunk(Call&, const nlohmann::json&);

Answer list_sessions(Call&, const nlohmann::json&);
Answer import_audio_meeting(Call&, const nlohmann::json&);
Answer save_text_file(Call&, const nlohmann::json&);
Answer delete_session(Call&, const nlohmann::json&);
Answer truncate_session_after(Call&, const nlohmann::json&);
Answer split_session_at(Call&, const nlohmann::json&);

Answer list_session_speakers(Call&, const nlohmann::json&);
Answer add_session_speaker(Call&, const nlohmann::json&);
Answer set_session_speaker_label(Call&, const nlohmann::json&);
Answer remove_speaker_cluster(Call&, const nlohmann::json&);
Answer detach_speaker_voiceprint(Call&, const nlohmann::json&);

}  // namespace tamsu_app::commands
