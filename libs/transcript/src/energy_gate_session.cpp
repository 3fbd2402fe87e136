/*
 * Finds a loudness threshold for a whole session and can drop mic segments whose peak falls below
 * it. Mic windows are sorted by whether the system track sounds at the same time, and the two sets
 * of levels give the threshold. The gate makes two passes, because the threshold needs the windows
 * of the whole session before a segment can be judged. Without a threshold, or when not asked to
 * apply it, it still reports the measurements and leaves the transcript as it was.
 */
#include <algorithm>
#include <cmath>

#include "chunk_audio.hpp"
#include "transcript/energy_gate.hpp"

namespace transcript::energy_gate {
namespace {

constexpr std::uint32_t kWindowMs = 1000;
// Float levels just above -50 are 2^-18 apart, so this lies halfway to the next one: a level of
// exactly -50 is not active, and the next float above it is.
constexpr double kSystemActiveAbove = -49.99999809265137;  // -50 + 2^-19
constexpr float kSpeechAbove = -60.0f;
constexpr std::size_t kMinWindows = 10;

// Index round((n - 1) × p) of a sorted list, the product in 32-bit float, halves away from zero.
float percentile(const std::vector<float>& sorted, float p) {
    const auto index = static_cast<std::size_t>(std::round(static_cast<float>(sorted.size() - 1) * p));
    return sorted[index];
}

std::vector<float> sorted_copy(std::vector<float> v) {
    std::sort(v.begin(), v.end(), total_order_less);
    return v;
}

struct ChunkMeasurement {
    std::size_t mic_track = 0;
    std::vector<std::pair<bool, float>> segments;  // measured, peak
};

}  // namespace

WindowLevels chunk_window_levels(const wav::DecodedWavI16& mic, const wav::DecodedWavI16& system) {
    WindowLevels out;
    const std::uint32_t span = std::min(chunk_audio::duration_ms(mic), chunk_audio::duration_ms(system));
    for (std::uint64_t t = 0; t + kWindowMs <= span; t += kWindowMs) {
        const float level = peak_level(chunk_audio::span_ms(mic, t, t + kWindowMs));
        const auto sys = chunk_audio::span_ms(system, t, t + kWindowMs);
        // The system is judged by RMS and the mic by peak. A window with the system active goes to
        // residue however quiet the mic is; otherwise the mic must pass -60 to count as speech.
        const bool system_active = !sys.empty() && chunk_audio::rms_level(sys) > kSystemActiveAbove;
        if (system_active)
            out.residue.push_back(level);
        else if (level > kSpeechAbove)
            out.speech.push_back(level);
    }
    return out;
}

std::optional<WindowLevels> measure_window_levels(const std::filesystem::path& mic_wav,
                                                  const std::filesystem::path& system_wav) {
    auto mic = wav::read_wav_i16(mic_wav);
    if (!mic) return std::nullopt;
    auto system = wav::read_wav_i16(system_wav);
    if (!system) return std::nullopt;
    return chunk_window_levels(*mic, *system);
}

EnergyGateLevels derive_levels(const std::vector<float>& speech_in, const std::vector<float>& residue_in) {
    const auto speech = sorted_copy(speech_in);
    const auto residue = sorted_copy(residue_in);
    EnergyGateLevels levels;
    levels.speech_windows = speech.size();
    levels.residue_windows = residue.size();
    if (speech.size() >= kMinWindows) levels.speech_dbfs = percentile(speech, 0.75f);
    if (residue.size() >= kMinWindows) levels.residue_dbfs = percentile(residue, 0.2f);
    if (!levels.speech_dbfs) return levels;
    // Residue at or above 10 dB under the speech level is left out, so loud mic sound during
    // system audio does not raise the threshold.
    const float cutoff = *levels.speech_dbfs - 10.0f;
    std::vector<float> under;
    for (float r : residue)
        if (r < cutoff) under.push_back(r);
    if (under.size() < kMinWindows) return levels;
    const float h = percentile(under, 0.9f) + 6.0f;
    // Speech at -20 gives a cutoff of -30. If the 90th percentile of the quieter residue is -45, h
    // is -39 and becomes the threshold; at -33, h would be -27, above the cutoff, and no threshold
    // is set.
    if (cutoff >= h) levels.threshold_dbfs = std::clamp(h, -60.0f, -20.0f);
    return levels;
}

EnergyGateReport gate_session(records::SessionTranscript& transcript, const std::filesystem::path& session_dir,
                              bool apply) {
    std::vector<float> speech;
    std::vector<float> residue;
    std::vector<std::optional<ChunkMeasurement>> measured(transcript.chunks.size());
    for (std::size_t c = 0; c < transcript.chunks.size(); ++c) {
        const auto& chunk = transcript.chunks[c];
        const auto pair = chunk_audio::track_pair(chunk);
        if (!pair) continue;
        const auto& mic_track = chunk.tracks[pair->mic];
        const auto mic = chunk_audio::read_track(session_dir, mic_track);
        if (!mic) continue;
        // An unreadable system track costs the chunk its windows, but its mic segments are still
        // measured and can be gated.
        if (const auto system = chunk_audio::read_track(session_dir, chunk.tracks[pair->system])) {
            auto windows = chunk_window_levels(*mic, *system);
            speech.insert(speech.end(), windows.speech.begin(), windows.speech.end());
            residue.insert(residue.end(), windows.residue.begin(), windows.residue.end());
        }
        ChunkMeasurement m{pair->mic, {}};
        const std::uint32_t duration = chunk_audio::duration_ms(*mic);
        for (const auto& seg : mic_track.segments) {
            if (seg.start_ms >= duration) {
                // A segment starting past the end of the audio is marked unmeasured, and the
                // second pass keeps it whatever the threshold.
                m.segments.emplace_back(false, -120.0f);
                continue;
            }
            // A segment whose range holds no samples measures -120, so it falls below any
            // threshold in use.
            m.segments.emplace_back(true, peak_level(chunk_audio::span_ms(*mic, seg.start_ms, seg.end_ms)));
        }
        measured[c] = std::move(m);
    }

    EnergyGateReport report;
    report.levels = derive_levels(speech, residue);
    const bool gating = apply && report.levels.threshold_dbfs.has_value();
    for (std::size_t c = 0; c < transcript.chunks.size(); ++c) {
        if (!measured[c]) continue;
        auto& chunk = transcript.chunks[c];
        auto& segments = chunk.tracks[measured[c]->mic_track].segments;
        const auto& m = measured[c]->segments;
        std::vector<bool> keep(segments.size(), true);
        for (std::size_t k = 0; k < std::min(m.size(), segments.size()); ++k) {
            const auto [was_measured, peak] = m[k];
            keep[k] = !(gating && was_measured) || peak >= *report.levels.threshold_dbfs;
            // The times must be recorded here, before the kept segments are moved out below. When
            // not gating, entries are still written, with keep set to true.
            report.segments.push_back({was_measured, peak, chunk.chunk_index, segments[k].start_ms, segments[k].end_ms, keep[k]});
        }
        if (!gating) continue;
        std::vector<records::Segment> kept;
        for (std::size_t k = 0; k < segments.size(); ++k)
            if (keep[k]) kept.push_back(std::move(segments[k]));
        report.dropped += segments.size() - kept.size();
        segments = std::move(kept);
    }
    return report;
}

}  // namespace transcript::energy_gate
