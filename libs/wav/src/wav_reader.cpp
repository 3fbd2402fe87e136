// The RIFF/WAVE parser. Only the forms the system reads are accepted; everything else is
// refused with a format error rather than guessed at.
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "riff_chunks.hpp"
#include "syncsafe/open_input.hpp"
#include "syncsafe/own_file.hpp"
#include "wav/header.hpp"
#include "wav/wav_io.hpp"

namespace wav {
namespace {

// Upper limit for one fread; the read loops trim it to a multiple of their unit.
constexpr std::size_t kReadBlock = 64 * 1024;

WavSourceError io_error(int err) {
    return {WavSourceError::Kind::Io, std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")", false, err};
}
WavSourceError format_error(std::string text) { return {WavSourceError::Kind::Format, std::move(text)}; }
// Same kind as format_error but with the third member set, for a file that ends before its header
// is complete.
WavSourceError cut_short(std::string text) { return {WavSourceError::Kind::Format, std::move(text), true}; }

// What the file still holds after the read position: sizes in a header are only claims, and
// nothing is allocated for bytes that are not there.
std::uint64_t bytes_left(std::FILE* f) {
    // Any failure, or a position already past the end, counts as 0. The callers use the result
    // only to size memory, so a 0 costs them later growth and not data.
    struct stat st {};
    const long at = std::ftell(f);
    if (at < 0 || ::fstat(::fileno(f), &st) != 0 || st.st_size < at) return 0;
    return static_cast<std::uint64_t>(st.st_size - at);
}

// A fault without a system error means the file ended first, which is reported as a cut-short file
// and not as an I/O error.
WavSourceError read_error(riff::ReadFault fault) {
    return fault.ended() ? cut_short("ill-formed WAVE file: unexpected end of file in the header") : io_error(fault.os_code);
}

struct ParsedHeader {
    WavHeader header;
    std::uint64_t data_start = 0;  // file offset of the first sample
};

// Walks the chunks until the data chunk and stops there, so whatever follows the audio is never
// looked at. All reads go by file offset, which leaves the stream position for open() to set.
std::expected<ParsedHeader, WavSourceError> parse_header(int fd) {
    const auto preamble = riff::read_preamble(fd);
    if (!preamble) return std::unexpected(read_error(preamble.error()));
    if (preamble->form == riff::Preamble::Form::NoRiffTag)
        return std::unexpected(format_error("ill-formed WAVE file: no RIFF tag found"));
    if (preamble->form == riff::Preamble::Form::NoWaveTag)
        return std::unexpected(format_error("ill-formed WAVE file: no WAVE tag found"));

    WavHeader h;
    bool have_fmt = false;
    riff::ChunkWalk walk(fd);
    for (;;) {
        auto next = walk.next();
        if (!next) return std::unexpected(io_error(next.error().os_code));
        if (!*next) return std::unexpected(cut_short("ill-formed WAVE file: no data chunk found"));
        const riff::Chunk& c = **next;
        if (c.is("fmt ")) {
            if (c.size < 16) return std::unexpected(format_error("ill-formed WAVE file: invalid fmt chunk size"));
            struct stat st {};
            if (::fstat(fd, &st) != 0) return std::unexpected(io_error(errno));
            // The whole chunk must lie within the file, although at most 40 bytes of it are read.
            // The sum is done in 64 bits, so a stated size near 4 GiB cannot wrap round and pass.
            if (c.body + c.size > static_cast<std::uint64_t>(st.st_size))
                return std::unexpected(cut_short("ill-formed WAVE file: unexpected end of file in the header"));
            // Only the first 40 bytes say anything the reader uses (16, or 40 for the extensible form).
            unsigned char fmt[40]{};
            // An 18-byte chunk is read as 18 bytes and a longer one is cut to 40, so the buffer is
            // never overrun; bytes not read stay zero.
            if (auto r = riff::read_at(fd, c.body, fmt, std::min<std::size_t>(c.size, sizeof fmt)); !r)
                return std::unexpected(read_error(r.error()));
            std::uint16_t tag = le16(fmt);
            h.channels = le16(fmt + 2);
            h.sample_rate = le32(fmt + 4);
            const std::uint16_t block_align = le16(fmt + 12);
            h.bits_per_sample = le16(fmt + 14);
            // 0xFFFE marks the extensible form, where the real format tag sits in the sub-format
            // field at offset 24 and the chunk must have all 40 bytes.
            if (tag == 0xFFFE) {
                if (c.size < 40) return std::unexpected(format_error("ill-formed WAVE file: invalid extensible fmt chunk"));
                tag = le16(fmt + 24);  // the first two bytes of the sub-format GUID
            }
            if (tag == 1) h.format = SampleFormat::Int;
            else if (tag == 3) h.format = SampleFormat::Float;
            else return std::unexpected(format_error("unsupported format: format tag " + std::to_string(tag)));
            if (h.channels == 0) return std::unexpected(format_error("ill-formed WAVE file: zero channels"));
            const bool int_ok = h.format == SampleFormat::Int &&
                                (h.bits_per_sample == 8 || h.bits_per_sample == 16 || h.bits_per_sample == 24 ||
                                 h.bits_per_sample == 32);
            const bool float_ok = h.format == SampleFormat::Float && h.bits_per_sample == 32;
            if (!int_ok && !float_ok)
                return std::unexpected(format_error("unsupported format: " + std::to_string(h.bits_per_sample) +
                                                    "-bit " + (h.format == SampleFormat::Float ? "float" : "integer")));
            // Samples must be packed without padding: 16-bit stereo needs 2 * 2 = 4, and 24-bit
            // mono stored in 4-byte slots is refused because 1 * 3 is not 4. The frame sizes
            // computed in the seek and read methods rely on this.
            if (block_align != h.channels * (h.bits_per_sample / 8))
                return std::unexpected(format_error("ill-formed WAVE file: invalid block align"));
            // A second fmt chunk ahead of the data replaces the values of the first.
            have_fmt = true;
        } else if (c.is("data")) {
            if (!have_fmt) return std::unexpected(format_error("ill-formed WAVE file: data chunk before fmt chunk"));
            h.data_bytes = c.size;
            // Only whole samples are required, not whole frames: 6 bytes of 16-bit stereo pass as
            // 3 samples. The size is not compared with the file here; a shortfall shows up as a
            // tail when the samples are read.
            if (h.data_bytes % (h.bits_per_sample / 8) != 0)
                return std::unexpected(format_error("ill-formed WAVE file: data length is not a multiple of the sample size"));
            return ParsedHeader{h, c.body};
        }
    }
}

}  // namespace

std::expected<WavReader, WavError> WavReader::open(const std::filesystem::path& path) {
    // The file itself: a link in a session's chunk folder is not its audio.
    auto file = syncsafe::open_own_file(path);
    if (!file) return std::unexpected(WavError{{WavSourceError::Kind::Io, syncsafe::open_error_text(file.error())}, path});
    return open(std::move(*file), path);
}

std::expected<WavReader, WavError> WavReader::open(syncsafe::File file, const std::filesystem::path& path) {
    WavReader r;
    r.path_ = path;
    r.file_ = ::fdopen(file.fd(), "rb");
    if (!r.file_) return std::unexpected(WavError{io_error(errno), path});
    // From here the stream owns the descriptor, and the reader's destructor closes both on the
    // error returns below. Without the release the descriptor would be closed twice.
    file.release();
    auto h = parse_header(::fileno(r.file_));
    if (!h) return std::unexpected(WavError{h.error(), path});
    r.header_ = h->header;
    r.data_start_ = static_cast<std::int64_t>(h->data_start);
    // parse_header did not move the stream, so it is placed on the first sample here; the read
    // methods start from wherever it stands.
    if (::fseeko(r.file_, static_cast<off_t>(r.data_start_), SEEK_SET) != 0) return std::unexpected(WavError{io_error(errno), path});
    return r;
}

WavReader::WavReader(WavReader&& o) noexcept
    : file_(o.file_), path_(std::move(o.path_)), header_(o.header_), data_start_(o.data_start_) {
    // The source must forget the stream, or its destructor would close it under the new owner.
    o.file_ = nullptr;
}
WavReader& WavReader::operator=(WavReader&& o) noexcept {
    if (this != &o) {
        if (file_) std::fclose(file_);
        file_ = o.file_;
        o.file_ = nullptr;
        path_ = std::move(o.path_);
        header_ = o.header_;
        data_start_ = o.data_start_;
    }
    return *this;
}
WavReader::~WavReader() {
    if (file_) std::fclose(file_);
}

// Reads `bytes` from the current position in whole units (a sample, or a frame for windows); a
// unit cut off by the end of the file is dropped.
template <typename T, typename Convert>
RawSamples<T> WavReader::read_all(std::uint64_t bytes, std::size_t unit, Convert convert) {
    // `unit` decides what may be dropped at the end, while `width` is the step between samples.
    // For 16-bit stereo read by frames they are 4 and 2.
    RawSamples<T> out;
    const std::size_t width = header_.bits_per_sample / 8;
    std::uint64_t left = bytes;
    out.samples.reserve(static_cast<std::size_t>(std::min(left, bytes_left(file_)) / width));
    // Full blocks hold whole units, so no sample is split between two reads: for 24-bit samples
    // the block is 65535 bytes, as 65536 leaves 1 over when divided by 3.
    std::vector<unsigned char> buf(kReadBlock - kReadBlock % unit);
    while (left > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
        const std::size_t got = std::fread(buf.data(), 1, want, file_);
        // With 4-byte units, 10 bytes read give 8 usable ones, and the last 2 are dropped.
        const std::size_t whole = got - got % unit;
        for (std::size_t i = 0; i < whole; i += width) out.samples.push_back(convert(buf.data() + i));
        left -= got;
        // fread returns less than asked only at the end of the file or on an error, and ferror
        // tells which. EIO stands in when errno was left at 0, so an error never carries code 0.
        if (got < want) {
            out.tail = std::ferror(file_) ? io_error(errno ? errno : EIO)
                                          : WavSourceError{WavSourceError::Kind::Io, "unexpected end of file"};
            break;
        }
    }
    return out;
}

// Reads straight into the sample vector with no conversion step. This is right only if the stored
// bytes are already a T in memory, so callers must have checked for a little-endian machine and a
// sample width of sizeof(T).
template <typename T>
RawSamples<T> WavReader::read_native(std::uint64_t bytes, std::size_t unit) {
    RawSamples<T> out;
    std::uint64_t left = bytes;
    std::size_t have = 0;  // whole samples read
    // Sized by what the file holds, not by what its header claims.
    out.samples.resize(static_cast<std::size_t>(std::min(left, bytes_left(file_)) / sizeof(T)));
    const std::size_t block = kReadBlock - kReadBlock % unit;
    while (left > 0) {
        std::size_t room = (out.samples.size() - have) * sizeof(T);
        // A file shorter than its header claims also comes through here. With 100 bytes claimed
        // and 40 present, the first read takes all 40 and leaves no room, one more unit is added,
        // and the read into it returns 0 bytes, which is what sets the tail.
        if (room < unit) {
            // A file that grew since the read began: as much as it holds now, at least one unit.
            const std::uint64_t more = std::max<std::uint64_t>(std::min<std::uint64_t>({left, block, bytes_left(file_)}), unit);
            out.samples.resize(have + static_cast<std::size_t>((more + sizeof(T) - 1) / sizeof(T)));
            room = (out.samples.size() - have) * sizeof(T);
        }
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>({left, block, room - room % unit}));
        const std::size_t got = std::fread(reinterpret_cast<unsigned char*>(out.samples.data() + have), 1, want, file_);
        // Counts samples but only from whole units: 10 bytes of 16-bit stereo add (10 - 2) / 2 =
        // 4.
        have += (got - got % unit) / sizeof(T);
        left -= got;
        if (got < want) {
            out.tail = std::ferror(file_) ? io_error(errno ? errno : EIO)
                                          : WavSourceError{WavSourceError::Kind::Io, "unexpected end of file"};
            break;
        }
    }
    // Cuts off the space that was sized ahead but never filled, including any bytes of a broken
    // last unit.
    out.samples.resize(have);
    return out;
}

// Integer samples are divided by the size of their negative full scale, so the lowest value
// becomes -1.0. Float samples are returned as stored, which may include values outside that range
// and NaN.
RawSamples<float> WavReader::read_f32() {
    if (header_.format == SampleFormat::Float) {
        if constexpr (std::endian::native == std::endian::little) return read_native<float>(header_.data_bytes, 4);
        return read_all<float>(header_.data_bytes, 4, [](const unsigned char* p) {
            std::uint32_t bits = le32(p);
            float v;
            std::memcpy(&v, &bits, 4);
            return v;
        });
    }
    const std::uint64_t all = header_.data_bytes;
    const std::size_t width = header_.bits_per_sample / 8;
    switch (header_.bits_per_sample) {
        // 8-bit WAV samples are unsigned with silence at 128: 0 becomes -1.0 and 255 becomes 127 /
        // 128.
        case 8: return read_all<float>(all, width, [](const unsigned char* p) { return (static_cast<float>(p[0]) - 128.0f) / 128.0f; });
        case 16:
            return read_all<float>(all, width, [](const unsigned char* p) {
                return static_cast<float>(static_cast<std::int16_t>(le16(p))) / 32768.0f;
            });
        case 24:
            return read_all<float>(all, width, [](const unsigned char* p) {
                // The three bytes go into the top of the word so that the shift back down copies
                // the sign: FF FF FF becomes 0xFFFFFF00 and then -1.
                const std::int32_t v = static_cast<std::int32_t>((static_cast<std::uint32_t>(p[0]) << 8) |
                                                                 (static_cast<std::uint32_t>(p[1]) << 16) |
                                                                 (static_cast<std::uint32_t>(p[2]) << 24)) >> 8;
                return static_cast<float>(v) / 8388608.0f;
            });
        // Only 32 bits can arrive here, as parse_header refuses other widths. The cast to float
        // rounds, so the highest value, 2147483647, comes out as exactly 1.0.
        default:
            return read_all<float>(all, width, [](const unsigned char* p) {
                return static_cast<float>(static_cast<std::int32_t>(le32(p))) / 2147483648.0f;
            });
    }
}

// The unit is a single sample, so an incomplete last frame keeps the samples it has.
std::expected<RawSamples<std::int16_t>, WavSourceError> WavReader::read_i16_exact() {
    return read_i16(header_.data_bytes, header_.bits_per_sample / 8);
}

// `bytes` counts from the current stream position. Values are never rescaled, and formats that
// would lose precision are refused before anything is read.
std::expected<RawSamples<std::int16_t>, WavSourceError> WavReader::read_i16(std::uint64_t bytes, std::size_t unit) {
    if (header_.format == SampleFormat::Float)
        return std::unexpected(format_error("the sample format differs from the destination format"));
    if (header_.bits_per_sample > 16) return std::unexpected(format_error("sample bits exceed the size of the sample type"));
    // Only the midpoint moves, not the scale: 200 becomes 72, and results stay within -128 to 127.
    if (header_.bits_per_sample == 8)
        return read_all<std::int16_t>(bytes, unit, [](const unsigned char* p) { return static_cast<std::int16_t>(p[0] - 128); });
    if constexpr (std::endian::native == std::endian::little) return read_native<std::int16_t>(bytes, unit);
    return read_all<std::int16_t>(bytes, unit, [](const unsigned char* p) { return static_cast<std::int16_t>(le16(p)); });
}

// A frame past the end lands on the end of the data: with 10 data bytes and 4 per frame, frame 5
// goes to offset 8. The limit is the header's claim, so in a truncated file the seek can succeed
// and the next read then reports the tail.
std::expected<void, WavSourceError> WavReader::seek_frame(std::uint64_t frame) {
    const std::uint64_t block = std::uint64_t{header_.channels} * (header_.bits_per_sample / 8);
    const std::uint64_t offset = std::min(frame, header_.data_bytes / block) * block;
    if (::fseeko(file_, static_cast<off_t>(data_start_ + static_cast<std::int64_t>(offset)), SEEK_SET) != 0)
        return std::unexpected(io_error(errno));
    return {};
}

std::expected<RawSamples<std::int16_t>, WavSourceError> WavReader::read_frames_i16(std::uint64_t frames) {
    const std::size_t block = std::size_t{header_.channels} * (header_.bits_per_sample / 8);
    const off_t at = ::ftello(file_);
    if (at < 0) return std::unexpected(io_error(errno));
    // The stream position is the only record of progress, so this carries on from the last seek or
    // read.
    const std::uint64_t consumed = static_cast<std::uint64_t>(std::max<std::int64_t>(at - data_start_, 0));
    const std::uint64_t data_left = header_.data_bytes > consumed ? header_.data_bytes - consumed : 0;
    // The count is limited before it is multiplied, so a huge request cannot overflow. With 20
    // data bytes, 4 per frame and 8 consumed, a request for 5 frames reads 3. Stopping at the
    // data's end sets no tail and keeps later chunks out of the audio.
    return read_i16(std::min(data_left / block, frames) * block, block);
}

std::uint64_t WavReader::stored_frames() const {
    const std::uint64_t block = std::uint64_t{header_.channels} * (header_.bits_per_sample / 8);
    struct stat st {};
    if (block == 0 || ::fstat(::fileno(file_), &st) != 0 || st.st_size < data_start_) return 0;
    // Takes the smaller of claim and contents, in whole frames: 100 bytes claimed with 41 present
    // in 16-bit mono give 20.
    return std::min<std::uint64_t>(header_.data_bytes, static_cast<std::uint64_t>(st.st_size - data_start_)) / block;
}

std::expected<void, WavError> WavReader::copy_frames_i16(std::uint64_t from, std::uint64_t frames, WavStreamWriter& out) const {
    if (header_.format != SampleFormat::Int || header_.bits_per_sample != 16 || header_.channels != 1)
        return std::unexpected(WavError{format_error("only 16-bit mono samples are copied as stored"), path_});
    // Written as a subtraction because from + frames could wrap round. The range is checked before
    // the writer is touched, so a refusal here leaves `out` as it was.
    if (const std::uint64_t stored = stored_frames(); from > stored || frames > stored - from)
        return std::unexpected(WavError{{WavSourceError::Kind::Io, "unexpected end of file"}, path_});
    // Each mono frame is 2 bytes. The copy reads by offset, so this reader's own position does not
    // move.
    return out.append_stored(::fileno(file_), static_cast<std::uint64_t>(data_start_) + 2 * from, frames);
}

}  // namespace wav
