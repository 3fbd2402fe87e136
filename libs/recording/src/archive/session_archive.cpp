/*
 * Turns a session's stored manifest into the encoder's chunk list and encodes the session from it;
 * a manifest that cannot be loaded ends the call with its error before any audio is read.
 */
#include "recording/archive/compress.hpp"
#include "recorder/session_manifest_io.hpp"

namespace recording::compress {

std::vector<ArchiveChunk> archive_chunks(const records::SessionManifest& manifest) {
    std::vector<ArchiveChunk> out;
    out.reserve(manifest.chunks.size());
    // The values are matched by position, so their order here must follow the field order of
    // ArchiveChunk.
    for (const auto& c : manifest.chunks)
        out.push_back({c.index, c.mic_wav_relative, c.system_wav_relative, c.mic_aec_wav_relative, c.mic_dn_wav_relative});
    return out;
}

std::expected<std::uint64_t, RecordingError> encode_session_archive(const std::filesystem::path& session_dir,
                                                                    std::uint32_t bitrate_kbps) {
    auto manifest = session_manifest(session_dir, records::load_manifest(session_dir));
    if (!manifest) return std::unexpected(manifest.error());
    // encode_meeting_opus confines every chunk path before it reads a file.
    return encode_meeting_opus(session_dir, archive_chunks(*manifest), bitrate_kbps);
}

}  // namespace recording::compress
