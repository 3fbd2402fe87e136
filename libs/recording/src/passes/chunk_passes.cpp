#include "recording/passes/chunk_passes.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "denoise/denoise.hpp"
#include "logging/log.hpp"
#include "recording/recorder/chunk_paths.hpp"
#include "recording/echo/echo_canceller.hpp"
#include "pass_stamps.hpp"
#include "recorder/session_manifest_io.hpp"
#include "wav/wav_io.hpp"

namespace recording::recorder {
namespace {

namespace fs = std::filesystem;
using records::ChunkManifest;

constexpr std::string_view kTarget = "recording::recorder";
// Below this peak the system track holds nothing a microphone could echo.
constexpr std::int32_t kAudiblePeak = 58;
constexpr std::size_t kFrame = EchoCanceller::kFrame;

std::string output_relative(std::uint32_t index, std::string_view file) { return fmt::format("chunks/{:04}/{}", index, file); }

// A recorded output counts only when it names a regular file inside the session folder; a path
// that points elsewhere is treated as not there, so the pass writes and records its own.
bool recorded_output_exists(const SessionRoot& root, const std::optional<jsonrec::Path>& relative) {
    return relative && root.has_regular_file(*relative);
}

// A chunk track as 16-bit samples. A file that ends inside its header (the recorder died before
// the chunk's first frame) is an empty track: one such chunk must not stop the others.
std::expected<std::vector<std::int16_t>, RecordingError> read_track(const SessionRoot& root, const ChunkManifest& chunk,
                                                                    std::string_view relative) {
    auto file = root.open_file(relative);
    if (!file) return std::unexpected(file.error());
    const fs::path path = root.dir() / relative;
    auto wav = wav::read_wav_i16(std::move(*file), path);
    if (wav) return std::move(wav->samples);
    if (wav.error().source.header_cut_short) {
        logging::warn(kTarget, "chunk {}: {} ends inside its WAV header ({}); taken as an empty track", chunk.index,
                      path.string(), wav.error().source.text);
        return std::vector<std::int16_t>{};
    }
    return std::unexpected(RecordingError::wav_file(wav.error()));
}

std::int32_t peak_of(std::span<const std::int16_t> samples) {
    std::int32_t peak = 0;
    for (const std::int16_t s : samples) peak = std::max(peak, s == -32768 ? 32767 : std::abs(static_cast<std::int32_t>(s)));
    return peak;
}

void shift_reference(std::vector<std::int16_t>& system, std::int64_t shift) {
    if (shift > 0) {
        const auto drop = static_cast<std::size_t>(std::min<std::int64_t>(shift, static_cast<std::int64_t>(system.size())));
        system.erase(system.begin(), system.begin() + static_cast<std::ptrdiff_t>(drop));
    } else if (shift < 0) {
        system.insert(system.begin(), static_cast<std::size_t>(-shift), 0);
    }
}

// The mic track with the system track's echo removed, frame by frame in order; as long as the
// shorter of the two, a partial last frame processed zero-padded.
std::expected<std::vector<std::int16_t>, RecordingError> cancel_echo(std::span<const std::int16_t> mic,
                                                                     std::span<const std::int16_t> system,
                                                                     const std::atomic<bool>* stop) {
    auto aec = EchoCanceller::create();
    if (!aec) return std::unexpected(RecordingError::aec(aec.error()));
    const std::size_t n = std::min(mic.size(), system.size());
    std::vector<std::int16_t> out(mic.begin(), mic.begin() + static_cast<std::ptrdiff_t>(n));
    auto step = [&](std::span<const std::int16_t, kFrame> far, std::span<std::int16_t, kFrame> near)
        -> std::expected<void, RecordingError> {
        if (auto r = aec->render(far); !r) return std::unexpected(RecordingError::aec(r.error()));
        if (auto r = aec->capture(near); !r) return std::unexpected(RecordingError::aec(r.error()));
        return {};
    };
    const std::size_t whole = n / kFrame * kFrame;
    for (std::size_t at = 0; at < whole; at += kFrame) {
        if (stop && stop->load(std::memory_order_relaxed)) return std::vector<std::int16_t>{};
        if (auto r = step(system.subspan(at).first<kFrame>(), std::span(out).subspan(at).first<kFrame>()); !r)
            return std::unexpected(r.error());
    }
    if (const std::size_t rest = n - whole; rest != 0) {
        std::array<std::int16_t, kFrame> far{}, near{};
        std::copy_n(system.begin() + static_cast<std::ptrdiff_t>(whole), rest, far.begin());
        std::copy_n(out.begin() + static_cast<std::ptrdiff_t>(whole), rest, near.begin());
        if (auto r = step(far, near); !r) return std::unexpected(r.error());
        std::copy_n(near.begin(), rest, out.begin() + static_cast<std::ptrdiff_t>(whole));
    }
    return out;
}

// Sets `field` of each output's chunk in the manifest as it now stands; positions beyond its
// chunk list are dropped. The file is saved only when its text changes.
std::expected<void, RecordingError> record_outputs(const fs::path& dir, const std::vector<ChunkOutput>& outputs,
                                                   std::optional<jsonrec::Path> ChunkManifest::*field) {
    return patch_session_manifest(dir, [&](records::SessionManifest& m) {
        for (const auto& o : outputs)
            if (o.position < m.chunks.size()) m.chunks[o.position].*field = jsonrec::Path(o.relative);
    });
}

}  // namespace

unsigned aec_pool_threads(unsigned logical_processors) { return std::clamp(logical_processors / 2, 1u, 6u); }

std::int64_t aec_reference_shift(std::size_t mic_samples, std::size_t system_samples, std::uint32_t sample_rate,
                                 const ChunkManifest& chunk) {
    using wide = __int128;
    if (!chunk.mic_host_ns || !chunk.system_host_ns || !chunk.mic_samples || !chunk.system_samples) return 0;
    if (mic_samples == 0 || sample_rate == 0 || *chunk.mic_host_ns == 0 || *chunk.system_host_ns == 0) return 0;
    const wide m = static_cast<wide>(mic_samples), s = static_cast<wide>(system_samples), r = sample_rate;
    const wide d = s - m;
    const wide unwritten_system = std::max<wide>(s - static_cast<wide>(*chunk.system_samples), 0);
    const wide unwritten_mic = std::max<wide>(m - static_cast<wide>(*chunk.mic_samples), 0);
    // C++ division truncates toward zero, as the estimate wants.
    const wide stamps = (static_cast<wide>(*chunk.mic_host_ns) - static_cast<wide>(*chunk.system_host_ns)) * r / 1'000'000'000;
    const wide e = unwritten_system - unwritten_mic + stamps;
    auto abs = [](wide v) { return v < 0 ? -v : v; };
    wide shift = 0;
    if (abs(d - e) <= r / 10 || abs(d) <= 30 * r) shift = d;
    else if (abs(e) <= 30 * r) shift = e;
    if (abs(shift) > 120 * r || abs(shift) >= std::min(m, s)) shift = 0;
    return static_cast<std::int64_t>(shift);
}

std::expected<std::optional<ChunkOutput>, RecordingError> aec_chunk(const fs::path& session_dir, std::uint32_t sample_rate,
                                                                    const ChunkManifest& chunk, std::size_t position,
                                                                    const std::atomic<bool>* stop) {
    if (!chunk.ended_at_unix_seconds || chunk.mic_voice_processed) return std::nullopt;
    auto root = SessionRoot::open(session_dir);
    if (!root) return std::unexpected(root.error());
    if (recorded_output_exists(*root, chunk.mic_aec_wav_relative)) return std::nullopt;
    std::string relative = output_relative(chunk.index, "mic_aec.wav");
    const std::string inputs = aec_inputs(*root, sample_rate, chunk);
    if (stamped_output(*root, relative, inputs)) {
        if (!stop) logging::info(kTarget, "chunk {}: echo-cancelled during the recording", chunk.index);
        return ChunkOutput{position, std::move(relative)};
    }
    auto mic = read_track(*root, chunk, chunk.mic_wav_relative);
    if (!mic) return std::unexpected(mic.error());
    auto system = read_track(*root, chunk, chunk.system_wav_relative);
    if (!system) return std::unexpected(system.error());

    if (const std::int32_t peak = peak_of(*system); peak < kAudiblePeak) {
        logging::info(kTarget, "chunk {} system silent (peak={}) — skipping AEC, orchestrator will use raw mic.wav",
                      chunk.index, peak);
        return std::nullopt;
    }
    // The WAV writer cannot write a rate of 0, and no output would play right anyway.
    if (sample_rate == 0) return std::unexpected(RecordingError::aec(fmt::format("chunk {}: session sample rate is 0", chunk.index)));

    const std::int64_t shift = aec_reference_shift(mic->size(), system->size(), sample_rate, chunk);
    if (shift != 0) {
        shift_reference(*system, shift);
        logging::info(kTarget, "chunk {} AEC reference pre-shifted by {} samples ({:.2f}s) from capture stamps", chunk.index,
                      shift, static_cast<double>(shift) / sample_rate);
    }
    auto cleaned = cancel_echo(*mic, *system, stop);
    if (!cleaned) return std::unexpected(cleaned.error());
    if (stop && stop->load()) return std::nullopt;
    std::vector<std::int16_t>().swap(*mic);
    std::vector<std::int16_t>().swap(*system);

    auto folder = root->open_parent(relative);
    if (!folder) return std::unexpected(folder.error());
    if (auto w = wav::write_wav_i16_at(folder->fd(), "mic_aec.wav", *cleaned, sample_rate, session_dir / relative); !w)
        return std::unexpected(RecordingError::wav_file(w.error()));
    if (stop) (void)stamp_output(*root, relative, inputs);  // made ahead, during the recording
    return ChunkOutput{position, std::move(relative)};
}

std::expected<bool, RecordingError> finalize_aec(const fs::path& session_dir) {
    auto manifest = session_manifest(session_dir, records::load_manifest(session_dir));
    if (!manifest) return std::unexpected(manifest.error());
    if (manifest->aec_mode != records::AecMode::always) return false;
    const std::vector<ChunkManifest> chunks = std::move(manifest->chunks);
    const std::uint32_t rate = manifest->sample_rate;

    std::vector<ChunkOutput> outputs;
    std::optional<RecordingError> first_error;
    std::mutex lock;
    std::atomic<bool> stop{false};
    try {
        // A pool of its own, so the pass never takes more than its share of the machine.
        tbb::task_arena pool(static_cast<int>(aec_pool_threads(std::thread::hardware_concurrency())));
        pool.execute([&] {
            tbb::parallel_for(
                tbb::blocked_range<std::size_t>(0, chunks.size(), 1),
                [&](const tbb::blocked_range<std::size_t>& range) {
                    for (std::size_t i = range.begin(); i != range.end(); ++i) {
                        if (stop.load()) return;
                        auto r = aec_chunk(session_dir, rate, chunks[i], i);
                        // A chunk whose record leads out of the session is that chunk's fault: the others go on.
                        if (!r && leads_outside_session(r.error())) {
                            logging::warn(kTarget, "chunk {}: {} \u2014 skipped, the other chunks go on", chunks[i].index, r.error().message());
                            continue;
                        }
                        std::lock_guard guard(lock);
                        if (!r) {
                            if (!first_error) first_error = std::move(r.error());
                            stop = true;
                        } else if (*r) {
                            outputs.push_back(std::move(**r));
                        }
                    }
                },
                tbb::simple_partitioner{});
        });
    } catch (const std::exception& e) {
        return std::unexpected(RecordingError::aec(std::string("aec finalize pool: ") + e.what()));
    }
    if (first_error) return std::unexpected(std::move(*first_error));
    if (auto r = record_outputs(session_dir, outputs, &ChunkManifest::mic_aec_wav_relative); !r)
        return std::unexpected(r.error());
    return true;
}

namespace {

// Why a chunk was not denoised: the text its warning gives, and the system's code when the system
// refused (a full disk ends the pass rather than the chunk).
struct DenoiseFailure {
    std::string text;
    std::error_code code;
    std::filesystem::path path;
};

// The denoise step of one chunk.
std::expected<std::optional<ChunkOutput>, DenoiseFailure> denoise_step(const fs::path& session_dir, const ChunkManifest& chunk,
                                                                       std::size_t position, const std::atomic<bool>* stop) {
    std::string relative = output_relative(chunk.index, "mic_dn.wav");
    auto failed = [&](const RecordingError& e) { return std::unexpected(DenoiseFailure{e.message(), e.code, session_dir / relative}); };
    // Input and output are both resolved beneath the session folder.
    auto root = SessionRoot::open(session_dir);
    if (!root) return failed(root.error());
    if (recorded_output_exists(*root, chunk.mic_dn_wav_relative)) return std::nullopt;
    const std::string_view input_relative = recorded_output_exists(*root, chunk.mic_aec_wav_relative)
                                                ? std::string_view(*chunk.mic_aec_wav_relative)
                                                : std::string_view(chunk.mic_wav_relative);
    const std::string inputs = denoise_inputs(*root, chunk, input_relative);
    if (stamped_output(*root, relative, inputs)) {
        if (!stop) logging::info(kTarget, "chunk {}: denoised during the recording", chunk.index);
        return ChunkOutput{position, std::move(relative)};
    }
    auto input = root->open_file(input_relative);
    if (!input) return failed(input.error());
    auto folder = root->open_parent(relative);
    if (!folder) return failed(folder.error());
    if (auto r = denoise::denoise_wav_at(std::move(*input), session_dir / input_relative, folder->fd(), "mic_dn.wav",
                                         session_dir / relative, stop);
        !r) {
        if (r.error().kind == denoise::Error::Kind::Stopped) return std::nullopt;
        std::error_code code;
        if (r.error().os_code != 0) code = std::error_code(r.error().os_code, std::generic_category());
        return std::unexpected(DenoiseFailure{r.error().message(), code, session_dir / relative});
    }
    if (stop) (void)stamp_output(*root, relative, inputs);  // made ahead, during the recording
    return ChunkOutput{position, std::move(relative)};
}

}  // namespace

std::optional<ChunkOutput> denoise_chunk(const fs::path& session_dir, const ChunkManifest& chunk, std::size_t position,
                                         const std::atomic<bool>* stop) {
    if (!chunk.ended_at_unix_seconds) return std::nullopt;
    auto done = denoise_step(session_dir, chunk, position, stop);
    if (done) return std::move(*done);
    // Ahead, the pass after stop tries again (and warns then): a chunk it cannot denoise is not
    // worth a warning at every pass of the recording.
    if (stop) logging::debug(kTarget, "chunk {}: denoising ahead: {}", chunk.index, done.error().text);
    else logging::warn(kTarget, "denoise chunk {} failed (falling back to un-denoised): {}", position, done.error().text);
    return std::nullopt;
}

std::expected<bool, RecordingError> finalize_denoise(const fs::path& session_dir) {
    auto manifest = session_manifest(session_dir, records::load_manifest(session_dir));
    if (!manifest) return std::unexpected(manifest.error());
    const std::vector<ChunkManifest> chunks = std::move(manifest->chunks);

    std::vector<std::optional<ChunkOutput>> results(chunks.size());
    std::optional<RecordingError> full;
    std::mutex lock;
    // Each denoiser holds a few copies of its chunk: the arena's cap bounds the memory.
    tbb::task_arena pool(static_cast<int>(denoise::default_parallelism()));
    pool.execute([&] {
        tbb::parallel_for(std::size_t{0}, chunks.size(), [&](std::size_t i) {
            try {
                if (!chunks[i].ended_at_unix_seconds) return;
                auto r = denoise_step(session_dir, chunks[i], i, nullptr);
                if (r) {
                    results[i] = std::move(*r);
                } else if (syncsafe::is_disk_full(r.error().code)) {
                    // Not a chunk to do without: the disk leaves every later one without too.
                    std::lock_guard guard(lock);
                    if (!full) full = RecordingError::io(r.error().path, r.error().text, r.error().code);
                } else {
                    logging::warn(kTarget, "denoise chunk {} failed (falling back to un-denoised): {}", i, r.error().text);
                }
            } catch (const std::exception& e) {
                logging::warn(kTarget, "denoise chunk {} failed (falling back to un-denoised): {}", i, e.what());
            }
        });
    });
    if (full) return std::unexpected(std::move(*full));
    std::vector<ChunkOutput> outputs;
    for (auto& r : results)
        if (r) outputs.push_back(std::move(*r));
    if (auto r = record_outputs(session_dir, outputs, &ChunkManifest::mic_dn_wav_relative); !r) return std::unexpected(r.error());
    return true;
}

}  // namespace recording::recorder
