#pragma once
// A stand-in speech engine for developer runs and benchmarks (`--stub-asr TEXT`): every file with
// audio becomes one segment of the given text spanning the file, with no model loaded.
#include <string>

#include "app_core/commands/pipeline/services.hpp"

namespace app_core_testing {

// `base` with the engine choice answering the stub engine; the chunk pass stays `base`'s.
app_core::commands::pipeline::Services with_stub_asr(app_core::commands::pipeline::Services base, std::string text);

}  // namespace app_core_testing
