// The shell's handlers: one line for each command the command table gives to the shell's family, and
// none for another family's, whose handlers app_core registers (app_core/commands/common/registry.hpp).
// Both are checked as this file compiles.
#include <algorithm>
#include <array>

#include "commands/call.hpp"

namespace tamsu_app::commands {
namespace {

using app_core::error::ErrorKind;

constexpr std::array BINDINGS{
    // shell and information
    Binding{"accept_eula", accept_eula},
    Binding{"eula_status", eula_status},
    Binding{"accept_consent", accept_consent},
    Binding{"consent_status", consent_status},
    Binding{"open_external", open_external},
    Binding{"open_logs_dir", open_logs_dir},
    Binding{"open_profile_dir", open_profile_dir},
    Binding{"env_profile_dir", env_profile_dir},
    Binding{"build_info", build_info},
    Binding{"check_for_update", check_for_update, {ErrorKind::Provider, "update check task failed: "}},
    // windows and meeting reminders
    Binding{"show_main_window", show_main_window},
    Binding{"show_mini_window", show_mini_window},
    Binding{"show_reminder_window", show_reminder_window},
    Binding{"reminder_action", reminder_action},
    Binding{"reminder_payload", reminder_payload},
    // speech models
    Binding{"list_asr_models", list_asr_models},
    Binding{"asr_model_available", asr_model_available},
    Binding{"set_active_asr_model", set_active_asr_model},
    Binding{"delete_asr_model", delete_asr_model},
    Binding{"cancel_asr_download", cancel_asr_download},
    Binding{"download_asr_model", download_asr_model, {ErrorKind::Io, "download task join: "}},
    Binding{"model_families_status", model_families_status},
    // the MCP server; search and question answering are in app_core's table
    Binding{"mcp_status", mcp_status},
    Binding{"mcp_apply", mcp_apply},
    Binding{"mcp_regenerate_token", mcp_regenerate_token},
    Binding{"mcp_port_available", mcp_port_available},
    // speech levels, provider models and recordings storage, whose operations are in app_core
    Binding{"calibrate_speech_level", calibrate_speech_level, {ErrorKind::Config, "calibration task failed: "}},
    Binding{"speech_level_set_override", speech_level_set_override},
    Binding{"speech_levels_list", speech_levels_list},
    Binding{"list_provider_models", list_provider_models, {ErrorKind::Provider, "blocking-pool join error: "}},
    Binding{"recordings_stats", recordings_stats},
    Binding{"recordings_delete_all", recordings_delete_all},
    // finalize
    Binding{"read_finalize_status", read_finalize_status},
    Binding{"mark_session_complete", mark_session_complete},
    Binding{"finalize_recovery", finalize_recovery},
    Binding{"retry_finalize", retry_finalize},
    Binding{"recording_finalize_and_summarize", recording_finalize_and_summarize, {ErrorKind::Provider, "blocking-pool join error: "}},
    Binding{"recording_resume_finalize", recording_resume_finalize, {ErrorKind::Provider, "blocking-pool join error: "}},
    Binding{"repair_session", repair_session},
    // the preview mic meter and the live transcript
    Binding{"start_mic_meter", start_mic_meter},
    Binding{"stop_mic_meter", stop_mic_meter},
    Binding{"read_live_transcript", read_live_transcript},
    // the active recording
    Binding{"start_recording", start_recording},
    Binding{"stop_recording", stop_recording},
    Binding{"cancel_recording", cancel_recording},
    Binding{"pause_recording", pause_recording},
    Binding{"resume_recording", resume_recording},
    Binding{"current_recording", current_recording},
    Binding{"recording_snapshot", recording_snapshot},
    Binding{"set_mic_muted", set_mic_muted},
    Binding{"switch_recording_mic", switch_recording_mic},
    Binding{"maybe_rotate_chunk", maybe_rotate_chunk},
    // the session library: spawned bodies that need the recording slot or the shell's dialogs
    Binding{"list_sessions", list_sessions, {ErrorKind::Config, "list sessions task failed: "}},
    Binding{"import_audio_meeting", import_audio_meeting, {ErrorKind::Config, "import task failed: "}},
    Binding{"save_text_file", save_text_file, {ErrorKind::Config, "save task failed: "}},
    Binding{"delete_session", delete_session, {ErrorKind::Config, "delete task failed: "}},
    Binding{"truncate_session_after", truncate_session_after},
    Binding{"split_session_at", split_session_at},
    // speakers, and the voiceprint detach that shares their after-edit step
    Binding{"list_session_speakers", list_session_speakers},
    Binding{"add_session_speaker", add_session_speaker},
    Binding{"set_session_speaker_label", set_session_speaker_label},
    Binding{"remove_speaker_cluster", remove_speaker_cluster},
    Binding{"detach_speaker_voiceprint", detach_speaker_voiceprint},
};

using app_core::commands::COMMAND_TABLE;
using app_core::commands::SHELL_FAMILY;

constexpr bool binds_only_the_shells_commands_once() {
    for (std::size_t i = 0; i < BINDINGS.size(); ++i) {
        if (BINDINGS[i].name.entry().family != SHELL_FAMILY) return false;
        for (std::size_t j = i + 1; j < BINDINGS.size(); ++j)
            if (BINDINGS[i].name == BINDINGS[j].name) return false;
    }
    return true;
}
constexpr bool binds_every_shell_command() {
    return std::ranges::count(COMMAND_TABLE, SHELL_FAMILY, &CommandEntry::family) == std::ssize(BINDINGS);
}
static_assert(binds_only_the_shells_commands_once(), "a line binds a command of another family, or one command twice");
static_assert(binds_every_shell_command(), "a command of the shell's family has no line here");

}  // namespace

const Binding* find_binding(const CommandEntry& entry) {
    auto it = std::ranges::find(BINDINGS, &entry, [](const Binding& b) { return &b.name.entry(); });
    return it == BINDINGS.end() ? nullptr : &*it;
}

}  // namespace tamsu_app::commands
