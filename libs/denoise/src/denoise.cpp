/*
 * Removes noise from WAV samples held in memory and writes the result in one go at the end. Both
 * single-file entry points open a reader and pass it to denoise_reader with a callback that knows
 * how to write the output. There the samples go block by block through an optional resampler to
 * the denoiser's rate, then FramePipeline, then an optional resampler back. Resamplers and
 * pipeline keep state between blocks, so blocks must go in file order and the stages must be
 * flushed from first to last. The batch call runs the path-based entry point in a bounded TBB
 * arena.
 */
#include "denoise/denoise.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>

#include "pcm.hpp"
#include "speech_denoiser.hpp"
#include "stream_resampler.hpp"
#include "wav/wav_io.hpp"

namespace denoise {
namespace {

constexpr std::size_t kInputBlock = 8192;
// Below this a "sample rate" is a damaged or hostile header, and converting it to the denoiser's
// rate would turn each sample into tens of thousands.
constexpr std::uint32_t kMinRate = 1000;

// The reader's or writer's own text: the "wav <path>: " form of WavError would repeat what the caller knows.
std::unexpected<Error> wav_failure(const wav::WavError& e) { return std::unexpected(Error{Error::Kind::Wav, e.source.text, e.source.os_code}); }
std::unexpected<Error> denoise_failure(std::string text) { return std::unexpected(Error{Error::Kind::Denoise, std::move(text)}); }

// Frames the signal at the denoiser's rate, drops the denoiser's latency from the front of its
// output and hands the rest on.
class FramePipeline {
public:
    // Keeps references to the denoiser, the resampler and the result, so all three must outlive
    // it. A null down means the rates already match and frames go straight to the result.
    FramePipeline(SpeechDenoiser& dn, StreamResampler* down, std::vector<float>& result)
        : dn_(dn), down_(down), result_(result), to_drop_(static_cast<std::size_t>(dn.latency())),
          frame_out_(static_cast<std::size_t>(dn.hop())) {}

    // The caller appends samples at the denoiser's rate here; run takes whole frames off the
    // front.
    std::vector<float>& pending() { return pending_; }

    // Runs every whole frame; at the end the signal is padded with zeros to a whole frame first.
    std::expected<void, Error> run(bool at_end) {
        const std::size_t hop = frame_out_.size();
        // With a hop of 480 and 1000 samples pending, 1000 % 480 = 40, so 440 zeros make 1440,
        // three frames. The remainder test keeps an exact multiple from gaining a whole frame of
        // silence.
        if (at_end && pending_.size() % hop != 0) pending_.resize(pending_.size() + hop - pending_.size() % hop, 0.0f);
        std::size_t pos = 0;
        for (; pending_.size() - pos >= hop; pos += hop) {
            if (auto r = dn_.process(std::span(pending_).subspan(pos, hop), frame_out_); !r)
                return denoise_failure("process: " + r.error());
            std::span<const float> keep(frame_out_);
            // The latency may span several frames: with 700 to drop and a hop of 480, the first
            // frame loses 480, the second 220, and later ones nothing.
            const std::size_t drop = std::min(to_drop_, keep.size());
            to_drop_ -= drop;
            keep = keep.subspan(drop);
            if (!down_) {
                result_.insert(result_.end(), keep.begin(), keep.end());
            } else if (auto r = down_->push(keep, result_); !r) {
                return denoise_failure("resample down: " + r.error());
            }
        }
        // Erased once after the loop rather than per frame, which would shift the rest each time.
        // Less than one hop stays for the next call.
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
        return {};
    }

private:
    SpeechDenoiser& dn_;
    StreamResampler* down_;
    std::vector<float>& result_;
    // Counted at the denoiser's rate, so the drop has to happen before resampling down.
    std::size_t to_drop_;
    std::vector<float> frame_out_;
    std::vector<float> pending_;
};

}  // namespace

std::string Error::message() const { return (kind == Kind::Wav ? "WAV: " : "denoise: ") + text; }

namespace {

using Output = std::function<std::expected<void, wav::WavError>(std::span<const std::int16_t>, std::uint32_t)>;

// Calls write at most once, after all processing has succeeded, so an earlier failure or a stop
// leaves the output untouched.
std::expected<void, Error> denoise_reader(wav::WavReader reader, const Output& write, const std::atomic<bool>* stop) {
    const std::filesystem::path& input = reader.path();
    const std::uint32_t rate = reader.header().sample_rate;
    if (rate < kMinRate) return denoise_failure(fmt::format("sample rate {} Hz is below the {} Hz minimum", rate, kMinRate));
    auto raw = reader.read_i16_exact();
    if (!raw) return wav_failure({raw.error(), input});
    // An error in tail fails the run even though samples came with it.
    if (raw->tail) return wav_failure({*raw->tail, input});
    const std::vector<std::int16_t>& samples = raw->samples;
    const std::size_t n = samples.size();
    if (n == 0) return denoise_failure("empty input");

    auto dn = SpeechDenoiser::create();
    if (!dn) return denoise_failure("model init: " + dn.error());
    const bool convert = static_cast<std::uint32_t>(dn->rate()) != rate;
    // Declared before the pipeline, which keeps a pointer into down and so must be destroyed
    // first.
    std::optional<StreamResampler> up, down;
    if (convert) {
        auto u = StreamResampler::create(rate, dn->rate());
        if (!u) return denoise_failure("resample up: " + u.error());
        auto d = StreamResampler::create(dn->rate(), rate);
        if (!d) return denoise_failure("resample down: " + d.error());
        up.emplace(std::move(*u));
        down.emplace(std::move(*d));
    }

    std::vector<float> result;
    result.reserve(n + 1024);
    FramePipeline frames(*dn, down ? &*down : nullptr, result);
    // Input blocks shrink as the conversion ratio grows, so what one block turns into stays bounded.
    const std::size_t block_len =
        up ? std::clamp<std::size_t>(kInputBlock * rate / static_cast<std::uint32_t>(dn->rate()), 1, kInputBlock) : kInputBlock;
    std::vector<float> block;
    // For an 8000 Hz file and a denoiser at 48000 Hz, block_len is 8192 * 8000 / 48000 = 1365,
    // which grows to about 8190 samples. The lower clamp of 1 keeps this loop advancing.
    for (std::size_t at = 0; at < n; at += block_len) {
        // Relaxed order is enough because the flag carries no other data. A stop raised once the
        // last block has begun is not seen, and the file is still written.
        if (stop && stop->load(std::memory_order_relaxed)) return std::unexpected(Error{Error::Kind::Stopped, "stopped"});
        const std::size_t len = std::min(block_len, n - at);
        block.resize(len);
        std::transform(samples.begin() + static_cast<std::ptrdiff_t>(at),
                       samples.begin() + static_cast<std::ptrdiff_t>(at + len), block.begin(), from_pcm16);
        if (!up) {
            frames.pending().insert(frames.pending().end(), block.begin(), block.end());
        } else if (auto r = up->push(block, frames.pending()); !r) {
            return denoise_failure("resample up: " + r.error());
        }
        if (auto r = frames.run(false); !r) return std::unexpected(r.error());
    }
    if (up) {
        // Flushed before the final run, which pads with zeros: the other order would put silence
        // ahead of the signal's last samples.
        if (auto r = up->finish(frames.pending()); !r) return denoise_failure("resample up: " + r.error());
    }
    if (auto r = frames.run(true); !r) return std::unexpected(r.error());
    if (down) {
        // Only after the final run, since that run still pushes frames into this resampler.
        if (auto r = down->finish(result); !r) return denoise_failure("resample down: " + r.error());
    }

    // An input shorter than the denoiser's latency comes out as n zeros.
    result.resize(n, 0.0f);
    std::vector<std::int16_t> pcm(n);
    // Conversion truncates toward zero: 16384 is read as 0.5 and, if unchanged, written as 16383.
    std::transform(result.begin(), result.end(), pcm.begin(), to_pcm16);
    if (auto w = write(pcm, rate); !w) return wav_failure(w.error());
    return {};
}

}  // namespace

std::expected<void, Error> denoise_wav(const std::filesystem::path& input, const std::filesystem::path& output) {
    auto reader = wav::WavReader::open(input);
    if (!reader) return wav_failure(reader.error());
    return denoise_reader(std::move(*reader), [&](std::span<const std::int16_t> pcm, std::uint32_t rate) {
        auto w = wav::WavStreamWriter::create(output, rate);
        // The type is spelled out so that the lambda's returns all deduce the same one.
        if (!w) return std::expected<void, wav::WavError>(std::unexpected(w.error()));
        if (auto a = w->append(pcm); !a) return a;
        return w->finish();
    }, nullptr);
}

// The folder descriptor is first used when the finished samples are written, so it must stay open
// until this returns.
std::expected<void, Error> denoise_wav_at(syncsafe::File input, const std::filesystem::path& input_path, int output_dir_fd,
                                          const std::string& output_name, const std::filesystem::path& output_path,
                                          const std::atomic<bool>* stop) {
    auto reader = wav::WavReader::open(std::move(input), input_path);
    if (!reader) return wav_failure(reader.error());
    return denoise_reader(std::move(*reader), [&](std::span<const std::int16_t> pcm, std::uint32_t rate) {
        return wav::write_wav_i16_at(output_dir_fd, output_name, pcm, rate, output_path);
    }, stop);
}

unsigned default_parallelism() {
    // hardware_concurrency may answer 0 when the count is unknown; that becomes 1.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::min(cores, 4u);
}

std::vector<std::expected<void, Error>> denoise_files(std::span<const Job> jobs, unsigned max_parallel) {
    std::vector<std::expected<void, Error>> results(jobs.size());
    // The arena caps the parallel_for inside it, the calling thread included; a max_parallel of 0
    // counts as 1.
    tbb::task_arena arena(static_cast<int>(std::max(1u, max_parallel)));
    arena.execute([&] {
        tbb::parallel_for(std::size_t{0}, jobs.size(), [&](std::size_t i) {
            // Each task writes only its own slot, so no lock is needed, and one failed job does
            // not stop the others.
            results[i] = denoise_wav(jobs[i].input, jobs[i].output);
        });
    });
    return results;
}

}  // namespace denoise
