#include "recording/recorder/finalize_stamp.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "logging/log.hpp"
#include "numeric/saturating.hpp"
#include "recording/chunk_paths.hpp"
#include "wav/wav_io.hpp"

namespace recording::recorder {
namespace {

std::int64_t plus_secs(std::int64_t start, std::uint64_t secs) {
    if (secs > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::numeric_limits<std::int64_t>::max();
    return numeric::add_sat(start, static_cast<std::int64_t>(secs));
}

// Whole seconds of audio that the header of the chunk's mic.wav declares, measured at `rate`. A
// file that ends inside its header (the recorder died before the chunk's first frame) holds none.
std::expected<std::uint32_t, RecordingError> declared_seconds(const SessionRoot& root, const records::ChunkManifest& chunk,
                                                              std::uint32_t rate) {
    auto file = root.open_file(chunk.mic_wav_relative);
    if (!file) {
        if (file.error().kind == RecordingError::Kind::WavFile) return std::unexpected(RecordingError::wav(file.error().text));
        return std::unexpected(file.error());
    }
    const auto path = root.dir() / std::string(chunk.mic_wav_relative);
    auto reader = wav::WavReader::open(std::move(*file), path);
    if (!reader && reader.error().source.header_cut_short) {
        logging::warn("recording::recorder", "chunk {}: {} ends inside its WAV header ({}); counted as an empty chunk",
                      chunk.index, path.string(), reader.error().source.text);
        return 0;
    }
    if (!reader) return std::unexpected(RecordingError::wav(reader.error().source.text));
    const auto& h = reader->header();
    // The reader has checked the channel count, the sample width and block alignment, and that the data
    // length is a whole number of samples.
    const std::uint64_t samples = h.data_bytes / (h.bits_per_sample / 8);
    if (samples % h.channels != 0)
        return std::unexpected(RecordingError::wav("ill-formed WAVE file: data length is not a whole number of frames"));
    return static_cast<std::uint32_t>(samples / h.channels / rate);
}

}  // namespace

std::expected<void, RecordingError> mark_finalized(SessionFolder& folder, bool interrupted, const Clock& clock) {
    const std::int64_t now = unix_seconds_from(clock);
    return update_manifest(folder, [&](records::SessionManifest& m) {
        if (!m.finalized_at_unix_seconds) m.finalized_at_unix_seconds = now;
        m.interrupted = interrupted;
        for (auto& c : m.chunks) {
            if (c.ended_at_unix_seconds) continue;
            const std::uint64_t d = c.duration_seconds.value_or(0);
            c.ended_at_unix_seconds = d != 0 ? plus_secs(c.started_at_unix_seconds, d) : now;
        }
        const std::int64_t stop = m.chunks.empty() ? now : *m.chunks.back().ended_at_unix_seconds;
        const std::optional<std::uint32_t> last =
            m.chunks.empty() ? std::nullopt : std::optional(m.chunks.back().index);
        for (auto& s : m.recording_segments) {
            if (s.stopped_at_unix_seconds) continue;
            s.stopped_at_unix_seconds = stop;
            s.last_chunk_index = last;
        }
    });
}

std::expected<void, RecordingError> probe_chunk_wavs(SessionFolder& folder) {
    const std::uint32_t rate = folder.manifest.sample_rate == 0 ? 1 : folder.manifest.sample_rate;
    std::vector<std::pair<std::size_t, std::uint32_t>> durations;  // (position in the list, seconds)
    std::optional<SessionRoot> root;  // opened at the first chunk to probe
    for (std::size_t i = 0; i < folder.manifest.chunks.size(); ++i) {
        const auto& c = folder.manifest.chunks[i];
        if (c.duration_seconds) continue;
        if (!root) {
            auto opened = SessionRoot::open(folder.dir);
            if (!opened) return std::unexpected(opened.error());
            root.emplace(std::move(*opened));
        }
        auto secs = declared_seconds(*root, c, rate);
        if (!secs) return std::unexpected(secs.error());
        durations.emplace_back(i, *secs);
    }
    if (durations.empty()) return {};
    return update_manifest(folder, [&](records::SessionManifest& m) {
        for (const auto& [pos, secs] : durations) {
            if (pos >= m.chunks.size()) continue;
            auto& c = m.chunks[pos];
            if (!c.ended_at_unix_seconds) c.ended_at_unix_seconds = plus_secs(c.started_at_unix_seconds, secs);
            c.duration_seconds = secs;
        }
    });
}

}  // namespace recording::recorder
