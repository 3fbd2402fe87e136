/*
 * Reads a WAV file's facts and sorts failures: malformed content becomes a Wav error, anything
 * else an Io error, with the system code when there is one.
 */
#include "audio_engine/wav_info.hpp"

namespace audio_engine {

std::expected<WavInfo, AudioEngineError> read_wav_info(const std::filesystem::path& path) {
    auto facts = wav::read_facts(path);
    if (facts) return *facts;
    const auto& e = facts.error();
    if (e.kind == wav::FactsError::Kind::Malformed) return std::unexpected(AudioEngineError::wav(e.text));
    if (e.os_code) return std::unexpected(AudioEngineError::io(std::error_code(e.os_code, std::generic_category())));
    return std::unexpected(AudioEngineError::io(e.text));
}

}  // namespace audio_engine
