#pragma once
// The command surface's 149 commands, and the one place that names them: how each runs (inside the
// dispatch call, or spawned on the async runtime), the family that implements it (the folder
// app_core/commands/<family>, or "shell" for the shell's own handlers) and whether it starts, ends or
// changes the one recording. Handlers are registered under a CommandName, which compiles only for a
// name of this table; whether this build has an entry's operation is whether its handler exists.
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace app_core::commands {

enum class Runs { Sync, Spawned };

struct CommandEntry {
    std::string_view name;
    Runs runs;
    std::string_view family;
    // Runs after the recording commands sent before it have ended, so each sees the recorder as they left it.
    bool changes_recording = false;
};

// The family of the handlers the shell binds itself (windows, restart, events to pages, the recording slot).
inline constexpr std::string_view SHELL_FAMILY = "shell";

inline constexpr std::size_t COMMAND_COUNT = 149;
inline constexpr std::size_t SHORTEST_COMMAND = 5;   // dedup
inline constexpr std::size_t LONGEST_COMMAND = 34;   // session_speaker_sample_audio_bytes

// clang-format off
inline constexpr std::array<CommandEntry, COMMAND_COUNT> COMMAND_TABLE = [] {
    constexpr Runs S = Runs::Sync;
    constexpr Runs P = Runs::Spawned;
    constexpr std::string_view SHELL = SHELL_FAMILY;
    constexpr bool RECORDING = true;
    return std::array<CommandEntry, COMMAND_COUNT>{{
        // shell and information
        {"accept_eula", S, SHELL},
        {"eula_status", S, SHELL},
        {"accept_consent", S, SHELL},
        {"consent_status", S, SHELL},
        {"open_external", S, SHELL},
        {"open_logs_dir", S, SHELL},
        {"open_profile_dir", S, SHELL},
        {"env_profile_dir", S, SHELL},
        {"build_info", S, SHELL},
        {"check_for_update", P, SHELL},
        // windows and meeting reminders
        {"show_main_window", S, SHELL},
        {"show_mini_window", S, SHELL},
        {"show_reminder_window", S, SHELL},
        {"reminder_action", S, SHELL},
        {"reminder_payload", S, SHELL},
        // speech models
        {"list_asr_models", S, SHELL},
        {"asr_model_available", S, SHELL},
        {"set_active_asr_model", S, SHELL},
        {"delete_asr_model", S, SHELL},
        {"cancel_asr_download", S, SHELL},
        {"download_asr_model", P, SHELL},
        {"model_families_status", S, SHELL},
        // search, question answering and MCP
        {"search_sessions", P, "search"},
        {"qa_ask_stream", P, "search"},
        {"mcp_status", P, SHELL},
        {"mcp_apply", P, SHELL},
        {"mcp_regenerate_token", P, SHELL},
        {"mcp_port_available", P, SHELL},
        // calendar update, default prompt and session processing
        {"update_calendar_subscription", S, "calendar"},
        {"set_default_summary_prompt", S, "settings"},
        {"dedup", P, "pipeline"},
        {"polish", P, "pipeline"},
        {"calibrate_speech_level", P, SHELL},
        {"speech_level_set_override", P, SHELL},
        {"extract_session_chapters", P, "chapters"},
        {"session_speaker_sample_text", P, "voiceprints"},
        {"session_speaker_sample_audio_bytes", P, "voiceprints"},
        {"enroll_voiceprint_from_speaker", P, "voiceprints"},
        {"recording_finalize_and_summarize", P, SHELL},
        // recording
        {"current_recording", S, SHELL},
        {"recording_snapshot", S, SHELL},
        {"set_mic_muted", S, SHELL},
        {"maybe_rotate_chunk", S, SHELL},
        {"session_has_playback_audio", S, "pipeline"},
        {"start_recording", P, SHELL, RECORDING},
        {"stop_recording", P, SHELL, RECORDING},
        {"pause_recording", P, SHELL, RECORDING},
        {"resume_recording", P, SHELL, RECORDING},
        {"cancel_recording", P, SHELL, RECORDING},
        {"switch_recording_mic", P, SHELL, RECORDING},
        {"list_audio_sources", P, "settings"},
        {"speech_levels_list", P, SHELL},
        {"start_mic_meter", P, SHELL},
        {"stop_mic_meter", P, SHELL},
        // finalize
        {"read_finalize_status", S, SHELL},
        {"mark_session_complete", S, SHELL},
        {"recording_resume_finalize", P, SHELL},
        {"retry_finalize", P, SHELL},
        {"finalize_recovery", P, SHELL},
        {"repair_session", P, SHELL},
        {"transcribe", P, "pipeline"},
        // live transcript
        {"read_live_transcript", S, SHELL},
        // settings and appearance
        {"read_settings", S, "settings"},
        {"write_settings", S, "settings"},
        {"machine_settings", S, "settings"},
        {"update_machine_settings", S, "settings"},
        {"list_css_themes", S, "settings"},
        {"read_css_theme", S, "settings"},
        {"set_diarizer", S, "settings"},
        {"diarizer_status", S, "settings"},
        // providers
        {"list_providers", S, "vault"},
        {"summary_provider_status", S, "summary"},
        {"set_provider", P, "vault"},
        {"list_provider_models", P, SHELL},
        // vault
        {"vault_status", S, "vault"},
        {"vault_kind", S, "vault"},
        {"lock_vault", S, "vault"},
        {"reset_vault", S, "vault"},
        {"init_vault", P, "vault"},
        {"unlock_vault", P, "vault"},
        {"change_vault_passphrase", P, "vault"},
        {"switch_vault_mode", P, "vault"},
        {"init_vault_machine_mode", P, "vault"},
        // profile location
        {"bootstrap_status", S, "settings"},
        {"bootstrap_set", S, "settings"},
        {"switch_profile", S, "settings"},
        {"probe_profile_dir", S, "settings"},
        {"move_profile", P, "settings"},
        // tags and contacts
        {"list_tags", S, "library"},
        {"create_tag", S, "library"},
        {"update_tag", S, "library"},
        {"delete_tag", S, "library"},
        {"search_tags", S, "library"},
        {"list_contacts", S, "library"},
        // session metadata and notes
        {"session_meta_get", S, "library"},
        {"session_meta_update", S, "library"},
        {"session_assign_tags", S, "library"},
        {"session_notes_load", S, "library"},
        {"session_notes_save", S, "library"},
        {"create_note_session", S, "library"},
        // session library
        {"read_session", S, "library"},
        {"list_sessions", P, SHELL},
        {"import_audio_meeting", P, SHELL},
        {"save_text_file", P, SHELL},
        {"delete_session", P, SHELL},
        {"recordings_stats", P, SHELL},
        {"session_playback_audio_bytes", P, "pipeline"},
        {"split_session_at", P, SHELL},
        {"truncate_session_after", P, SHELL},
        {"recordings_delete_all", P, SHELL},
        // speakers
        {"list_session_speakers", S, SHELL},
        {"add_session_speaker", S, SHELL},
        {"set_session_speaker_label", S, SHELL},
        {"remove_speaker_cluster", S, SHELL},
        // voiceprints
        {"list_voiceprints", S, "voiceprints"},
        {"rename_voiceprint", S, "voiceprints"},
        {"delete_voiceprint", S, "voiceprints"},
        {"detach_speaker_voiceprint", S, SHELL},
        {"diarize_session", P, "voiceprints"},
        {"rematch_all_sessions", P, "voiceprints"},
        // summaries, analyses and chapters
        {"summary_load", S, "summary"},
        {"summary_save_edit", S, "summary"},
        {"analysis_load", S, "summary"},
        {"load_session_chapters", S, "chapters"},
        {"summary_regenerate", P, "summary"},
        {"run_analysis", P, "summary"},
        // prompts
        {"list_prompts", S, "prompts"},
        {"save_prompt", S, "prompts"},
        {"reset_prompt", S, "prompts"},
        {"delete_prompt", S, "prompts"},
        // live chat
        {"live_chat_load", S, "llm_text"},
        {"live_chat_delete", S, "llm_text"},
        {"live_chat_send_stream", P, "llm_text"},
        // workflows
        {"workflows_list", S, "workflows"},
        {"workflow_upsert", S, "workflows"},
        {"workflow_delete", S, "workflows"},
        {"workflow_queue_state", S, "workflows"},
        {"workflow_history_read", S, "workflows"},
        // integrations
        {"list_integrations", S, "integrations"},
        {"integration_history", S, "integrations"},
        {"upsert_integration", P, "integrations"},
        {"delete_integration", P, "integrations"},
        {"integration_push", P, "integrations"},
        // calendar
        {"list_calendar_subscriptions", S, "calendar"},
        {"add_calendar_subscription", S, "calendar"},
        {"delete_calendar_subscription", S, "calendar"},
        {"list_upcoming_events", S, "calendar"},
        {"dismiss_calendar_event", S, "calendar"},
        {"refresh_calendars", P, "calendar"},
    }};
}();
// clang-format on

std::span<const CommandEntry> command_table();
// The entry whose name equals NAME byte for byte; null otherwise. Allocates nothing.
const CommandEntry* find_command(std::string_view name);
std::string_view runs_name(Runs runs);  // "sync" or "spawned"

namespace detail {
// Never defined: reaching it while a CommandName is compiled fails the build with its name.
void command_not_in_the_command_table();

consteval const CommandEntry& entry_named(std::string_view name) {
    for (const auto& e : COMMAND_TABLE)
        if (e.name == name) return e;
    command_not_in_the_command_table();
    return COMMAND_TABLE[0];
}
}  // namespace detail

// A command's name as a handler is registered or bound under it: written as a literal, it compiles
// only when the table holds the name, and it carries the table's entry.
class CommandName {
public:
    template <std::size_t N>
    consteval CommandName(const char (&name)[N]) : entry_(&detail::entry_named(std::string_view(name, N - 1))) {}

    constexpr const CommandEntry& entry() const { return *entry_; }
    friend constexpr bool operator==(const CommandName& a, const CommandName& b) { return a.entry_ == b.entry_; }
    friend constexpr bool operator==(const CommandName& a, std::string_view name) { return a.entry_->name == name; }

private:
    const CommandEntry* entry_;
};

}  // namespace app_core::commands
