#include "app_core/commands/pipeline/stub_asr.hpp"

#include <chrono>

#include "recording/chunk_paths.hpp"
#include "records/manifest.hpp"
#include "transcript/wav_io.hpp"

namespace app_core::commands::pipeline {

std::expected<std::vector<records::Segment>, providers_local::ProviderError> StubAsrEngine::transcribe(
    const std::filesystem::path& wav, const std::optional<std::string>&) const {
    auto reader = transcript::wav_io::WavReader::open(wav);
    if (!reader) return std::unexpected(providers_local::ProviderError::message(reader.error().message()));
    const auto& h = reader->header();
    const std::uint64_t frame_bytes = std::uint64_t{h.channels} * (h.bits_per_sample / 8);
    if (h.sample_rate == 0 || frame_bytes == 0 || h.data_bytes < frame_bytes) return std::vector<records::Segment>{};
    const std::uint64_t ms = h.data_bytes / frame_bytes * 1000 / h.sample_rate;
    return std::vector<records::Segment>{{0, static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, UINT32_MAX)), text_, std::nullopt, std::nullopt}};
}

std::expected<records::SessionTranscript, providers_http::ProviderHttpError> stub_transcribe_chunks(
    const providers_local::BatchAsrEngine& engine, const fs::path& session_dir, std::string_view manifest_json,
    const std::optional<std::string>& language, const ChunkProgress& progress) {
    auto manifest = records::SessionManifest::from_json(manifest_json);
    if (!manifest) return std::unexpected(providers_http::ProviderHttpError::decode(manifest.error()));
    records::SessionTranscript out;
    out.session_id = manifest->session_id;
    out.provider = std::string(engine.id());
    out.model = std::string(engine.model());
    out.transcribed_at_unix_seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::size_t total = manifest->chunks.size();
    for (std::size_t i = 0; i < total; ++i) {
        const auto& c = manifest->chunks[i];
        records::ChunkTranscript chunk;
        chunk.chunk_index = c.index;
        const bool aec = c.mic_aec_wav_relative.has_value();
        const std::pair<records::TrackKind, std::string> sides[] = {
            {aec ? records::TrackKind::mic_aec : records::TrackKind::mic, aec ? std::string(*c.mic_aec_wav_relative) : std::string(c.mic_wav_relative)},
            {records::TrackKind::system, std::string(c.system_wav_relative)}};
        for (const auto& [kind, relative] : sides) {
            auto path = recording::confined_chunk_path(session_dir, relative);
            std::error_code ec;
            if (!path || !fs::is_regular_file(*path, ec)) continue;
            auto segs = engine.transcribe(*path, language);
            if (!segs) return std::unexpected(segs.error());
            chunk.tracks.push_back({kind, relative, std::move(*segs)});
        }
        out.chunks.push_back(std::move(chunk));
        if (progress) progress(i + 1, total);
    }
    return out;
}

Services with_stub_asr(Services base, std::string text) {
    base.select_engine = [text](const records::MachineSettings&, const fs::path&, const std::optional<std::string>&,
                                const std::vector<std::string>&)
        -> std::expected<std::unique_ptr<providers_local::BatchAsrEngine>, AppError> { return std::make_unique<StubAsrEngine>(text); };
    base.transcribe_chunks = stub_transcribe_chunks;
    return base;
}

}  // namespace app_core::commands::pipeline
