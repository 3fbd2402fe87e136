#pragma once
// The echo-cancel and denoise passes run during the recording leave, beside their output, a stamp
// naming what it was made from (the inputs as they stood, the fields of the chunk's record the pass
// reads) and the output as it was written. The pass after stop takes the output as its own when
// the stamp still fits both; otherwise it runs as if nothing had been done ahead.
#include <string>
#include <string_view>

#include "recording/recorder/chunk_paths.hpp"
#include "records/manifest_parts.hpp"

namespace recording::recorder {

// What the echo-cancel pass reads for `chunk`.
std::string aec_inputs(const SessionRoot& root, std::uint32_t sample_rate, const records::ChunkManifest& chunk);

// What the denoise pass reads for `chunk`: `input_relative`, its echo-cancelled or raw microphone file.
std::string denoise_inputs(const SessionRoot& root, const records::ChunkManifest& chunk, std::string_view input_relative);

// Writes the stamp of `output_relative` (its identity taken now); false when it could not be written.
bool stamp_output(const SessionRoot& root, std::string_view output_relative, std::string_view inputs);
// Whether `output_relative` was made ahead from `inputs` and is still as it was written.
bool stamped_output(const SessionRoot& root, std::string_view output_relative, std::string_view inputs);

}  // namespace recording::recorder
