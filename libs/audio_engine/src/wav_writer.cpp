/*
 * Writes 16 kHz mono 16-bit WAV files whose length follows the clock. write_frame first pads with
 * silence where the frame's stamp, or the clock for an unstamped first frame, shows that audio is
 * missing, then appends the frame and syncs. File buffers the bytes and rewrites the header sizes
 * on each sync, so a file cut off between frames is still readable. finalize closes the file and
 * reports errors that the destructor would swallow.
 */
#include "audio_engine/wav_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "audio_engine/frame.hpp"
#include "logging/log.hpp"
#include "syncsafe/syncsafe.hpp"
#include "wav/header.hpp"

namespace audio_engine {
namespace {

constexpr const char* kLogTarget = "audio_engine::wav";
// One frame is 320 samples or 640 bytes, so about twelve fit when writes are failing and data has
// to wait here.
constexpr std::size_t kBufferBytes = 8192;
// Both size fields are 32-bit and the RIFF size adds 36, so the data stops just short of 4 GiB.
constexpr std::uint64_t kMaxDataBytes = (0xFFFF'FFFFull - 36) & ~1ull;
// Gaps longer than this are a clock jump or a sleeping machine, not audio to stand in for.
constexpr std::uint64_t kPadCapSeconds = 1800;
// 1800 s at 16 kHz is 28,800,000 samples, or 57.6 MB of silence at most for one gap.
constexpr std::uint64_t kPadCapSamples = kPadCapSeconds * kEngineSampleRate;
// Once running, deficits under 0.2 s are left alone: they are scheduling jitter, not gaps.
constexpr std::uint64_t kGapThresholdSamples = 3200;

// Call it straight after the failed system call, before anything else can overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

// The open file: one write buffer, the count of sample bytes accepted so far, and the header
// patch that keeps the file valid on disk.
class WavFrameWriter::File {
public:
    static std::expected<std::unique_ptr<File>, std::error_code> open(const std::filesystem::path& path) {
        auto own = syncsafe::create(path);
        if (!own) return std::unexpected(own.error().code());
        // release() hands the descriptor over, and File is from then on the one to close it.
        return std::unique_ptr<File>(new File(own->release()));
    }

    ~File() {
        // close() leaves -1 behind, which keeps the descriptor from being closed twice.
        if (fd_ < 0) return;
        (void)sync();
        ::close(fd_);
    }

    std::uint32_t data_bytes() const { return data_bytes_; }

    // The samples must fit the empty buffer, 8192 bytes at most, because reserve makes room by
    // flushing and does not split them.
    std::expected<void, std::error_code> append_samples(std::span<const std::int16_t> samples) {
        const std::size_t n = samples.size() * 2;
        if (auto r = reserve(n); !r) return r;
        for (std::int16_t s : samples) {
            wav::put_le16(buffer_.data() + used_, static_cast<std::uint16_t>(s));
            used_ += 2;
        }
        // Counts bytes as soon as they are buffered, not when they reach the file.
        data_bytes_ += static_cast<std::uint32_t>(n);
        return {};
    }

    std::expected<void, std::error_code> append_silence(std::uint64_t samples) {
        // The limit is checked for the whole run up front. A flush that fails midway, however,
        // leaves the silence added so far counted, and the next stamped frame works out only what
        // is still missing.
        if (data_bytes_ + samples * 2 > kMaxDataBytes) return std::unexpected(std::make_error_code(std::errc::file_too_large));
        std::uint64_t left = samples * 2;
        while (left > 0) {
            if (used_ == buffer_.size())
                if (auto r = flush(); !r) return r;
            const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer_.size() - used_));
            std::memset(buffer_.data() + used_, 0, k);
            used_ += k;
            data_bytes_ += static_cast<std::uint32_t>(k);
            left -= k;
        }
        return {};
    }

    // Hands every buffered byte to the kernel, then rewrites both size fields in place.
    std::expected<void, std::error_code> sync() {
        // Samples go out before the sizes, so the header never claims data that has not been
        // written. After one frame the data size is 640 and the RIFF size 676.
        if (auto r = flush(); !r) return r;
        std::uint8_t field[4];
        wav::put_le32(field, 36 + data_bytes_);
        if (auto r = write_at(field, wav::kRiffSizeOffset); !r) return r;
        wav::put_le32(field, data_bytes_);
        return write_at(field, wav::kDataSizeOffset);
    }

    std::expected<void, std::error_code> close() {
        auto r = sync();
        const int rc = ::close(fd_);
        // Cleared even if closing failed, since the descriptor must not be used again. A sync
        // error takes precedence over a close error in what is returned.
        fd_ = -1;
        if (rc != 0 && r) return std::unexpected(last_error());
        return r;
    }

private:
    explicit File(int fd) : fd_(fd) {
        const auto header = wav::canonical_header(wav::pcm16_mono(kEngineSampleRate), 0);
        // The header waits in the buffer like any other data and reaches the file with the first
        // flush, which puts it at offset 0.
        std::memcpy(buffer_.data(), header.data(), header.size());
        // Both sizes read 0 until sync() patches them: a file cut before that shows it was never synced.
        wav::put_le32(buffer_.data() + wav::kRiffSizeOffset, 0);
        used_ = header.size();
    }

    // Makes room for n more bytes, so a frame enters the buffer whole or not at all.
    std::expected<void, std::error_code> reserve(std::size_t n) {
        if (data_bytes_ + n > kMaxDataBytes) return std::unexpected(std::make_error_code(std::errc::file_too_large));
        if (used_ + n > buffer_.size()) return flush();
        return {};
    }

    // On failure the bytes not yet written stay at the front of the buffer for the next attempt.
    std::expected<void, std::error_code> flush() {
        std::size_t done = 0;
        while (done < used_) {
            const ssize_t w = ::write(fd_, buffer_.data() + done, used_ - done);
            if (w < 0 && errno == EINTR) continue;
            // A write of zero bytes counts as an error; otherwise this loop could spin without
            // progress.
            if (w <= 0) {
                const auto ec = w < 0 ? last_error() : std::make_error_code(std::errc::io_error);
                std::memmove(buffer_.data(), buffer_.data() + done, used_ - done);
                used_ -= done;
                return std::unexpected(ec);
            }
            done += static_cast<std::size_t>(w);
        }
        used_ = 0;
        return {};
    }

    // pwrite leaves the file position alone, so the next flush still appends at the end. Exactly
    // four bytes are written from p, and a short write is an error.
    std::expected<void, std::error_code> write_at(const std::uint8_t* p, off_t offset) {
        for (;;) {
            const ssize_t w = ::pwrite(fd_, p, 4, offset);
            if (w == 4) return {};
            if (w < 0 && errno == EINTR) continue;
            return std::unexpected(w < 0 ? last_error() : std::make_error_code(std::errc::io_error));
        }
    }

    int fd_;
    std::array<std::uint8_t, kBufferBytes> buffer_{};
    std::size_t used_ = 0;
    // Sample bytes accepted, silence included and header excluded; it can run ahead of the file
    // while data is buffered.
    std::uint32_t data_bytes_ = 0;
};

WavFrameWriter::WavFrameWriter(std::unique_ptr<File> file, HostClock clock)
    : file_(std::move(file)), clock_(std::move(clock)) {
    // The moment of opening stands for sample 0, and both ways of aligning measure from it.
    opened_at_ns_ = clock_();
    start_stamp_ns_ = opened_at_ns_;
}

// Defaulted here and not in the class, because unique_ptr needs the complete File type to delete
// it.
WavFrameWriter::WavFrameWriter(WavFrameWriter&&) noexcept = default;
WavFrameWriter& WavFrameWriter::operator=(WavFrameWriter&&) noexcept = default;
WavFrameWriter::~WavFrameWriter() = default;

std::expected<WavFrameWriter, AudioEngineError> WavFrameWriter::create(const std::filesystem::path& path,
                                                                       std::uint32_t sample_rate, HostClock clock) {
    if (sample_rate != kEngineSampleRate)
        return std::unexpected(
            AudioEngineError::invalid_frame(fmt::format("WavFrameWriter only supports 16 kHz; got {}", sample_rate)));
    auto file = File::open(path);
    if (!file) return std::unexpected(AudioEngineError::wav(file.error()));
    return WavFrameWriter(std::move(*file), std::move(clock));
}

std::uint64_t WavFrameWriter::samples_written() const { return file_ ? file_->data_bytes() / 2 : 0; }

std::expected<void, AudioEngineError> WavFrameWriter::write_frame(std::span<const std::int16_t> frame,
                                                                  std::uint64_t host_stamp_ns) {
    if (frame.size() != kFrameSamples)
        return std::unexpected(
            AudioEngineError::invalid_frame(fmt::format("frame must be 320 samples; got {}", frame.size())));
    if (!file_) return std::unexpected(AudioEngineError::invalid_frame("writer closed"));

    // A stamp of 0 means unknown. Without a usable stamp only the first frame is aligned; later
    // ones are appended as they come.
    if (host_stamp_ns != 0 && start_stamp_ns_ != 0) {
        if (auto r = align_stamped(host_stamp_ns); !r) return r;
    } else if (!started_) {
        if (auto r = align_unstamped_start(); !r) return r;
    }
    if (auto r = file_->append_samples(frame); !r) return std::unexpected(AudioEngineError::wav(r.error()));
    // If this fails, the frame is already buffered and counted, so passing the same frame again
    // would store it twice.
    if (auto r = file_->sync(); !r) return std::unexpected(AudioEngineError::wav(r.error()));
    return {};
}

std::expected<void, AudioEngineError> WavFrameWriter::align_stamped(std::uint64_t host_stamp_ns) {
    const std::uint64_t elapsed = host_stamp_ns > start_stamp_ns_ ? host_stamp_ns - start_stamp_ns_ : 0;
    // One second gives 16000 samples. The product is taken in 128 bits because in 64 it would
    // overflow after about 13 days.
    const auto expected = static_cast<std::uint64_t>(static_cast<unsigned __int128>(elapsed) * kEngineSampleRate /
                                                     1'000'000'000u);
    const std::uint64_t written = samples_written();
    // Frames that run ahead of the clock are kept: samples are never dropped to catch up.
    const std::uint64_t missing = expected > written ? expected - written : 0;
    // The start is aligned to the sample, while a running track tolerates small lags: at one
    // second, 15000 samples written leaves 1000 missing and is ignored, but 12000 leaves 4000,
    // which are filled.
    const std::uint64_t threshold = started_ ? kGapThresholdSamples : 1;
    if (missing >= threshold) {
        const double seconds = static_cast<double>(missing) / kEngineSampleRate;
        if (missing <= kPadCapSamples) {
            if (started_)
                logging::info(kLogTarget, "wav: filling {} samples ({:.2f}s) of silence for a capture gap", missing,
                              seconds);
            else
                logging::debug(kLogTarget, "wav: padding {} samples ({:.2f}s) of leading silence to align track start",
                               missing, seconds);
            if (auto r = file_->append_silence(missing); !r) return std::unexpected(AudioEngineError::wav(r.error()));
        } else {
            logging::warn(kLogTarget, "wav: stamp gap {:.0f}s exceeds {}s cap \u2014 not padding (clock glitch?)", seconds,
                          kPadCapSeconds);
        }
    }
    // Not reached when padding fails, so the next stamped frame tries to align the start again.
    started_ = true;
    return {};
}

std::expected<void, AudioEngineError> WavFrameWriter::align_unstamped_start() {
    // Set before padding, so unlike the stamped path this one is attempted only once.
    started_ = true;
    const std::uint64_t now = clock_();
    const double r = now > opened_at_ns_ ? static_cast<double>(now - opened_at_ns_) / 1e9 : 0.0;
    if (r > static_cast<double>(kPadCapSeconds)) {
        logging::warn(kLogTarget, "wav: first frame {:.0f}s after open exceeds {}s cap \u2014 not padding (clock glitch?)",
                      r, kPadCapSeconds);
        return {};
    }
    // A first frame 0.25 s after opening gets 4000 samples of silence ahead of it.
    const auto n = static_cast<std::uint64_t>(std::floor(r * kEngineSampleRate));
    if (n == 0) return {};
    logging::debug(kLogTarget, "wav: padding {} samples ({:.2f}s) of leading silence to align track start", n, r);
    if (auto res = file_->append_silence(n); !res) return std::unexpected(AudioEngineError::wav(res.error()));
    return {};
}

std::expected<void, AudioEngineError> WavFrameWriter::finalize() {
    if (!file_) return {};
    // Emptying file_ first marks the writer closed whatever close() returns: later frames are
    // refused, samples_written gives 0 and a second finalize succeeds without doing anything.
    auto file = std::move(file_);
    if (auto r = file->close(); !r) return std::unexpected(AudioEngineError::wav(r.error()));
    return {};
}

}  // namespace audio_engine
