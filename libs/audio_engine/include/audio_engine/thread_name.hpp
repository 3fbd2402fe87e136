#pragma once
#include <string_view>

namespace audio_engine {

// Names the calling thread. The kernel keeps 15 bytes, so longer names are cut; callers pass a short form
// and keep the full name in their log lines.
void name_current_thread(std::string_view name);

}  // namespace audio_engine
