// The 149 command names of the command surface.
//
// Making a command available once its operation exists:
//   1. Flip its `available` below from false to true.
//   2. Bind its handler, either
//      - in app_core: a Command of the same name registered through app_core/commands/registry.hpp
//        (its built-in tables or register_commands); the dispatcher runs it as this table says, or
//      - in the shell, when the handler needs the shell itself (windows, restart, events to pages):
//        one line in the table of src/commands/bindings.cpp.
// A registered handler is used even before its entry is flipped; the dispatcher tests check that every
// entry marked available has a handler.
#include "tamsu_app/command_table.hpp"

#include <array>
#include <cstdint>

namespace tamsu_app {
namespace {

constexpr Runs S = Runs::Sync;
constexpr Runs P = Runs::Spawned;

// clang-format off
constexpr std::array<CommandEntry, COMMAND_COUNT> TABLE{{
    // shell and information
    {"accept_eula", S, "shell", true},
    {"eula_status", S, "shell", true},
    {"accept_consent", S, "shell", true},
    {"consent_status", S, "shell", true},
    {"open_external", S, "shell", true},
    {"open_logs_dir", S, "shell", true},
    {"open_profile_dir", S, "shell", true},
    {"env_profile_dir", S, "shell", true},
    {"build_info", S, "shell", true},
    {"check_for_update", P, "shell", true},
    // windows and meeting reminders
    {"show_main_window", S, "windows", true},
    {"show_mini_window", S, "windows", true},
    {"show_reminder_window", S, "windows", true},
    {"reminder_action", S, "windows", true},
    {"reminder_payload", S, "windows", true},
    // speech models
    {"list_asr_models", S, "speech_models", true},
    {"asr_model_available", S, "speech_models", true},
    {"set_active_asr_model", S, "speech_models", true},
    {"delete_asr_model", S, "speech_models", true},
    {"cancel_asr_download", S, "speech_models", true},
    {"download_asr_model", P, "speech_models", true},
    {"model_families_status", S, "speech_models", true},
    // search, question answering and MCP
    {"search_sessions", P, "search_mcp", true},
    {"qa_ask_stream", P, "search_mcp", true},
    {"mcp_status", P, "search_mcp", true},
    {"mcp_apply", P, "search_mcp", true},
    {"mcp_regenerate_token", P, "search_mcp", true},
    {"mcp_port_available", P, "search_mcp", true},
    // calendar update, default prompt and session processing
    {"update_calendar_subscription", S, "session_processing", false},
    {"set_default_summary_prompt", S, "session_processing", false},
    {"dedup", P, "session_processing", true},
    {"polish", P, "session_processing", true},
    {"calibrate_speech_level", P, "session_processing", true},
    {"speech_level_set_override", P, "session_processing", true},
    {"extract_session_chapters", P, "session_processing", true},
    {"session_speaker_sample_text", P, "session_processing", true},
    {"session_speaker_sample_audio_bytes", P, "session_processing", true},
    {"enroll_voiceprint_from_speaker", P, "session_processing", true},
    {"recording_finalize_and_summarize", P, "session_processing", true},
    // recording
    {"current_recording", S, "recording", true},
    {"recording_snapshot", S, "recording", true},
    {"set_mic_muted", S, "recording", true},
    {"maybe_rotate_chunk", S, "recording", true},
    {"session_has_playback_audio", S, "recording", true},
    {"start_recording", P, "recording", true},
    {"stop_recording", P, "recording", true},
    {"pause_recording", P, "recording", true},
    {"resume_recording", P, "recording", true},
    {"cancel_recording", P, "recording", true},
    {"switch_recording_mic", P, "recording", true},
    {"list_audio_sources", P, "recording", true},
    {"speech_levels_list", P, "recording", true},
    {"start_mic_meter", P, "recording", true},
    {"stop_mic_meter", P, "recording", true},
    // finalize
    {"read_finalize_status", S, "finalize", true},
    {"mark_session_complete", S, "finalize", true},
    {"recording_resume_finalize", P, "finalize", true},
    {"retry_finalize", P, "finalize", true},
    {"finalize_recovery", P, "finalize", true},
    {"repair_session", P, "finalize", true},
    {"transcribe", P, "finalize", true},
    // live transcript
    {"read_live_transcript", S, "live_transcript", true},
    // settings and appearance
    {"read_settings", S, "settings", true},
    {"write_settings", S, "settings", true},
    {"machine_settings", S, "settings", true},
    {"update_machine_settings", S, "settings", true},
    {"list_css_themes", S, "settings", true},
    {"read_css_theme", S, "settings", true},
    {"set_diarizer", S, "settings", true},
    {"diarizer_status", S, "settings", true},
    // providers
    {"list_providers", S, "providers", true},
    {"summary_provider_status", S, "providers", true},
    {"set_provider", P, "providers", true},
    {"list_provider_models", P, "providers", true},
    // vault
    {"vault_status", S, "vault", true},
    {"vault_kind", S, "vault", true},
    {"lock_vault", S, "vault", true},
    {"reset_vault", S, "vault", true},
    {"init_vault", P, "vault", true},
    {"unlock_vault", P, "vault", true},
    {"change_vault_passphrase", P, "vault", true},
    {"switch_vault_mode", P, "vault", true},
    {"init_vault_machine_mode", P, "vault", true},
    // profile location
    {"bootstrap_status", S, "profile", true},
    {"bootstrap_set", S, "profile", true},
    {"switch_profile", S, "profile", true},
    {"probe_profile_dir", S, "profile", true},
    {"move_profile", P, "profile", true},
    // tags and contacts
    {"list_tags", S, "tags_contacts", true},
    {"create_tag", S, "tags_contacts", true},
    {"update_tag", S, "tags_contacts", true},
    {"delete_tag", S, "tags_contacts", true},
    {"search_tags", S, "tags_contacts", true},
    {"list_contacts", S, "tags_contacts", true},
    // session metadata and notes
    {"session_meta_get", S, "session_meta", true},
    {"session_meta_update", S, "session_meta", true},
    {"session_assign_tags", S, "session_meta", true},
    {"session_notes_load", S, "session_meta", true},
    {"session_notes_save", S, "session_meta", true},
    {"create_note_session", S, "session_meta", true},
    // session library
    {"read_session", S, "library", true},
    {"list_sessions", P, "library", true},
    {"import_audio_meeting", P, "library", true},
    {"save_text_file", P, "library", true},
    {"delete_session", P, "library", true},
    {"recordings_stats", P, "library", true},
    {"session_playback_audio_bytes", P, "library", true},
    {"split_session_at", P, "library", true},
    {"truncate_session_after", P, "library", true},
    {"recordings_delete_all", P, "library", true},
    // speakers
    {"list_session_speakers", S, "speakers", true},
    {"add_session_speaker", S, "speakers", true},
    {"set_session_speaker_label", S, "speakers", true},
    {"remove_speaker_cluster", S, "speakers", true},
    // voiceprints
    {"list_voiceprints", S, "voiceprints", true},
    {"rename_voiceprint", S, "voiceprints", true},
    {"delete_voiceprint", S, "voiceprints", true},
    {"detach_speaker_voiceprint", S, "voiceprints", true},
    {"diarize_session", P, "voiceprints", true},
    {"rematch_all_sessions", P, "voiceprints", true},
    // summaries, analyses and chapters
    {"summary_load", S, "summaries", true},
    {"summary_save_edit", S, "summaries", true},
    {"analysis_load", S, "summaries", true},
    {"load_session_chapters", S, "summaries", true},
    {"summary_regenerate", P, "summaries", true},
    {"run_analysis", P, "summaries", true},
    // prompts
    {"list_prompts", S, "prompts", true},
    {"save_prompt", S, "prompts", true},
    {"reset_prompt", S, "prompts", true},
    {"delete_prompt", S, "prompts", true},
    // live chat
    {"live_chat_load", S, "live_chat", true},
    {"live_chat_delete", S, "live_chat", true},
    {"live_chat_send_stream", P, "live_chat", true},
    // workflows
    {"workflows_list", S, "workflows", true},
    {"workflow_upsert", S, "workflows", true},
    {"workflow_delete", S, "workflows", true},
    {"workflow_queue_state", S, "workflows", true},
    {"workflow_history_read", S, "workflows", true},
    // integrations
    {"list_integrations", S, "integrations", true},
    {"integration_history", S, "integrations", true},
    {"upsert_integration", P, "integrations", true},
    {"delete_integration", P, "integrations", true},
    {"integration_push", P, "integrations", true},
    // calendar
    {"list_calendar_subscriptions", S, "calendar", true},
    {"add_calendar_subscription", S, "calendar", true},
    {"delete_calendar_subscription", S, "calendar", true},
    {"list_upcoming_events", S, "calendar", true},
    {"dismiss_calendar_event", S, "calendar", true},
    {"refresh_calendars", P, "calendar", true},
}};
// clang-format on

constexpr std::size_t count_sync() {
    std::size_t n = 0;
    for (const auto& e : TABLE) n += e.runs == Runs::Sync ? 1 : 0;
    return n;
}
constexpr bool names_unique_and_in_bounds() {
    for (std::size_t i = 0; i < TABLE.size(); ++i) {
        const auto len = TABLE[i].name.size();
        if (len < SHORTEST_COMMAND || len > LONGEST_COMMAND) return false;
        for (std::size_t j = i + 1; j < TABLE.size(); ++j)
            if (TABLE[i].name == TABLE[j].name) return false;
    }
    return true;
}
static_assert(count_sync() == 91, "91 synchronous commands, 58 spawned");
static_assert(names_unique_and_in_bounds());

// The entries grouped by name length: those of length L are order[start[L]] .. order[start[L + 1]].
struct LengthIndex {
    std::array<std::uint8_t, COMMAND_COUNT> order{};
    std::array<std::uint8_t, LONGEST_COMMAND + 2> start{};
};

constexpr LengthIndex make_index() {
    LengthIndex index;
    std::array<std::size_t, LONGEST_COMMAND + 2> count{};
    for (const auto& e : TABLE) ++count[e.name.size() + 1];
    for (std::size_t l = 1; l < count.size(); ++l) count[l] += count[l - 1];
    for (std::size_t l = 0; l < count.size(); ++l) index.start[l] = static_cast<std::uint8_t>(count[l]);
    for (std::size_t i = 0; i < TABLE.size(); ++i) index.order[count[TABLE[i].name.size()]++] = static_cast<std::uint8_t>(i);
    return index;
}
constexpr LengthIndex INDEX = make_index();

}  // namespace

std::span<const CommandEntry> command_table() { return TABLE; }

const CommandEntry* find_command(std::string_view name) {
    const std::size_t len = name.size();
    if (len < SHORTEST_COMMAND || len > LONGEST_COMMAND) return nullptr;
    for (std::size_t k = INDEX.start[len]; k < INDEX.start[len + 1]; ++k) {
        const CommandEntry& e = TABLE[INDEX.order[k]];
        if (e.name == name) return &e;
    }
    return nullptr;
}

std::string_view runs_name(Runs runs) { return runs == Runs::Sync ? "sync" : "spawned"; }

}  // namespace tamsu_app
