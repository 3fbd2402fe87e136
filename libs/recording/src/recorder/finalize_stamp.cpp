#include "recording/recorder/finalize_stamp.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "logging/log.hpp"
#include "numeric/saturating.hpp"
#include "recording/recorder/chunk_paths.hpp"
#include "wav/wav_io.hpp"

namespace recording::recorder {
namespace {

std::int64_t plus_secs(std::int64_t start, std::uint64_t secs) {
    if (secs > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::numeric_limits<std::int64_t>::max();
    return numeric::add_sat(start, static_cast<std::int64_t>(secs));
}

// The samples that the header of one of the chunk's files declares. A file that ends inside its
// header (the recorder died before the chunk's first frame) holds none.
std::expected<std::uint64_t, RecordingError> declared_samples(const SessionRoot& root, const records::ChunkManifest& chunk,
                                                              const jsonrec::Path& relative) {
    auto file = root.open_file(relative);
    if (!file) {
        if (file.error().kind == RecordingError::Kind::WavFile) return std::unexpected(RecordingError::wav(file.error().text));
        return std::unexpected(file.error());
    }
    const auto path = root.dir() / std::string(relative);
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
    return samples / h.channels;
}

// What a chunk's files hold: the mic's length decides the chunk's, the system file's is taken when it reads.
struct ChunkAudio {
    std::uint64_t mic_samples = 0;
    std::optional<std::uint64_t> system_samples;
};

std::expected<ChunkAudio, RecordingError> chunk_audio(const SessionRoot& root, const records::ChunkManifest& chunk) {
    auto mic = declared_samples(root, chunk, chunk.mic_wav_relative);
    if (!mic) return std::unexpected(mic.error());
    auto system = declared_samples(root, chunk, chunk.system_wav_relative);
    return ChunkAudio{*mic, system ? std::optional(*system) : std::nullopt};
}

std::uint32_t whole_seconds(std::uint64_t samples, std::uint32_t rate) {
    const std::uint64_t secs = samples / (rate == 0 ? 1 : rate);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(secs, std::numeric_limits<std::uint32_t>::max()));
}

// Gives a chunk the length its audio has: the duration and the counts it lacks, and the end it lacks.
void take_audio_length(records::ChunkManifest& c, const ChunkAudio& audio, std::uint32_t rate) {
    const std::uint32_t secs = whole_seconds(audio.mic_samples, rate);
    if (!c.duration_seconds) c.duration_seconds = secs;
    if (!c.ended_at_unix_seconds) c.ended_at_unix_seconds = plus_secs(c.started_at_unix_seconds, *c.duration_seconds);
    if (!c.mic_samples) c.mic_samples = audio.mic_samples;
    if (!c.system_samples && audio.system_samples) c.system_samples = audio.system_samples;
}

}  // namespace

std::expected<void, RecordingError> mark_finalized(SessionFolder& folder, bool interrupted, const Clock& clock) {
    const std::int64_t now = unix_seconds_from(clock);
    auto root = SessionRoot::open(folder.dir);
    return update_manifest(folder, [&](records::SessionManifest& m) {
        if (!m.finalized_at_unix_seconds) m.finalized_at_unix_seconds = now;
        m.interrupted = interrupted;
        for (auto& c : m.chunks) {
            if (c.ended_at_unix_seconds) continue;
            // A chunk the recorder never closed (it died) ends where its audio does; the clock at finalize
            // says nothing about it.
            auto audio = root ? chunk_audio(*root, c) : std::unexpected(root.error());
            if (audio) {
                take_audio_length(c, *audio, m.sample_rate);
                continue;
            }
            logging::warn("recording::recorder", "chunk {}: no length from its audio: {}", c.index, audio.error().message());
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
            s.interrupted = true;  // a stop closes its own segment, so this one's recording died
        }
    });
}

std::expected<void, RecordingError> probe_chunk_wavs(SessionFolder& folder) {
    const std::uint32_t rate = folder.manifest.sample_rate == 0 ? 1 : folder.manifest.sample_rate;
    std::vector<std::pair<std::size_t, ChunkAudio>> lengths;  // (position in the list, what its files hold)
    std::optional<SessionRoot> root;  // opened at the first chunk to probe
    for (std::size_t i = 0; i < folder.manifest.chunks.size(); ++i) {
        const auto& c = folder.manifest.chunks[i];
        if (c.duration_seconds) continue;
        if (!root) {
            auto opened = SessionRoot::open(folder.dir);
            if (!opened) return std::unexpected(opened.error());
            root.emplace(std::move(*opened));
        }
        auto audio = chunk_audio(*root, c);
        if (!audio) return std::unexpected(audio.error());
        lengths.emplace_back(i, *audio);
    }
    if (lengths.empty()) return {};
    return update_manifest(folder, [&](records::SessionManifest& m) {
        for (const auto& [pos, audio] : lengths) {
            if (pos >= m.chunks.size()) continue;
            auto& c = m.chunks[pos];
            c.duration_seconds.reset();
            take_audio_length(c, audio, rate);
        }
    });
}

}  // namespace recording::recorder
