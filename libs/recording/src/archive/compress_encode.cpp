#include <fcntl.h>
#include <fmt/format.h>
#include <ogg/ogg.h>
#include <opus/opus.h>
#include <sys/stat.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "archive/archive_encoder.hpp"
#include "archive/archive_levels.hpp"
#include "archive/archive_segments.hpp"
#include "logging/log.hpp"
#include "recording/archive/archive_temps.hpp"
#include "recording/archive/compress.hpp"
#include "recording/recorder/chunk_paths.hpp"
#include "syncsafe/boundary.hpp"
#include "syncsafe/seam.hpp"
#include "wav/wav_io.hpp"

namespace recording::compress {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "recording::compress";
constexpr int kRate = 16000;
constexpr int kChannels = 2;
constexpr std::int64_t kGranulePerBlock = 960;  // the same 20 ms counted at 48 kHz

std::atomic<unsigned> g_build_counter{0};

// The system's error as the archive's error shows it: "<text> (os error N)", and its code, by which
// disk_full() tells a full disk.
RecordingError os_error(const fs::path& path, std::string_view what, int err) {
    return RecordingError::io(path, std::string(what) + std::strerror(err) + " (os error " + std::to_string(err) + ")",
                              std::error_code(err, std::generic_category()));
}

struct ChunkFiles {
    std::string mic;  // relative to the session folder
    std::string system;
};

// The chunks' files, every path confined to the session folder before anything touches it. A path
// that leads out is that chunk's fault alone: the chunk is left out (or keeps its plain mic.wav, for
// a processed file's path) with a warning, and the archive is made of the others.
std::vector<ChunkFiles> resolve_chunks(const SessionRoot& root, std::span<const ArchiveChunk> chunks) {
    std::vector<ArchiveChunk> sorted(chunks.begin(), chunks.end());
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
            if (root.has_regular_file(**better)) files.mic = **better;  // the denoised file, tried last, wins
        }
        out.push_back(std::move(files));
    }
    return out;
}

// A chunk file read beneath the session folder; anything unreadable (a link out included) is absent.
std::optional<wav::WavReader> open_chunk_wav(const SessionRoot& root, const std::string& relative) {
    auto file = root.open_file(relative);
    if (!file) return std::nullopt;
    auto r = wav::WavReader::open(std::move(*file), root.dir() / relative);
    if (!r) return std::nullopt;
    return std::move(*r);
}

constexpr std::size_t kScanFrames = 16000;  // a second read at a time

// One track's file within a chunk as the scan found it. 16-bit mono files, what the recorder
// writes, are read again window by window while encoding; any other layout is converted once and
// held whole.
struct TrackFile {
    std::string relative;
    std::size_t length = 0;  // samples it yields
    std::uint32_t rate = 0;
    std::shared_ptr<const std::vector<std::int16_t>> held;
    TrackLevel level;
    std::string identity;  // the file as it was read: device, inode, size and change time
};

bool streamable(const wav::WavHeader& h) {
    return h.format == wav::SampleFormat::Int && h.bits_per_sample == 16 && h.channels == 1;
}

// Reads a file through once for its length and level; absent as read_wav_i16 would have it
// (unopenable, or broken before its first sample).
std::optional<TrackFile> scan_track(const SessionRoot& root, const std::string& relative, const ScanCache& scans) {
    auto opened = root.open_file(relative);
    if (!opened) return std::nullopt;
    std::string identity = file_identity(*opened);
    if (auto it = scans.find(relative + "\n" + identity); it != scans.end() && !identity.empty())
        return TrackFile{relative, it->second.length, it->second.rate, nullptr, it->second.level, std::move(identity)};
    auto r = wav::WavReader::open(std::move(*opened), root.dir() / relative);
    if (!r) return std::nullopt;
    std::optional<wav::WavReader> reader(std::move(*r));
    TrackFile t{relative, 0, reader->header().sample_rate, nullptr, {}, std::move(identity)};
    if (!streamable(reader->header())) {
        auto file = root.open_file(relative);
        if (!file) return std::nullopt;
        auto wav = wav::read_wav_i16(std::move(*file), root.dir() / relative);
        if (!wav) return std::nullopt;
        t.length = wav->samples.size();
        t.rate = wav->sample_rate;
        t.level.add(wav->samples);
        t.held = std::make_shared<const std::vector<std::int16_t>>(std::move(wav->samples));
        return t;
    }
    for (;;) {
        auto window = reader->read_frames_i16(kScanFrames);
        if (!window) return t.length > 0 ? std::optional(std::move(t)) : std::nullopt;
        t.level.add(window->samples);
        t.length += window->samples.size();
        if (window->tail) return t.length > 0 ? std::optional(std::move(t)) : std::nullopt;
        if (window->samples.size() < kScanFrames) return t;
    }
}

// A chunk's place in the tracks: `n` samples from `start`, each file's own samples then zeros.
struct ChunkSpan {
    std::size_t start = 0, n = 0;
    std::optional<TrackFile> mic, system;
};

struct Layout {
    std::vector<ChunkSpan> spans;  // the chunks that yielded audio, back to back
    std::size_t length = 0;
    std::uint32_t rate = 0;
    TrackLevel mic, system;
};

// Chunks back to back; within a chunk the shorter track is padded with zeros so both stay in step.
// The files are scanned in parallel; only their figures are kept.
Layout scan_layout(const SessionRoot& root, const std::vector<ChunkFiles>& chunks, const ScanCache& scans) {
    std::vector<ChunkSpan> all(chunks.size());
    tbb::parallel_for(std::size_t{0}, 2 * chunks.size(), [&](std::size_t i) {
        const auto& c = chunks[i / 2];
        if (i % 2 == 0)
            all[i / 2].mic = scan_track(root, c.mic, scans);
        else
            all[i / 2].system = scan_track(root, c.system, scans);
    }, tbb::simple_partitioner());
    Layout layout;
    for (auto& span : all) {
        if (!span.mic && !span.system) continue;
        const std::size_t m = span.mic ? span.mic->length : 0, s = span.system ? span.system->length : 0;
        span.start = layout.length;
        span.n = std::max(m, s);
        layout.length += span.n;
        if (span.mic) layout.mic.merge(span.mic->level);
        if (span.system) layout.system.merge(span.system->level);
        layout.mic.add_silence(span.n - m);
        layout.system.add_silence(span.n - s);
        layout.rate = span.mic ? span.mic->rate : span.system->rate;
        layout.spans.push_back(std::move(span));
    }
    return layout;
}

// What segment `seg` is encoded from: its stretch of the tracks, every file within it as it was
// read, the levels and the encoder. Equal keys give byte-equal segments.
std::string segment_key(const Layout& layout, std::array<float, 2> gains, std::uint32_t kbps, const SegmentPlan& plan,
                        std::size_t seg) {
    const auto blocks = segment_blocks(layout.length, plan, seg);
    const std::size_t from = blocks.warm * kBlockSamples, to = std::min(layout.length, blocks.last * kBlockSamples);
    std::uint32_t mic_bits = 0, system_bits = 0;
    std::memcpy(&mic_bits, &gains[0], sizeof mic_bits);
    std::memcpy(&system_bits, &gains[1], sizeof system_bits);
    std::string key = fmt::format("{}\nkbps {} plan {} {} seg {} samples {} {} gains {:08x} {:08x}\n", opus_get_version_string(),
                                  snap_bitrate_kbps(kbps), plan.blocks, plan.warmup, seg, from, to, mic_bits, system_bits);
    for (const auto& span : layout.spans) {
        if (span.start >= to || span.start + span.n <= from) continue;
        key += fmt::format("span {} {}\n", span.start, span.n);
        for (const auto* file : {&span.mic, &span.system})
            key += *file ? fmt::format("{} {} {}\n", (*file)->relative, (*file)->length, (*file)->identity) : std::string("-\n");
    }
    return key;
}

// Reads stretches of both tracks for one segment, level-adjusted, keeping the file it is in open.
class TrackReader {
public:
    TrackReader(const SessionRoot& root, const Layout& layout, std::array<float, 2> gains)
        : root_(root), layout_(layout), gains_(gains) {}

    std::string operator()(std::size_t from, std::span<std::int16_t> mic, std::span<std::int16_t> system) {
        fill(0, from, mic);
        fill(1, from, system);
        return {};
    }

private:
    struct Open {
        const TrackFile* file = nullptr;
        std::optional<wav::WavReader> reader;
        std::size_t next = 0;  // the sample the reader stands at
    };

    void fill(int track, std::size_t from, std::span<std::int16_t> out) {
        std::fill(out.begin(), out.end(), std::int16_t{0});
        auto it = std::upper_bound(layout_.spans.begin(), layout_.spans.end(), from,
                                   [](std::size_t at, const ChunkSpan& s) { return at < s.start; });
        for (it = it == layout_.spans.begin() ? it : std::prev(it); it != layout_.spans.end(); ++it) {
            const std::size_t lo = std::max(from, it->start), hi = std::min(from + out.size(), it->start + it->n);
            if (lo >= hi) {
                if (it->start >= from + out.size()) break;
                continue;
            }
            const auto& file = track == 0 ? it->mic : it->system;
            if (!file || lo - it->start >= file->length) continue;
            const std::size_t offset = lo - it->start, count = std::min(hi, it->start + file->length) - lo;
            read(track, *file, offset, out.subspan(lo - from, count));
        }
        apply_gain(out, gains_[track]);
    }

    // A file that changed since the scan leaves zeros where its samples are missing.
    void read(int track, const TrackFile& file, std::size_t offset, std::span<std::int16_t> out) {
        if (file.held) {
            std::copy_n(file.held->begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
            return;
        }
        Open& o = open_[track];
        if (o.file != &file) {
            o = Open{&file, open_chunk_wav(root_, file.relative), 0};
            if (o.reader && !streamable(o.reader->header())) o.reader.reset();
        }
        if (!o.reader) return;
        if (o.next != offset) {
            if (!o.reader->seek_frame(offset)) return;
            o.next = offset;
        }
        auto got = o.reader->read_frames_i16(out.size());
        if (!got) return;
        std::copy_n(got->samples.begin(), std::min(got->samples.size(), out.size()), out.begin());
        o.next += got->samples.size();
    }

    const SessionRoot& root_;
    const Layout& layout_;
    std::array<float, 2> gains_;
    std::array<Open, 2> open_;
};

std::uint32_t clock_serial() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return serial_from_subsec_nanos(0);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return serial_from_subsec_nanos(ns % 1'000'000'000);
}

std::array<unsigned char, 19> identification_header() {
    std::array<unsigned char, 19> h{};
    std::memcpy(h.data(), "OpusHead", 8);
    h[8] = 1;
    h[9] = kChannels;
    // pre-skip 0: the encoder's look-ahead is not declared
    const std::uint32_t rate = kRate;
    for (int i = 0; i < 4; ++i) h[12 + i] = static_cast<unsigned char>(rate >> (8 * i));
    return h;
}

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
    explicit ArchiveWriter(fs::path temp) : temp_(std::move(temp)) {}
    ~ArchiveWriter() {
        if (stream_open_) ogg_stream_clear(&stream_);
        if (fd_ >= 0) ::close(fd_);
        if (created_ && !committed_) ::unlinkat(folder_.at(), folder_.name.c_str(), 0);
    }

    // A new file of its own under a name nothing holds: whatever is planted under the name (a link
    // to a file elsewhere above all) is refused, never opened. The folder's handle is kept for the
    // rename, so a folder swapped meanwhile does not move the archive.
    std::expected<void, RecordingError> create_file() {
        auto folder = syncsafe::entry_of(temp_);
        if (!folder) return fail("", folder.error());
        folder_ = std::move(*folder);
        fd_ = ::openat(folder_.at(), folder_.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            const int err = errno;
            struct stat st {};
            if (::fstatat(folder_.at(), folder_.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                return fail("", syncsafe::refuse_link(temp_).error());
            return std::unexpected(os_error(temp_, "", err));
        }
        created_ = true;
        ogg_stream_init(&stream_, static_cast<int>(clock_serial()));
        stream_open_ = true;
        return {};
    }

    // A header packet on a page of its own.
    std::expected<void, RecordingError> write_header(std::span<const unsigned char> bytes, const char* what) {
        ogg_packet p{};
        p.packet = const_cast<unsigned char*>(bytes.data());
        p.bytes = static_cast<long>(bytes.size());
        p.b_o_s = packetno_ == 0;
        p.packetno = packetno_++;
        if (ogg_stream_packetin(&stream_, &p) != 0) return fail(what, "the page writer refused the packet");
        return drain(what, true);
    }

    // One packet per block; the granule of packet k is (k + 1) x 960, the last one's the exact
    // track length at 48 kHz so that players cut the padding of the last block.
    std::expected<void, RecordingError> write_audio(const EncodedSegment& seg, std::size_t length) {
        const std::size_t blocks = (length + kBlockSamples - 1) / kBlockSamples;
        std::size_t offset = 0;
        for (std::uint32_t size : seg.sizes) {
            const bool last = blocks_ + 1 == blocks;
            ogg_packet p{};
            p.packet = const_cast<unsigned char*>(seg.bytes.data() + offset);
            p.bytes = size;
            p.e_o_s = last;
            p.granulepos = last ? granule(length, 3) : granule(blocks_ + 1, kGranulePerBlock);
            p.packetno = packetno_++;
            if (ogg_stream_packetin(&stream_, &p) != 0) return fail("ogg packet: ", "the page writer refused the packet");
            if (auto r = drain("ogg packet: ", last); !r) return r;
            offset += size;
            ++blocks_;
        }
        return {};
    }

    // Flushes the temporary file to disk and answers its size (0 when it cannot be read).
    std::expected<std::uint64_t, RecordingError> finish() {
        if (::fsync(fd_) != 0) return std::unexpected(os_error(temp_, "", errno));
        struct stat st {};
        const std::uint64_t size = ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) return std::unexpected(os_error(temp_, "", errno));
        return size;
    }

    std::expected<void, RecordingError> commit(const fs::path& target) {
        auto place = syncsafe::entry_of(target);
        if (!place) return std::unexpected(RecordingError::io(target, place.error()));
        if (::renameat(folder_.at(), folder_.name.c_str(), place->at(), place->name.c_str()) != 0)
            return std::unexpected(os_error(target, "", errno));
        committed_ = true;
        if (auto dir = syncsafe::open_folder(target.parent_path()); dir) ::fsync(dir->fd());
        return {};
    }

    std::unexpected<RecordingError> fail(std::string_view what, std::string_view cause) const {
        return std::unexpected(RecordingError::io(temp_, std::string(what) + std::string(cause)));
    }
    std::unexpected<RecordingError> fail(std::string_view what, const syncsafe::Error& cause) const {
        return std::unexpected(RecordingError::io(temp_, std::string(what) + cause.message(), cause.code()));
    }

private:
    static std::int64_t granule(std::uint64_t count, std::uint64_t per) {
        constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        return static_cast<std::int64_t>(count > kMax / per ? kMax : count * per);
    }

    // Writes every page that is complete: one closes when its 255 lacing values are used, or
    // at once when `close_page` is set.
    std::expected<void, RecordingError> drain(std::string_view what, bool close_page) {
        ogg_page page;
        for (;;) {
            const int got = close_page ? ogg_stream_flush_fill(&stream_, &page, INT_MAX)
                                       : ogg_stream_pageout_fill(&stream_, &page, INT_MAX);
            if (got == 0) return {};
            if (!write_all(page.header, page.header_len) || !write_all(page.body, page.body_len))
                return std::unexpected(os_error(temp_, what, errno));
        }
    }

    bool write_all(const unsigned char* p, long n) {
        if (const int injected = syncsafe::seam::injected_fault(syncsafe::seam::Step::Write, temp_)) {
            errno = injected;
            return false;
        }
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
    syncsafe::Entry folder_;
    bool created_ = false;
    int fd_ = -1;
    ogg_stream_state stream_{};
    bool stream_open_ = false;
    bool committed_ = false;
    ogg_int64_t packetno_ = 0;
    std::size_t blocks_ = 0;  // audio packets written
};

}  // namespace

std::expected<std::uint64_t, RecordingError> encode_meeting_opus(const fs::path& session_dir,
                                                                 std::span<const ArchiveChunk> chunks,
                                                                 std::uint32_t bitrate_kbps) {
    auto root = SessionRoot::open(session_dir);
    if (!root) return std::unexpected(RecordingError::session_dir_not_found(session_dir));
    const Layout layout = scan_layout(*root, resolve_chunks(*root, chunks), load_scans(session_dir));
    if (layout.spans.empty() || layout.length == 0)
        return std::unexpected(RecordingError::session_dir_not_found(session_dir));

    // A rerun after a kill takes away what the killed build left; a build still running keeps its file.
    (void)remove_stale_archive_temps(session_dir);
    ArchiveWriter writer(archive_temp_path(session_dir, g_build_counter.fetch_add(1)));
    if (layout.rate != kRate)
        return writer.fail("", "Opus encoder requires " + std::to_string(kRate) + " Hz; got " + std::to_string(layout.rate) + " Hz");
    if (auto r = writer.create_file(); !r) return std::unexpected(r.error());
    if (auto r = writer.write_header(identification_header(), "ogg head: "); !r) return std::unexpected(r.error());
    if (auto r = writer.write_header(comment_header(), "ogg tags: "); !r) return std::unexpected(r.error());
    // Each segment reads its own stretch of the chunk files, so only the segments in flight are in memory.
    const std::array<float, 2> gains{track_gain(layout.mic), track_gain(layout.system)};
    const SegmentPlan plan;
    std::atomic<std::size_t> reused{0};
    std::optional<RecordingError> write_error;
    const std::string encode_error = encode_stream(
        [&]() -> TrackRead {
            auto reader = std::make_shared<TrackReader>(*root, layout, gains);
            return [reader](std::size_t from, std::span<std::int16_t> mic, std::span<std::int16_t> system) {
                return (*reader)(from, mic, system);
            };
        },
        layout.length, bitrate_kbps,
        [&](const EncodedSegment& seg) {
            auto r = writer.write_audio(seg, layout.length);
            if (!r) write_error = r.error();
            return r.has_value();
        },
        plan,
        [&](std::size_t seg) {
            auto earlier = load_segment(session_dir, seg, segment_key(layout, gains, bitrate_kbps, plan, seg));
            if (earlier) ++reused;
            return earlier;
        });
    if (write_error) return std::unexpected(*write_error);
    if (!encode_error.empty()) return writer.fail("", encode_error);
    auto size = writer.finish();
    if (!size) return size;
    if (auto r = writer.commit(session_dir / "meeting.opus"); !r) return std::unexpected(r.error());
    logging::debug(kTarget, "meeting.opus: {} of {} segments encoded ahead", reused.load(), segment_count(layout.length, plan));
    remove_segment_store(session_dir);
    return *size;
}

std::expected<std::size_t, RecordingError> prebuild_archive_segments(const fs::path& session_dir,
                                                                     std::span<const ArchiveChunk> chunks,
                                                                     std::uint32_t bitrate_kbps, const std::atomic<bool>& stop) {
    auto root = SessionRoot::open(session_dir);
    if (!root) return std::unexpected(RecordingError::session_dir_not_found(session_dir));
    // The scan on this thread alone: the pool's threads would not keep the caller's low priority.
    Layout layout;
    tbb::task_arena(1).execute([&] { layout = scan_layout(*root, resolve_chunks(*root, chunks), load_scans(session_dir)); });
    if (layout.spans.empty() || layout.length == 0 || layout.rate != kRate) return 0;
    ScanCache scans;
    for (const auto& span : layout.spans)
        for (const auto* file : {&span.mic, &span.system})
            if (*file && !(*file)->held && !(*file)->identity.empty())
                scans[(*file)->relative + "\n" + (*file)->identity] = {(*file)->length, (*file)->rate, (*file)->level};
    store_scans(session_dir, scans);
    // The levels so far: a segment stays usable while the whole meeting's levels come out the same.
    const std::array<float, 2> gains{track_gain(layout.mic), track_gain(layout.system)};
    const SegmentPlan plan;
    const TrackSource source = [&]() -> TrackRead {
        auto reader = std::make_shared<TrackReader>(*root, layout, gains);
        return [reader](std::size_t from, std::span<std::int16_t> mic, std::span<std::int16_t> system) {
            return (*reader)(from, mic, system);
        };
    };
    std::size_t encoded = 0;
    for (std::size_t seg = 0; seg < segment_count(layout.length, plan) && !stop; ++seg) {
        // A segment that ends with the audio so far is encoded at finalize, once its end is known.
        if ((seg + 1) * plan.blocks * kBlockSamples > layout.length) break;
        const std::string key = segment_key(layout, gains, bitrate_kbps, plan, seg);
        if (load_segment(session_dir, seg, key)) continue;
        auto one = encode_one_segment(source, layout.length, bitrate_kbps, plan, seg, &stop);
        if (!one) return std::unexpected(RecordingError::io(segment_store_dir(session_dir), one.error()));
        if (!*one) break;
        if (!store_segment(session_dir, seg, key, **one)) break;
        ++encoded;
    }
    return encoded;
}

}  // namespace recording::compress
