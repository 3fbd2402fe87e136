// The 149 command names of the command surface.
//
// A command is available once its handler exists: a Command of the same name registered in app_core
// through app_core/commands/common/registry.hpp (its built-in tables or register_commands), which the
// dispatcher runs as this table says, or, when the handler needs the shell itself (windows, restart,
// events to pages), one line in the table of src/commands/bindings.cpp. command_available asks those
// two; an entry without either answers that it is not available in this build.
#include "tamsu_app/command_table.hpp"

#include <array>
#include <cstdint>

namespace tamsu_app {
namespace {

// Short aliases keep each table row on one line. The choice matters beyond layout, because the
// number of S rows is checked after the table.
constexpr Runs S = Runs::Sync;
constexpr Runs P = Runs::Spawned;

// clang-format off
constexpr std::array<CommandEntry, COMMAND_COUNT> TABLE{{
    // shell and information
    {"accept_eula", S, "shell"},
    {"eula_status", S, "shell"},
    {"accept_consent", S, "shell"},
    {"consent_status", S, "shell"},
    {"open_external", S, "shell"},
    {"open_logs_dir", S, "shell"},
    {"open_profile_dir", S, "shell"},
    {"env_profile_dir", S, "shell"},
    {"build_info", S, "shell"},
    {"check_for_update", P, "shell"},
    // windows and meeting reminders
    {"show_main_window", S, "windows"},
    {"show_mini_window", S, "windows"},
    {"show_reminder_window", S, "windows"},
    {"reminder_action", S, "windows"},
    {"reminder_payload", S, "windows"},
    // speech models
    {"list_asr_models", S, "speech_models"},
    {"asr_model_available", S, "speech_models"},
    {"set_active_asr_model", S, "speech_models"},
    {"delete_asr_model", S, "speech_models"},
    {"cancel_asr_download", S, "speech_models"},
    {"download_asr_model", P, "speech_models"},
    {"model_families_status", S, "speech_models"},
    // search, question answering and MCP
    {"search_sessions", P, "search_mcp"},
    {"qa_ask_stream", P, "search_mcp"},
    {"mcp_status", P, "search_mcp"},
    {"mcp_apply", P, "search_mcp"},
    {"mcp_regenerate_token", P, "search_mcp"},
    {"mcp_port_available", P, "search_mcp"},
    // calendar update, default prompt and session processing
    {"update_calendar_subscription", S, "session_processing"},
    {"set_default_summary_prompt", S, "session_processing"},
    {"dedup", P, "session_processing"},
    {"polish", P, "session_processing"},
    {"calibrate_speech_level", P, "session_processing"},
    {"speech_level_set_override", P, "session_processing"},
    {"extract_session_chapters", P, "session_processing"},
    {"session_speaker_sample_text", P, "session_processing"},
    {"session_speaker_sample_audio_bytes", P, "session_processing"},
    {"enroll_voiceprint_from_speaker", P, "session_processing"},
    {"recording_finalize_and_summarize", P, "session_processing"},
    // recording
    {"current_recording", S, "recording"},
    {"recording_snapshot", S, "recording"},
    {"set_mic_muted", S, "recording"},
    {"maybe_rotate_chunk", S, "recording"},
    {"session_has_playback_audio", S, "recording"},
    {"start_recording", P, "recording"},
    {"stop_recording", P, "recording"},
    {"pause_recording", P, "recording"},
    {"resume_recording", P, "recording"},
    {"cancel_recording", P, "recording"},
    {"switch_recording_mic", P, "recording"},
    {"list_audio_sources", P, "recording"},
    {"speech_levels_list", P, "recording"},
    {"start_mic_meter", P, "recording"},
    {"stop_mic_meter", P, "recording"},
    // finalize
    {"read_finalize_status", S, "finalize"},
    {"mark_session_complete", S, "finalize"},
    {"recording_resume_finalize", P, "finalize"},
    {"retry_finalize", P, "finalize"},
    {"finalize_recovery", P, "finalize"},
    {"repair_session", P, "finalize"},
    {"transcribe", P, "finalize"},
    // live transcript
    {"read_live_transcript", S, "live_transcript"},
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
    {"list_providers", S, "providers"},
    {"summary_provider_status", S, "providers"},
    {"set_provider", P, "providers"},
    {"list_provider_models", P, "providers"},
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
    {"bootstrap_status", S, "profile"},
    {"bootstrap_set", S, "profile"},
    {"switch_profile", S, "profile"},
    {"probe_profile_dir", S, "profile"},
    {"move_profile", P, "profile"},
    // tags and contacts
    {"list_tags", S, "tags_contacts"},
    {"create_tag", S, "tags_contacts"},
    {"update_tag", S, "tags_contacts"},
    {"delete_tag", S, "tags_contacts"},
    {"search_tags", S, "tags_contacts"},
    {"list_contacts", S, "tags_contacts"},
    // session metadata and notes
    {"session_meta_get", S, "session_meta"},
    {"session_meta_update", S, "session_meta"},
    {"session_assign_tags", S, "session_meta"},
    {"session_notes_load", S, "session_meta"},
    {"session_notes_save", S, "session_meta"},
    {"create_note_session", S, "session_meta"},
    // session library
    {"read_session", S, "library"},
    {"list_sessions", P, "library"},
    {"import_audio_meeting", P, "library"},
    {"save_text_file", P, "library"},
    {"delete_session", P, "library"},
    {"recordings_stats", P, "library"},
    {"session_playback_audio_bytes", P, "library"},
    {"split_session_at", P, "library"},
    {"truncate_session_after", P, "library"},
    {"recordings_delete_all", P, "library"},
    // speakers
    {"list_session_speakers", S, "speakers"},
    {"add_session_speaker", S, "speakers"},
    {"set_session_speaker_label", S, "speakers"},
    {"remove_speaker_cluster", S, "speakers"},
    // voiceprints
    {"list_voiceprints", S, "voiceprints"},
    {"rename_voiceprint", S, "voiceprints"},
    {"delete_voiceprint", S, "voiceprints"},
    {"detach_speaker_voiceprint", S, "voiceprints"},
    {"diarize_session", P, "voiceprints"},
    {"rematch_all_sessions", P, "voiceprints"},
    // summaries, analyses and chapters
    {"summary_load", S, "summaries"},
    {"summary_save_edit", S, "summaries"},
    {"analysis_load", S, "summaries"},
    {"load_session_chapters", S, "summaries"},
    {"summary_regenerate", P, "summaries"},
    {"run_analysis", P, "summaries"},
    // prompts
    {"list_prompts", S, "prompts"},
    {"save_prompt", S, "prompts"},
    {"reset_prompt", S, "prompts"},
    {"delete_prompt", S, "prompts"},
    // live chat
    {"live_chat_load", S, "live_chat"},
    {"live_chat_delete", S, "live_chat"},
    {"live_chat_send_stream", P, "live_chat"},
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
// clang-format on

constexpr std::size_t count_sync() {
    // Evaluated by the static_assert below, so adding a synchronous row or switching a row between
    // S and P stops the build until the expected number is changed with it.
    std::size_t n = 0;
    for (const auto& e : TABLE) n += e.runs == Runs::Sync ? 1 : 0;
    return n;
}
// Checks the two properties that lookup rests on: lengths within the bounds, which keep the index
// subscripts in range, and distinct names, without which a later duplicate could never be found.
constexpr bool names_unique_and_in_bounds() {
    for (std::size_t i = 0; i < TABLE.size(); ++i) {
        // make_index uses length + 1 as a subscript into an array of LONGEST_COMMAND + 2 slots. A
        // name of exactly LONGEST_COMMAND lands in the last slot; a longer one would fall outside.
        const auto len = TABLE[i].name.size();
        if (len < SHORTEST_COMMAND || len > LONGEST_COMMAND) return false;
        // Starting at i + 1 compares each pair once and never a row with itself. For 149 rows that
        // is 149 * 148 / 2 = 11026 pairs, all handled by the compiler.
        for (std::size_t j = i + 1; j < TABLE.size(); ++j)
            if (TABLE[i].name == TABLE[j].name) return false;
    }
    return true;
}
// Only the synchronous rows are counted; the 58 in the message is what remains of 149. Both
// numbers in the text need changing by hand along with the condition.
static_assert(count_sync() == 91, "91 synchronous commands, 58 spawned");
static_assert(names_unique_and_in_bounds());

// The entries grouped by name length: those of length L are order[start[L]] .. order[start[L + 1]].
struct LengthIndex {
    // Holds row numbers of TABLE, 0 to 148, not copies of the entries. One byte is enough as long
    // as COMMAND_COUNT stays at 255 or below, since start also has to hold the total.
    std::array<std::uint8_t, COMMAND_COUNT> order{};
    // One slot for each length from 0 to LONGEST_COMMAND, plus a closing one, so start[L + 1] can
    // be read even for the longest names.
    std::array<std::uint8_t, LONGEST_COMMAND + 2> start{};
};

// A counting sort of the row numbers by name length. For three rows of lengths 6, 5 and 6 the
// counts give start[5] = 0, start[6] = 1 and start[7] = 3, and order becomes 1, 0, 2. In the real
// table "dedup" is row 30 and the only name of five letters, and "polish" is row 31 and the only
// one of six, so order begins 30, 31.
constexpr LengthIndex make_index() {
    LengthIndex index;
    std::array<std::size_t, LONGEST_COMMAND + 2> count{};
    // Each length is counted one slot higher than itself, so that the running sum in the next step
    // leaves in count[L] the number of names shorter than L, which is where group L begins.
    for (const auto& e : TABLE) ++count[e.name.size() + 1];
    for (std::size_t l = 1; l < count.size(); ++l) count[l] += count[l - 1];
    // The starts must be saved before the next loop, which uses count as moving write positions
    // and so destroys them.
    for (std::size_t l = 0; l < count.size(); ++l) index.start[l] = static_cast<std::uint8_t>(count[l]);
    // Each row goes to the next free place of its length group, and the position then moves on by
    // one. Rows are visited in table order, so names of equal length keep that order.
    for (std::size_t i = 0; i < TABLE.size(); ++i) index.order[count[TABLE[i].name.size()]++] = static_cast<std::uint8_t>(i);
    return index;
}
// Built at compile time, so lookups need no setup call, no lock and no care about initialisation
// order.
constexpr LengthIndex INDEX = make_index();

}  // namespace

// The span views the constant table itself, so it stays valid for the whole run of the program.
std::span<const CommandEntry> command_table() { return TABLE; }

// Finds a command by exact, case-sensitive name and returns a pointer into TABLE, which the caller
// must not free, or null for an unknown name. Only names of the same length are compared.
const CommandEntry* find_command(std::string_view name) {
    const std::size_t len = name.size();
    // This has to come before the index is read: a name longer than LONGEST_COMMAND would
    // otherwise reach past the end of start. An empty name also ends in null, here or after the
    // loop.
    if (len < SHORTEST_COMMAND || len > LONGEST_COMMAND) return nullptr;
    // For "dedup" the range runs from start[5] = 0 to start[6] = 1, a single comparison. For a
    // length that no command has, such as 7, both ends are equal and the loop does not run.
    for (std::size_t k = INDEX.start[len]; k < INDEX.start[len + 1]; ++k) {
        const CommandEntry& e = TABLE[INDEX.order[k]];
        if (e.name == name) return &e;
    }
    return nullptr;
}

// Any value other than Sync is reported as "spawned", so a further kind of Runs would need its own
// case here.
std::string_view runs_name(Runs runs) { return runs == Runs::Sync ? "sync" : "spawned"; }

}  // namespace tamsu_app
