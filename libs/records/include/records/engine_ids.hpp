#pragma once
// The identifiers and model texts that the local speech engines report. Batch ids end in "_local",
// live ids in "-local"; transcripts record the batch engine's id as their `provider`.
#include <string_view>

namespace records::engine_ids {

inline constexpr std::string_view kParakeetBatch = "parakeet_local";
inline constexpr std::string_view kWhisperBatch = "whisper_local";
inline constexpr std::string_view kSpeechAnalyzerBatch = "speechanalyzer_local";
inline constexpr std::string_view kParakeetLive = "parakeet-local";
inline constexpr std::string_view kWhisperLive = "whisper-local";
inline constexpr std::string_view kSpeechAnalyzerLive = "speechanalyzer";

// The operating system recogniser's model text (the engine itself is not available on this platform).
inline constexpr std::string_view kSpeechAnalyzerModel = "Apple SpeechAnalyzer";

}  // namespace records::engine_ids
