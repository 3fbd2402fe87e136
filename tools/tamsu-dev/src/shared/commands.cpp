/*
 * Fills the registry with the commands of all areas through one fixed list of calls. main runs it
 * once, before it looks up the command name.
 */
#include "shared/areas.hpp"

namespace tamsu_dev {

// A new area needs a call here besides its declaration; without it main does not find the command
// and prints the usage. Registry::add uses emplace, which leaves an existing map entry in place,
// so with two equal names the earlier call wins.
void register_all(Registry& r) {
    register_calendar(r);
    register_ics(r);
    register_integration(r);
    register_history_lines(r);
    register_library(r);
    register_library_records(r);
    register_record(r);
    register_stores(r);
    register_echo(r);
    register_live(r);
    register_live_engines(r);
    register_live_stages(r);
    register_chat(r);
    register_fake_provider(r);
    register_llm(r);
    register_provider(r);
    register_mcp(r);
    register_models(r);
    register_postaudio(r);
    register_transcript(r);
    register_foundation(r);
    register_settings(r);
    register_audio(r);
    register_capture(r);
    register_recorder(r);
    register_recording(r);
    register_session(r);
    register_sources(r);
    register_speech_levels(r);
    register_summarize(r);
    register_summary(r);
    register_command(r);
    register_shell(r);
    register_migrate(r);
    register_vault(r);
    register_speakers(r);
    register_workflow(r);
    register_finalize(r);
    register_sweep(r);
    register_asr(r);
    register_orchestrator(r);
    register_embeddings(r);
    register_qa(r);
    register_search(r);
    register_voiceprint(r);
    register_voxseg(r);
}

}  // namespace tamsu_dev
