/*
 * Reads WAV files as mono samples, in float or 16-bit form, and writes mono 16-bit ones. Both
 * readers open the file, keep what can be read before a damaged tail and average the channels. The
 * writer builds a temporary file next to the target and renames it into place only once its data
 * is synced, so a failed write leaves an existing target as it was. Errors carry the path the
 * caller asked for, not the temporary one.
 */
#include "transcript/wav_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "logging/log.hpp"

namespace transcript::wav_io {
namespace {

constexpr std::string_view kTarget = "transcript::wav_io";

// Keeps the samples before a damaged tail; a file that breaks before its first sample fails.
template <typename T>
std::expected<std::vector<T>, WavError> keep_readable(RawSamples<T> raw, const std::filesystem::path& path) {
    if (raw.tail) {
        if (raw.samples.empty()) return std::unexpected(WavError{*raw.tail, path});
        logging::warn(kTarget, "wav {}: truncated tail ({}); kept {} samples", path.string(), raw.tail->text,
                      raw.samples.size());
    }
    return std::move(raw.samples);
}

// Groups of `channels` consecutive samples become their mean; a short last group averages what it has.
std::vector<float> mix_down(std::vector<float> in, std::size_t channels) {
    if (channels <= 1) return in;
    std::vector<float> out;
    // Rounds up to make room for a short last group: 5 samples in 2 channels give 3 results.
    out.reserve((in.size() + channels - 1) / channels);
    for (std::size_t i = 0; i < in.size(); i += channels) {
        const std::size_t n = std::min(channels, in.size() - i);
        float sum = 0.0f;
        for (std::size_t k = 0; k < n; ++k) sum += in[i + k];
        out.push_back(sum / static_cast<float>(n));
    }
    return out;
}

std::vector<std::int16_t> mix_down(std::vector<std::int16_t> in, std::size_t channels) {
    if (channels <= 1) return in;
    std::vector<std::int16_t> out;
    out.reserve((in.size() + channels - 1) / channels);
    for (std::size_t i = 0; i < in.size(); i += channels) {
        const std::size_t n = std::min(channels, in.size() - i);
        std::int32_t sum = 0;
        for (std::size_t k = 0; k < n; ++k) sum += in[i + k];
        // The count must be cast to a signed type, or a negative sum would be converted to a huge
        // unsigned value. Division drops the fraction toward zero, so 3 and -4 give 0.
        out.push_back(static_cast<std::int16_t>(sum / static_cast<std::int32_t>(n)));
    }
    return out;
}

// Takes the error number as an argument because cleanup calls may overwrite errno before the
// message is built.
WavError os_error(const std::filesystem::path& path, int err) {
    return {{WavSourceError::Kind::Io, std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"}, path};
}

// Writes the low byte first, as WAVE requires, whatever the byte order of the machine.
void put16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, std::uint32_t v) {
    put16(p, static_cast<std::uint16_t>(v));
    put16(p + 2, static_cast<std::uint16_t>(v >> 16));
}

// A single write may take only part of the data, so it loops until all is written. On failure
// errno is still that of the write, and callers read it.
bool write_all(int fd, const unsigned char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Together with the process id, it gives concurrent writers of the same target different temporary
// names.
std::atomic<unsigned> g_temp_counter{0};

}  // namespace

std::expected<DecodedWavF32, WavError> read_wav_f32(const std::filesystem::path& path) {
    auto reader = WavReader::open(path);
    if (!reader) return std::unexpected(reader.error());
    auto samples = keep_readable(reader->read_f32(), path);
    if (!samples) return std::unexpected(samples.error());
    return DecodedWavF32{mix_down(std::move(*samples), reader->header().channels), reader->header().sample_rate};
}

std::expected<DecodedWavI16, WavError> read_wav_i16(const std::filesystem::path& path) {
    auto reader = WavReader::open(path);
    if (!reader) return std::unexpected(reader.error());
    const WavHeader h = reader->header();
    // Samples that are already 16-bit integers skip the float path, so a mono file comes back
    // unchanged.
    if (h.format == SampleFormat::Int && h.bits_per_sample == 16) {
        auto raw = reader->read_i16_exact();
        if (!raw) return std::unexpected(WavError{raw.error(), path});
        auto samples = keep_readable(std::move(*raw), path);
        if (!samples) return std::unexpected(samples.error());
        return DecodedWavI16{mix_down(std::move(*samples), h.channels), h.sample_rate};
    }
    auto samples = keep_readable(reader->read_f32(), path);
    if (!samples) return std::unexpected(samples.error());
    // Channels are averaged while still in float, so each result is rounded once.
    const auto mono = mix_down(std::move(*samples), h.channels);
    DecodedWavI16 out{{}, h.sample_rate};
    out.samples.reserve(mono.size());
    for (float x : mono) {
        // Halves away from zero; a NaN in a float file is silence rather than an undefined cast.
        const double v = std::isnan(x) ? 0.0 : std::round(static_cast<double>(x) * 32768.0);
        // Clamping comes before the cast, as converting an out-of-range double is undefined. 0.5
        // becomes 16384, while 1.0 scales to 32768 and is held at 32767.
        out.samples.push_back(static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0)));
    }
    return out;
}

// Reports the rate and the channel count as stored, without reading samples here.
std::expected<WavInfo, WavError> open_wav(const std::filesystem::path& path) {
    auto reader = WavReader::open(path);
    if (!reader) return std::unexpected(reader.error());
    return WavInfo{reader->header().sample_rate, reader->header().channels};
}

std::expected<void, WavError> write_wav_i16(const std::filesystem::path& path, const std::vector<std::int16_t>& samples,
                                            std::uint32_t sample_rate) {
    if (sample_rate == 0) return std::unexpected(WavError{{WavSourceError::Kind::Format, "sample rate 0"}, path});
    const std::uint64_t data_bytes = 2ull * samples.size();
    // The RIFF size field holds 36 plus the data bytes in 32 bits, which allows at most 2147483629
    // samples.
    if (data_bytes > 0xFFFFFFFFull - 36)
        return std::unexpected(WavError{{WavSourceError::Kind::Format, "too many samples for a WAVE file"}, path});

    const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // The temporary file is in the target's own directory because rename cannot move a file across
    // file systems.
    const auto temp = dir / ("." + path.filename().string() + "." + std::to_string(::getpid()) + "." +
                             std::to_string(g_temp_counter.fetch_add(1)) + ".tmp");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(os_error(path, errno));
    // For failures while the descriptor is open: closes it and removes the temporary file.
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(os_error(path, err));
    };

    std::vector<unsigned char> buf(8192);
    std::memcpy(buf.data(), "RIFF", 4);
    // The size leaves out the first 8 bytes of the 44-byte header, hence 36.
    put32(&buf[4], static_cast<std::uint32_t>(36 + data_bytes));
    std::memcpy(&buf[8], "WAVEfmt ", 8);
    put32(&buf[16], 16);
    put16(&buf[20], 1);
    put16(&buf[22], 1);
    put32(&buf[24], sample_rate);
    // Bytes per second for one channel of 2-byte samples: 48000 Hz gives 96000.
    put32(&buf[28], sample_rate * 2);
    put16(&buf[32], 2);
    put16(&buf[34], 16);
    std::memcpy(&buf[36], "data", 4);
    put32(&buf[40], static_cast<std::uint32_t>(data_bytes));
    std::size_t used = 44;
    for (std::int16_t s : samples) {
        // The test for equality works because the header and the samples have even sizes. The
        // first block holds 4074 samples after the header, later ones up to 4096.
        if (used == buf.size()) {
            if (!write_all(fd, buf.data(), used)) return fail(errno);
            used = 0;
        }
        put16(&buf[used], static_cast<std::uint16_t>(s));
        used += 2;
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (!write_all(fd, buf.data(), used) || ::fsync(fd) != 0) return fail(errno);
    // The fail helper is not used from here on, as it would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(os_error(path, err));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(os_error(path, err));
    }
    // Syncing the directory makes the rename itself last through a crash. This is best effort: the
    // new file is already in place, so an error here is not reported.
    if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

// Every WAV error becomes kind Io, whatever its source kind; the path and the text are kept.
TranscriptError wav_error_at(const WavError& error) {
    return {TranscriptError::Kind::Io, error.path, error.source.text};
}

}  // namespace transcript::wav_io
