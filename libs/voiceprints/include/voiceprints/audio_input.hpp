#pragma once
// Audio from outside the library: a time window of a 16 kHz WAV chunk file as mono 16-bit samples,
// and the diarization pipeline run over a whole recording.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "voiceprints/error.hpp"
#include "voxseg/config.hpp"
#include "voxseg/segment.hpp"

namespace voiceprints {

// Samples from start_ms to min(start_ms + max_ms, end_ms), channels averaged. Only that window is
// read. The read stops quietly at the data's end, an I/O error or a sample format other than 8- or
// 16-bit integer PCM, returning what it has.
std::expected<std::vector<std::int16_t>, VoiceprintError> read_wav(const std::filesystem::path& path, std::uint32_t start_ms,
                                                                   std::uint32_t end_ms, std::uint32_t max_ms);

// The options the application runs the pipeline with: the package's, with Fb = 3.0.
voxseg::RunOptions pipeline_run_options();
// Builds the pipeline from VOXSEG_MODELS_DIR and runs it over 16 kHz mono samples. The error is a
// message text: "VOXSEG_MODELS_DIR unset (no diarization models)", "voxseg build: …" or "voxseg run: …".
std::expected<std::vector<voxseg::segment::SpeakerSegment>, std::string> diarize_with_pipeline(std::span<const float> samples);
// The same from the model files in DIR.
std::expected<std::vector<voxseg::segment::SpeakerSegment>, std::string> diarize_with_pipeline_at(std::span<const float> samples,
                                                                                                  const std::filesystem::path& dir);

}  // namespace voiceprints
