// The shell's handlers: one line for each command the command table gives to the shell's family, and
// none for another family's, whose handlers app_core registers (app_core/commands/common/registry.hpp).
// Both are checked as this file compiles. bind<body> reads the arguments into the record BODY takes.
#include <algorithm>
#include <array>

#include "commands/call.hpp"

namespace tamsu_app::commands {
namespace {

using app_core::error::ErrorKind;

constexpr std::array BINDINGS{
    // shell and information
    bind<accept_eula>("accept_eula"),
    bind<eula_status>("eula_status"),
    bind<accept_consent>("accept_consent"),
    bind<consent_status>("consent_status"),
    bind<open_external>("open_external"),
    bind<open_logs_dir>("open_logs_dir"),
    bind<open_profile_dir>("open_profile_dir"),
    bind<env_profile_dir>("env_profile_dir"),
    bind<build_info>("build_info"),
    bind<check_for_update>("check_for_update", {ErrorKind::Provider, "update check task failed: "}),
    // windows and meeting reminders
    bind<show_main_window>("show_main_window"),
    bind<show_mini_window>("show_mini_window"),
    bind<show_reminder_window>("show_reminder_window"),
    bind<reminder_action>("reminder_action"),
    bind<reminder_payload>("reminder_payload"),
    // speech models
    bind<list_asr_models>("list_asr_models"),
    bind<asr_model_available>("asr_model_available"),
    bind<set_active_asr_model>("set_active_asr_model"),
    bind<delete_asr_model>("delete_asr_model"),
    bind<cancel_asr_download>("cancel_asr_download"),
    bind<download_asr_model>("download_asr_model", {ErrorKind::Io, "download task join: "}),
    bind<model_families_status>("model_families_status"),
    // the MCP server; search and question answering are in app_core's table
    bind<mcp_status>("mcp_status"),
    bind<mcp_apply>("mcp_apply"),
    bind<mcp_regenerate_token>("mcp_regenerate_token"),
    bind<mcp_port_available>("mcp_port_available"),
    // speech levels, provider models and recordings storage, whose operations are in app_core
    bind<calibrate_speech_level>("calibrate_speech_level", {ErrorKind::Config, "calibration task failed: "}),
    bind<speech_level_set_override>("speech_level_set_override"),
    bind<speech_levels_list>("speech_levels_list"),
    bind<list_provider_models>("list_provider_models", {ErrorKind::Provider, "blocking-pool join error: "}),
    bind<recordings_stats>("recordings_stats"),
    bind<recordings_delete_all>("recordings_delete_all"),
    // finalize
    bind<read_finalize_status>("read_finalize_status"),
    bind<mark_session_complete>("mark_session_complete"),
    bind<finalize_recovery>("finalize_recovery"),
    bind<retry_finalize>("retry_finalize"),
    bind<recording_finalize_and_summarize>("recording_finalize_and_summarize", {ErrorKind::Provider, "blocking-pool join error: "}),
    bind<recording_resume_finalize>("recording_resume_finalize", {ErrorKind::Provider, "blocking-pool join error: "}),
    bind<repair_session>("repair_session"),
    // the preview mic meter and the live transcript
    bind<start_mic_meter>("start_mic_meter"),
    bind<stop_mic_meter>("stop_mic_meter"),
    bind<read_live_transcript>("read_live_transcript"),
    // the active recording
    bind<start_recording>("start_recording"),
    bind<stop_recording>("stop_recording"),
    bind<cancel_recording>("cancel_recording"),
    bind<pause_recording>("pause_recording"),
    bind<resume_recording>("resume_recording"),
    bind<current_recording>("current_recording"),
    bind<recording_snapshot>("recording_snapshot"),
    bind<set_mic_muted>("set_mic_muted"),
    bind<switch_recording_mic>("switch_recording_mic"),
    bind<maybe_rotate_chunk>("maybe_rotate_chunk"),
    // the session library: spawned bodies that need the recording slot or the shell's dialogs
    bind<list_sessions>("list_sessions", {ErrorKind::Config, "list sessions task failed: "}),
    bind<import_audio_meeting>("import_audio_meeting", {ErrorKind::Config, "import task failed: "}),
    bind<save_text_file>("save_text_file", {ErrorKind::Config, "save task failed: "}),
    bind<delete_session>("delete_session", {ErrorKind::Config, "delete task failed: "}),
    bind<truncate_session_after>("truncate_session_after"),
    bind<split_session_at>("split_session_at"),
    // speakers, and the voiceprint detach that shares their after-edit step
    bind<list_session_speakers>("list_session_speakers"),
    bind<add_session_speaker>("add_session_speaker"),
    bind<set_session_speaker_label>("set_session_speaker_label"),
    bind<remove_speaker_cluster>("remove_speaker_cluster"),
    bind<detach_speaker_voiceprint>("detach_speaker_voiceprint"),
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
