#pragma once
// The diarization pipeline subcommands of `tamsu-dev voxseg` (build, run, plda, ahc, post, segments,
// merge). Returns -1 when the verb is not one of them.
#include "shared/registry.hpp"

namespace tamsu_dev {

int voxseg_pipeline_cmd(const Args& args, const Args& pos);
extern const char* const VOXSEG_PIPELINE_USAGE;

}  // namespace tamsu_dev
