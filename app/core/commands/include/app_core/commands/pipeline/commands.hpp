#pragma once
// The commands `transcribe` (the full pass, answering the segment count), `dedup` (the driver,
// answering {"dropped","kept"}), `polish` (answering its counts) and the two playback commands
// (presence, and the bytes of meeting.opus); the long ones run their work on a thread of their own.
#include <vector>

#include "app_core/commands/common/registry.hpp"

namespace app_core::commands::pipeline {

std::vector<Command> pipeline_commands();

}  // namespace app_core::commands::pipeline
