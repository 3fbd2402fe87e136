/*
 * Gets a chunk's audio ready for measuring: callers pick the mic and system tracks, read each WAV
 * from under the session folder, then cut ranges by time and take their level. Nothing is cached,
 * so a repeated read decodes the file again. The ranges handed out point into the decoded WAV,
 * which must outlive them.
 */
#include "chunk_audio.hpp"

#include <algorithm>
#include <cmath>

#include "syncsafe/confine.hpp"

namespace transcript::chunk_audio {

std::optional<TrackPair> track_pair(const records::ChunkTranscript& chunk) {
    std::optional<std::size_t> mic;
    std::optional<std::size_t> system;
    for (std::size_t i = 0; i < chunk.tracks.size(); ++i) {
        const bool is_system = chunk.tracks[i].track == records::TrackKind::system;
        if (is_system && !system) system = i;
        if (!is_system && !mic) mic = i;
    }
    if (!mic || !system) return std::nullopt;
    return TrackPair{*mic, *system};
}

std::expected<wav::DecodedWavI16, TranscriptError> read_track(const std::filesystem::path& session_dir,
                                                                 const records::TrackTranscript& track) {
    const std::string& relative = track.source_wav_relative;
    auto path = syncsafe::confined_path(session_dir, relative);
    if (!path)
        return std::unexpected(TranscriptError{TranscriptError::Kind::Io, session_dir / relative,
                                               "chunk path outside the session folder: " + relative});
    auto wav = wav::read_wav_i16(*path);
    if (!wav) return std::unexpected(wav_error_at(wav.error()));
    return std::move(*wav);
}

std::uint32_t duration_ms(const wav::DecodedWavI16& wav) {
    // The product is taken in 64 bits: 24000 samples at 16000 Hz give 1500 ms. A rate of 0 divides
    // by 1 instead of by zero.
    return static_cast<std::uint32_t>(wav.samples.size() * 1000ull / std::max<std::uint64_t>(wav.sample_rate, 1));
}

std::span<const std::int16_t> span_ms(const wav::DecodedWavI16& wav, std::uint64_t start_ms, std::uint64_t end_ms) {
    const std::size_t n = wav.samples.size();
    // Both bounds round down by the same formula, so back-to-back windows meet without gap or
    // overlap: at 16000 Hz, 250 to 500 ms is samples 4000 up to 8000.
    const std::size_t begin = std::min<std::uint64_t>(start_ms * wav.sample_rate / 1000, n);
    const std::size_t end = std::min<std::uint64_t>(end_ms * wav.sample_rate / 1000, n);
    if (end <= begin) return {};
    return std::span<const std::int16_t>(wav.samples).subspan(begin, end - begin);
}

float rms_level(std::span<const std::int16_t> samples) {
    if (samples.empty()) return -120.0f;
    // Integer squares sum exactly; the double mean is the same as summing in double (below 2^53).
    std::int64_t sum = 0;
    // A squared sample is at most 2^30, so the 32-bit product cannot overflow before it joins the
    // 64-bit sum.
    for (std::int16_t s : samples) sum += static_cast<std::int32_t>(s) * s;
    const double rms = std::sqrt(static_cast<double>(sum) / static_cast<double>(samples.size()));
    if (rms < 1e-9) return -120.0f;
    return static_cast<float>(20.0 * std::log10(rms / 32767.0));
}

}  // namespace transcript::chunk_audio
