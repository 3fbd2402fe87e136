#pragma once
// The voiceprint and diarization commands of the command surface: arguments read and rejected
// before any work, the work run as one blocking job on a thread of its own, "library:changed" after
// the commands that change a session and before their answer.
#include <vector>

#include "app_core/commands/common/registry.hpp"

namespace app_core::commands::voiceprints {

// diarize_session, rematch_all_sessions, enroll_voiceprint_from_speaker,
// session_speaker_sample_audio_bytes, session_speaker_sample_text, list_voiceprints,
// delete_voiceprint, rename_voiceprint. detach_speaker_voiceprint is the shell's: it ends with the
// shell's after-edit step of the speaker commands.
std::vector<Command> voiceprint_commands();

}  // namespace app_core::commands::voiceprints
