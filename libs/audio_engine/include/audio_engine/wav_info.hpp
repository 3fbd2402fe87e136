#pragma once
// The header facts of a chunk file, with failures in the engine's own error kinds.
#include <expected>
#include <filesystem>

#include "audio_engine/engine_error.hpp"
#include "wav/facts.hpp"

namespace audio_engine {

using WavInfo = wav::WavFacts;

std::expected<WavInfo, AudioEngineError> read_wav_info(const std::filesystem::path& path);

}  // namespace audio_engine
