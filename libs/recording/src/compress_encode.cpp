/*
 * Builds meeting.opus from a session's chunk files. The chunk paths are checked and sorted, the
 * audio is joined into one mic and one system track of equal length, each track is levelled, and
 * both are encoded as the two channels of one stream. ArchiveWriter then puts the packets into an
 * Ogg stream in a temporary file, which takes the final name only after it is complete and synced.
 * A failure on the way leaves an earlier meeting.opus as it was. The writer's calls must run in
 * order: create_file, the two headers, write_audio, finish, commit.
 */
#include <fcntl.h>
#include <ogg/ogg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <limits>
#include <optional>

#include "archive_encoder.hpp"
#include "archive_levels.hpp"
#include "logging/log.hpp"
#include "recording/chunk_paths.hpp"
#include "recording/compress.hpp"
#include "transcript/wav_io.hpp"

namespace recording::compress {
namespace {

namespace fs = std::filesystem;
namespace wav_io = transcript::wav_io;

constexpr std::string_view kTarget = "recording::compress";
constexpr int kRate = 16000;
constexpr int kChannels = 2;
constexpr std::int64_t kGranulePerBlock = 960;  // the same 20 ms counted at 48 kHz

// Together with the process id this gives every build in this process its own temporary name, even
// when two run at once.
std::atomic<unsigned> g_build_counter{0};

std::string os_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// The files chosen for one chunk; `mic` may name a processed recording in place of the plain one.
struct ChunkFiles {
    std::string mic;  // relative to the session folder
    std::string system;
};

// The chunks' files, every path confined to the session folder before anything touches it. A path
// that leads out is that chunk's fault alone: the chunk is left out (or keeps its plain mic.wav, for
// a processed file's path) with a warning, and the archive is made of the others.
std::vector<ChunkFiles> resolve_chunks(const SessionRoot& root, std::span<const ArchiveChunk> chunks) {
    std::vector<ArchiveChunk> sorted(chunks.begin(), chunks.end());
    // Chunks are joined in index order, whatever order the caller gave; the stable sort keeps
    // chunks with equal indexes in the caller's order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    std::vector<ChunkFiles> out;
    for (const auto& c : sorted) {
        std::optional<RecordingError> outside;
        for (const auto* path : {&c.mic_wav_relative, &c.system_wav_relative})
            if (auto p = confined_chunk_path(root.dir(), *path); !p && !outside) outside = p.error();
        if (outside) {
            logging::warn(kTarget, "chunk {}: {} \u2014 left out of meeting.opus", c.index, outside->message());
            continue;
        }
        ChunkFiles files{c.mic_wav_relative, c.system_wav_relative};
        for (const auto* better : {&c.mic_aec_wav_relative, &c.mic_dn_wav_relative}) {
            if (!*better) continue;
            if (auto p = confined_chunk_path(root.dir(), **better); !p) {
                logging::warn(kTarget, "chunk {}: {} \u2014 not used in meeting.opus", c.index, p.error().message());
                continue;
            }
            // A processed file that is named but not there is passed over silently, and the choice
            // made so far stands.
            if (root.has_regular_file(**better)) files.mic = **better;  // the denoised file, tried last, wins
        }
        out.push_back(std::move(files));
    }
    return out;
}

// A chunk file read beneath the session folder; anything unreadable (a link out included) is absent.
std::optional<wav_io::WavReader> open_chunk_wav(const SessionRoot& root, const std::string& relative) {
    auto file = root.open_file(relative);
    if (!file) return std::nullopt;
    auto r = wav_io::WavReader::open(std::move(*file), root.dir() / relative);
    if (!r) return std::nullopt;
    return std::move(*r);
}

// Decodes the whole file at once, where open_chunk_wav serves for the header alone; the file is
// likewise opened through `root`.
std::optional<wav_io::DecodedWavI16> read_chunk_wav(const SessionRoot& root, const std::string& relative) {
    auto file = root.open_file(relative);
    if (!file) return std::nullopt;
    auto wav = wav_io::read_wav_i16(std::move(*file), root.dir() / relative);
    if (!wav) return std::nullopt;
    return std::move(*wav);
}

// Samples per channel that the chunk files announce, to size the tracks once.
std::size_t announced_length(const SessionRoot& root, const std::vector<ChunkFiles>& chunks) {
    auto samples = [&](const std::string& relative) -> std::size_t {
        auto r = open_chunk_wav(root, relative);
        if (!r) return 0;
        const auto& h = r->header();
        // Bytes to samples per channel: 64000 bytes of 16-bit mono are 64000 / 2 / 1 = 32000
        // samples.
        return static_cast<std::size_t>(h.data_bytes / (h.bits_per_sample / 8) / h.channels);
    };
    std::size_t total = 0;
    // The longer file counts, because read_tracks pads the shorter one up to it.
    for (const auto& c : chunks) total += std::max(samples(c.mic), samples(c.system));
    return total;
}

// `mic` and `system` have the same length after every chunk, which encode_tracks relies on. `rate`
// stays 0 until a file has been read.
struct Tracks {
    std::vector<std::int16_t> mic, system;
    std::uint32_t rate = 0;
    bool any_audio = false;
};

// Chunks back to back; within a chunk the shorter track is padded with zeros so both stay in step.
Tracks read_tracks(const SessionRoot& root, const std::vector<ChunkFiles>& chunks) {
    Tracks t;
    // Used only to reserve memory; the real lengths come from the decoded samples, so an
    // unreadable header here does not shorten a track.
    const std::size_t expect = announced_length(root, chunks);
    t.mic.reserve(expect);
    t.system.reserve(expect);
    for (const auto& c : chunks) {
        auto mic = read_chunk_wav(root, c.mic);
        auto system = read_chunk_wav(root, c.system);
        // A chunk with neither file readable adds no time at all; with just one readable, the
        // other track gets silence of the same length.
        if (!mic && !system) continue;
        const std::size_t m = mic ? mic->samples.size() : 0, s = system ? system->samples.size() : 0;
        const std::size_t n = std::max(m, s);
        if (mic) t.mic.insert(t.mic.end(), mic->samples.begin(), mic->samples.end());
        // With 300 mic and 320 system samples the mic gets 20 zeros here and the system track none
        // below.
        t.mic.resize(t.mic.size() + (n - m), 0);
        if (system) t.system.insert(t.system.end(), system->samples.begin(), system->samples.end());
        t.system.resize(t.system.size() + (n - s), 0);
        t.rate = mic ? mic->sample_rate : system->sample_rate;
        t.any_audio = true;
    }
    return t;
}

std::uint32_t clock_serial() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 would give a negative remainder, so it takes the fallback serial.
    if (since.count() < 0) return serial_from_subsec_nanos(0);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // The remainder is below one billion and so fits the 32-bit serial.
    return serial_from_subsec_nanos(ns % 1'000'000'000);
}

// The first packet of an Ogg Opus stream. The fields not set here stay zero, among them the output
// gain and the channel mapping family.
std::array<unsigned char, 19> identification_header() {
    std::array<unsigned char, 19> h{};
    std::memcpy(h.data(), "OpusHead", 8);
    h[8] = 1;
    h[9] = kChannels;
    // pre-skip 0: the encoder's look-ahead is not declared
    const std::uint32_t rate = kRate;
    // Lowest byte first, whatever the machine's byte order: 16000 is 0x3E80 and is stored as 80 3E
    // 00 00.
    for (int i = 0; i < 4; ++i) h[12 + i] = static_cast<unsigned char>(rate >> (8 * i));
    return h;
}

// The second packet: 8 bytes of magic, a 4-byte vendor length, 5 bytes of vendor name and a 4-byte
// comment count left at zero, 21 in all. A vendor name of another length changes both the array
// size and the length byte.
std::array<unsigned char, 21> comment_header() {
    std::array<unsigned char, 21> h{};
    std::memcpy(h.data(), "OpusTags", 8);
    h[8] = 5;
    std::memcpy(h.data() + 12, "Tamsu", 5);
    return h;
}

// The archive being written: its temporary file, the Ogg stream and the encoder. Whatever has
// not been handed over by commit() is released and the temporary file deleted.
class ArchiveWriter {
public:
    // Only stores the name; nothing exists on disk until create_file.
    explicit ArchiveWriter(fs::path temp) : temp_(std::move(temp)) {}
    ~ArchiveWriter() {
        // The stream is cleared only once it was initialised, as a failed open leaves it
        // untouched.
        if (stream_open_) ogg_stream_clear(&stream_);
        if (fd_ >= 0) ::close(fd_);
        // If the file was never created, the unlink fails without effect.
        if (!committed_) ::unlink(temp_.c_str());
    }

    std::expected<void, RecordingError> create_file() {
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0) return fail("", os_text(errno));
        ogg_stream_init(&stream_, static_cast<int>(clock_serial()));
        stream_open_ = true;
        return {};
    }

    // A header packet on a page of its own.
    std::expected<void, RecordingError> write_header(std::span<const unsigned char> bytes, const char* what) {
        ogg_packet p{};
        p.packet = const_cast<unsigned char*>(bytes.data());
        p.bytes = static_cast<long>(bytes.size());
        // Only the very first packet carries the start-of-stream mark, so the identification
        // header must be written before all else.
        p.b_o_s = packetno_ == 0;
        p.packetno = packetno_++;
        if (ogg_stream_packetin(&stream_, &p) != 0) return fail(what, "the page writer refused the packet");
        return drain(what, true);
    }

    // One packet per block; the granule of packet k is (k + 1) x 960, the last one's the exact
    // track length at 48 kHz so that players cut the padding of the last block.
    std::expected<void, RecordingError> write_audio(const std::vector<EncodedSegment>& segments, std::size_t length) {
        std::size_t blocks = 0;
        // Counted beforehand, because the last packet must be known when it is reached: it alone
        // gets the end mark and the exact length.
        for (const auto& s : segments) blocks += s.sizes.size();
        std::size_t k = 0;
        for (const auto& seg : segments) {
            std::size_t offset = 0;
            for (std::uint32_t size : seg.sizes) {
                const bool last = k + 1 == blocks;
                ogg_packet p{};
                // libogg copies the bytes during ogg_stream_packetin and does not write to them,
                // so the cast is harmless and the segment need not outlive the call.
                p.packet = const_cast<unsigned char*>(seg.bytes.data() + offset);
                p.bytes = size;
                p.e_o_s = last;
                // For 500 samples there are 2 blocks: the first ends at 960 and the last at 500 x
                // 3 = 1500, not at 1920.
                p.granulepos = last ? granule(length, 3) : granule(k + 1, kGranulePerBlock);
                p.packetno = packetno_++;
                if (ogg_stream_packetin(&stream_, &p) != 0) return fail("ogg packet: ", "the page writer refused the packet");
                // The last packet closes its page even when that is not full; otherwise the tail
                // would stay in the stream's buffer.
                if (auto r = drain("ogg packet: ", last); !r) return r;
                offset += size;
                ++k;
            }
        }
        return {};
    }

    // Flushes the temporary file to disk and answers its size (0 when it cannot be read).
    std::expected<std::uint64_t, RecordingError> finish() {
        // Synced before commit renames the file, so that after a crash the final name does not
        // stand for data that never reached the disk.
        if (::fsync(fd_) != 0) return fail("", os_text(errno));
        struct stat st {};
        const std::uint64_t size = ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        const int fd = fd_;
        // Given up before the close, so the destructor cannot close the same descriptor again when
        // close reports an error.
        fd_ = -1;
        if (::close(fd) != 0) return fail("", os_text(errno));
        return size;
    }

    std::expected<void, RecordingError> commit(const fs::path& target) {
        // Both names lie in the session folder, so the rename replaces an old archive in one step:
        // a reader opens either the old file or the new one.
        if (::rename(temp_.c_str(), target.c_str()) != 0) return std::unexpected(RecordingError::io(target, os_text(errno)));
        committed_ = true;
        // Syncing the folder makes the rename itself last through a crash. It is best effort: the
        // archive is already in place, so a failure here is not reported.
        if (const int dfd = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
        return {};
    }

    // The error names the temporary file. It can be used before create_file, as the rate check
    // does.
    std::unexpected<RecordingError> fail(std::string_view what, std::string_view cause) const {
        return std::unexpected(RecordingError::io(temp_, std::string(what) + std::string(cause)));
    }

private:
    static std::int64_t granule(std::uint64_t count, std::uint64_t per) {
        constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        // The division tests for overflow before the product is formed; a count too large is held
        // at the highest value instead of wrapping to a negative granule.
        return static_cast<std::int64_t>(count > kMax / per ? kMax : count * per);
    }

    // Writes every page that is complete: one closes when its 255 lacing values are used, or
    // at once when `close_page` is set.
    std::expected<void, RecordingError> drain(std::string_view what, bool close_page) {
        ogg_page page;
        for (;;) {
            // The INT_MAX fill target keeps the amount of data from closing a page early, which
            // libogg's plain calls do at about 4 KB.
            const int got = close_page ? ogg_stream_flush_fill(&stream_, &page, INT_MAX)
                                       : ogg_stream_pageout_fill(&stream_, &page, INT_MAX);
            if (got == 0) return {};
            // The page points into the stream's own buffers, so it is written out before the next
            // call on the stream.
            if (!write_all(page.header, page.header_len) || !write_all(page.body, page.body_len))
                return fail(what, os_text(errno));
        }
    }

    // Continues after a partial write and retries an interrupted one. On false, errno still holds
    // the cause for the caller's message.
    bool write_all(const unsigned char* p, long n) {
        while (n > 0) {
            const ssize_t w = ::write(fd_, p, static_cast<std::size_t>(n));
            if (w < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            p += w;
            n -= w;
        }
        return true;
    }

    fs::path temp_;
    // -1 while no file is open, both before create_file and after finish.
    int fd_ = -1;
    ogg_stream_state stream_{};
    bool stream_open_ = false;
    bool committed_ = false;
    // Runs on through headers and audio: the headers are packets 0 and 1, the first audio packet
    // is 2.
    ogg_int64_t packetno_ = 0;
};

}  // namespace

// Returns the size of the finished archive in bytes, or the first error.
std::expected<std::uint64_t, RecordingError> encode_meeting_opus(const fs::path& session_dir,
                                                                 std::span<const ArchiveChunk> chunks,
                                                                 std::uint32_t bitrate_kbps) {
    auto root = SessionRoot::open(session_dir);
    if (!root) return std::unexpected(RecordingError::session_dir_not_found(session_dir));
    Tracks tracks = read_tracks(*root, resolve_chunks(*root, chunks));
    // A session without one readable sample is reported with the same error as a missing folder.
    if (!tracks.any_audio || (tracks.mic.empty() && tracks.system.empty()))
        return std::unexpected(RecordingError::session_dir_not_found(session_dir));
    // Each track gets its own gain, so a quiet microphone is raised without raising the system
    // sound with it.
    apply_gain(tracks.mic, track_gain(tracks.mic));
    apply_gain(tracks.system, track_gain(tracks.system));
    // Kept now, because the tracks are emptied before write_audio needs the length.
    const std::size_t length = tracks.mic.size();

    ArchiveWriter writer(session_dir / ("meeting.opus." + std::to_string(::getpid()) + "." +
                                        std::to_string(g_build_counter.fetch_add(1)) + ".tmp"));
    // The samples are not resampled, so any other rate ends here, before encoding starts and
    // before a file is created.
    if (tracks.rate != kRate)
        return writer.fail("", "Opus encoder requires " + std::to_string(kRate) + " Hz; got " + std::to_string(tracks.rate) + " Hz");
    auto packets = encode_tracks(tracks.mic, tracks.system, bitrate_kbps);
    if (!packets) return writer.fail("", packets.error());
    // Swapping with an empty vector frees the samples, which clear() need not do; the packets no
    // longer depend on them.
    std::vector<std::int16_t>().swap(tracks.mic);
    std::vector<std::int16_t>().swap(tracks.system);
    if (auto r = writer.create_file(); !r) return std::unexpected(r.error());
    if (auto r = writer.write_header(identification_header(), "ogg head: "); !r) return std::unexpected(r.error());
    if (auto r = writer.write_header(comment_header(), "ogg tags: "); !r) return std::unexpected(r.error());
    if (auto r = writer.write_audio(*packets, length); !r) return std::unexpected(r.error());
    auto size = writer.finish();
    if (!size) return size;
    if (auto r = writer.commit(session_dir / "meeting.opus"); !r) return std::unexpected(r.error());
    return *size;
}

}  // namespace recording::compress
