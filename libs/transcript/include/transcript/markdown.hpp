#pragma once
// transcript.md: the readable form of a de-duplicated transcript, fillers removed and lines of one
// speaker merged into paragraphs.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "records/transcript.hpp"

namespace transcript {

// Chunk start in ms from the session start, by chunk index (missing: 0), and speaker display
// names by speaker id. Reads no files and cannot fail.
std::string render_markdown(const records::SessionTranscript& transcript,
                            const std::unordered_map<std::uint32_t, std::uint32_t>& chunk_offsets,
                            const std::unordered_map<std::uint32_t, std::string>& speaker_names);

}  // namespace transcript
