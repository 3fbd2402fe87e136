#pragma once
// The post-recording passes over a stopped session's chunks: echo cancelling writes
// chunks/NNNN/mic_aec.wav, denoising chunks/NNNN/mic_dn.wav. Each pass records what it wrote in
// manifest.json and skips chunks whose recorded output still exists, so a second run only does
// what is missing. Every chunk path from the manifest is confined to the session folder.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "recording/recorder/errors.hpp"
#include "records/manifest_parts.hpp"

namespace recording::recorder {

// One file a pass wrote: the chunk's position in the manifest's chunk list (from 0) and the
// file's path relative to the session folder ("chunks/0001/mic_aec.wav").
struct ChunkOutput {
    std::size_t position = 0;
    std::string relative;
    bool operator==(const ChunkOutput&) const = default;
};

// The echo-cancel pass. Runs only when the session's aec_mode is "always" (answers false and
// writes nothing otherwise). Chunks run in parallel on at most half the processors (1 to 6);
// the first failing chunk fails the pass and leaves manifest.json as it was, except a chunk whose
// path leads outside the session folder: that one is skipped with a warning and the others go on.
std::expected<bool, RecordingError> finalize_aec(const std::filesystem::path& session_dir);

// The denoise pass over every closed chunk, from mic_aec.wav when it exists, else mic.wav. A
// chunk the denoiser fails on is logged and left out; the pass itself fails on the manifest, and on
// a full disk (an Io error whose disk_full() holds), recording none of its files.
std::expected<bool, RecordingError> finalize_denoise(const std::filesystem::path& session_dir);

// The per-chunk steps; nothing when the chunk is skipped. A file made ahead, during the recording
// (`stop` given), is stamped with what it was made from; a later step takes it as it is while its
// inputs and the file itself are unchanged. A raised `stop` ends the canceller between two frames,
// the denoiser between two blocks, with nothing written.
std::expected<std::optional<ChunkOutput>, RecordingError> aec_chunk(const std::filesystem::path& session_dir,
                                                                    std::uint32_t sample_rate,
                                                                    const records::ChunkManifest& chunk,
                                                                    std::size_t position,
                                                                    const std::atomic<bool>* stop = nullptr);
std::optional<ChunkOutput> denoise_chunk(const std::filesystem::path& session_dir, const records::ChunkManifest& chunk,
                                         std::size_t position, const std::atomic<bool>* stop = nullptr);

// Samples to shift the system track by before cancelling (positive: drop its first samples;
// negative: put zeros in front), from the length difference of the two tracks checked against
// the chunk's capture stamps. 0 when the stamps are incomplete or the shift is implausible.
std::int64_t aec_reference_shift(std::size_t mic_samples, std::size_t system_samples, std::uint32_t sample_rate,
                                 const records::ChunkManifest& chunk);

// Threads of the echo-cancel pass: half the logical processors, clamped to [1, 6].
unsigned aec_pool_threads(unsigned logical_processors);

}  // namespace recording::recorder
