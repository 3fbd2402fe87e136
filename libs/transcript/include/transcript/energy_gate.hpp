#pragma once
// Levels of the local user's speech in microphone audio, in dBFS of 16-bit samples.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "records/transcript.hpp"
#include "wav/wav_io.hpp"

namespace transcript::energy_gate {

// Per whole second of a chunk: the mic's peak level while the far side is quiet (speech) or talks
// (residue).
struct WindowLevels {
    std::vector<float> speech;
    std::vector<float> residue;
};

struct EnergyGateLevels {
    std::optional<float> speech_dbfs;
    std::optional<float> residue_dbfs;
    std::optional<float> threshold_dbfs;
    std::uint64_t speech_windows = 0;
    std::uint64_t residue_windows = 0;
};

// One mic-side segment of a measured chunk.
struct SegmentGate {
    bool measured = false;  // the segment starts inside the mic recording
    float peak_dbfs = -120.0f;
    std::uint32_t chunk_index = 0;
    std::uint32_t start_ms = 0;
    std::uint32_t end_ms = 0;
    bool kept = true;
};

struct EnergyGateReport {
    std::vector<SegmentGate> segments;
    EnergyGateLevels levels;
    std::uint64_t dropped = 0;
};

// Measures every chunk (reading one chunk's two tracks at a time), derives the threshold over all
// windows of the session and, when `apply` and a threshold exists, removes mic-side segments that
// peak below it. Never fails: a WAV that does not read, or whose path leads out of the session
// folder, is skipped.
EnergyGateReport gate_session(records::SessionTranscript& transcript, const std::filesystem::path& session_dir,
                              bool apply);

// Whole 1000 ms windows over the shorter recording.
WindowLevels chunk_window_levels(const wav::DecodedWavI16& mic, const wav::DecodedWavI16& system);
// None when either file fails to read.
std::optional<WindowLevels> measure_window_levels(const std::filesystem::path& mic_wav,
                                                  const std::filesystem::path& system_wav);
// Speech p75 and residue p20 with 10 or more windows; the threshold is p90 + 6 of the residue
// windows at least 10 dB under the speech, clamped to [-60, -20], when it stays under that cutoff.
EnergyGateLevels derive_levels(const std::vector<float>& speech, const std::vector<float>& residue);

// IEEE 754 total order of 32-bit floats: levels sort by it, so a stray NaN goes to one end instead of
// breaking the sort.
bool total_order_less(float a, float b);

// Peak level of a sample range: 20 × log10(peak / 32767) in 32-bit arithmetic (-32768 counts as 32768);
// -120 for an empty or all-zero range.
float peak_level(std::span<const std::int16_t> samples);

// The speech level of a calibration recording: the 90th percentile of the peak levels of its whole
// 250 ms windows that peak above -50 dBFS; none with fewer than 8 such windows (about 2 s of speech).
std::optional<float> measure_speech_level(std::span<const std::int16_t> samples, std::uint32_t sample_rate);

}  // namespace transcript::energy_gate
