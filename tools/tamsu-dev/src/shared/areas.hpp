/*
 * Lets the command table be built by explicit calls, with no static objects registering themselves
 * at start-up. Each function receives the one shared Registry by reference and adds its commands
 * there. The registry header comes along with this one, so an area's source can include just this
 * header for both. The pipeline and voiceprints groups each appear in two places below, so look at
 * both before adding a name.
 */
#pragma once
// The registration function of every area file of tamsu-dev; register_all calls each of them.
#include "shared/registry.hpp"

namespace tamsu_dev {

// calendar/
void register_calendar(Registry& r);
void register_ics(Registry& r);

// integrations/
void register_integration(Registry& r);

// library/
void register_history_lines(Registry& r);
void register_library(Registry& r);
void register_library_records(Registry& r);
void register_record(Registry& r);
void register_stores(Registry& r);

// live/
void register_echo(Registry& r);
void register_live(Registry& r);
void register_live_engines(Registry& r);
void register_live_stages(Registry& r);

// llm/
void register_chat(Registry& r);
void register_fake_provider(Registry& r);
void register_llm(Registry& r);
void register_provider(Registry& r);

// mcp/
void register_mcp(Registry& r);

// models/
void register_models(Registry& r);

// pipeline/
void register_postaudio(Registry& r);
void register_transcript(Registry& r);

// profile/
void register_foundation(Registry& r);
void register_settings(Registry& r);

// recording/
void register_audio(Registry& r);
void register_capture(Registry& r);
void register_recorder(Registry& r);
void register_recording(Registry& r);
void register_session(Registry& r);
// The area sources define these functions as tamsu_dev::register_..., outside the namespace block.
// Such a definition compiles only if the same signature is already declared here.
void register_sources(Registry& r);
void register_speech_levels(Registry& r);

// summary/
void register_summarize(Registry& r);
void register_summary(Registry& r);

// ui/
void register_command(Registry& r);
void register_shell(Registry& r);

// vault/
void register_migrate(Registry& r);
void register_vault(Registry& r);

// voiceprints/
void register_speakers(Registry& r);

// workflows/
void register_workflow(Registry& r);

// finalize/
void register_finalize(Registry& r);
void register_sweep(Registry& r);

// pipeline/
void register_asr(Registry& r);
void register_orchestrator(Registry& r);

// search/
void register_embeddings(Registry& r);
void register_qa(Registry& r);
void register_search(Registry& r);

// voiceprints/
void register_voiceprint(Registry& r);
void register_voxseg(Registry& r);

}  // namespace tamsu_dev
