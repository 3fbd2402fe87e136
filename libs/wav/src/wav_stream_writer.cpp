// The WAV writer. Everything happens relative to the target's folder descriptor, so a folder
// that was opened safely stays the one written into, temporary file and rename included.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>

#include "syncsafe/boundary.hpp"
#include "syncsafe/sync_batch.hpp"
#include "wav/header.hpp"
#include "wav/wav_io.hpp"

namespace wav {
namespace {

constexpr std::size_t kBufferBytes = 64 * 1024;
// The RIFF size field has 32 bits and counts the data plus the 36 header bytes that follow it in a
// plain PCM file.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

// Keeps temporary names apart within the process, while the process id in the name keeps them
// apart between running processes.
std::atomic<unsigned> g_temp_counter{0};

WavError os_error(const std::filesystem::path& path, int err) {
    return {{WavSourceError::Kind::Io, std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")", false, err}, path};
}
WavError format_error(const std::filesystem::path& path, std::string text) {
    return {{WavSourceError::Kind::Format, std::move(text)}, path};
}

// Continues after partial writes and interrupted calls. On false, errno still holds the error from
// write, and callers pass it on at once.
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

}  // namespace

std::expected<WavStreamWriter, WavError> WavStreamWriter::create(const std::filesystem::path& path, std::uint32_t sample_rate) {
    const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // Beneath a boundary the folder is reached without following a link (syncsafe/boundary.hpp).
    auto owned = syncsafe::open_folder(dir);
    if (!owned) return std::unexpected(owned.error().os_code() ? os_error(path, owned.error().os_code())
                                                               : format_error(path, owned.error().message()));
    auto w = create_at(owned->fd(), path.filename().string(), sample_rate, path);
    // Only this route records the folder's path, which finish() needs to defer the directory sync;
    // a writer made by create_at syncs through its descriptor.
    if (w) w->folder_ = dir;
    return w;
}

std::expected<WavStreamWriter, WavError> WavStreamWriter::create_at(int dir_fd, const std::string& name,
                                                                    std::uint32_t sample_rate,
                                                                    const std::filesystem::path& path) {
    if (sample_rate == 0) return std::unexpected(format_error(path, "sample rate 0"));
    WavStreamWriter w;
    // The writer keeps its own duplicate, so the caller may close dir_fd while the writer lives
    // on, as create() does on return.
    const int dir = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (dir < 0) return std::unexpected(os_error(path, errno));
    w.dir_ = syncsafe::File(dir);
    w.name_ = name;
    w.path_ = path;
    w.rate_ = sample_rate;
    // For a.wav in process 812 with the counter at 3 this gives .a.wav.812.3.tmp. It sits in the
    // target's folder because a rename cannot cross file systems.
    w.temp_ = "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(g_temp_counter.fetch_add(1)) + ".tmp";
    // A fresh name that is never a link: nothing already there is followed or truncated.
    const int fd = ::openat(dir, w.temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(os_error(path, errno));
    w.file_ = syncsafe::File(fd);
    w.buf_.reserve(kBufferBytes);
    const auto header = canonical_header(pcm16_mono(sample_rate), 0);
    // A header stating zero data bytes goes first through the buffer and holds the place that
    // finish() overwrites once the length is known.
    w.buf_.assign(header.begin(), header.end());
    return w;
}

WavStreamWriter::WavStreamWriter(WavStreamWriter&& o) noexcept
    : dir_(std::move(o.dir_)), file_(std::move(o.file_)), name_(std::move(o.name_)), temp_(std::move(o.temp_)),
      path_(std::move(o.path_)), folder_(std::move(o.folder_)), rate_(o.rate_), samples_(o.samples_), buf_(std::move(o.buf_)) {}

// A writer dropped before finish() succeeds removes its temporary file, so the target name never
// shows a partial recording.
WavStreamWriter::~WavStreamWriter() {
    if (file_.is_open()) discard();
}

// With file_ emptied the writer counts as closed, and later appends or a finish are refused.
void WavStreamWriter::discard() {
    file_ = syncsafe::File();
    ::unlinkat(dir_.fd(), temp_.c_str(), 0);
}

// Takes the error by value because the system calls in discard() may overwrite errno.
std::expected<void, WavError> WavStreamWriter::fail(int err) {
    discard();
    return std::unexpected(os_error(path_, err));
}

std::expected<void, WavError> WavStreamWriter::flush_buffer() {
    if (!write_all(file_.fd(), buf_.data(), buf_.size())) return fail(errno);
    buf_.clear();
    return {};
}

std::expected<void, WavError> WavStreamWriter::append(std::span<const std::int16_t> samples) {
    if (!file_.is_open()) return std::unexpected(format_error(path_, "the writer is closed"));
    // Checked before any state changes, so after a refusal the writer can still take a smaller
    // append or be finished.
    if (2 * (samples_ + samples.size()) > kMaxDataBytes) return std::unexpected(format_error(path_, "too many samples for a WAVE file"));
    samples_ += samples.size();
    while (!samples.empty()) {
        if (buf_.size() + 2 > kBufferBytes)
            if (auto r = flush_buffer(); !r) return r;
        // With 44 bytes already buffered, (65536 - 44) / 2 = 32746 samples fit. The flush above
        // guarantees room for at least one, so the loop always advances.
        const std::size_t take = std::min(samples.size(), (kBufferBytes - buf_.size()) / 2);
        const std::size_t at = buf_.size();
        buf_.resize(at + 2 * take);
        // The file's samples are little-endian: on such a machine they are the memory's bytes.
        if constexpr (std::endian::native == std::endian::little)
            std::memcpy(&buf_[at], samples.data(), 2 * take);
        else
            for (std::size_t i = 0; i < take; ++i) put_le16(&buf_[at + 2 * i], static_cast<std::uint16_t>(samples[i]));
        samples = samples.subspan(take);
    }
    return {};
}

std::expected<void, WavError> WavStreamWriter::append_stored(int fd, std::uint64_t offset, std::uint64_t count) {
    if (!file_.is_open()) return std::unexpected(format_error(path_, "the writer is closed"));
    if (2 * (samples_ + count) > kMaxDataBytes) return std::unexpected(format_error(path_, "too many samples for a WAVE file"));
    // The copy writes directly to the descriptor, so buffered header and samples must go out first
    // to keep the order.
    if (auto r = flush_buffer(); !r) return r;
    std::uint64_t left = 2 * count;
    auto in = static_cast<off_t>(offset);
    // copy_file_range refuses some pairs of files (other file systems, special files): those go
    // through the buffer.
    bool kernel = true;
    while (left > 0) {
        ssize_t n = 0;
        if (kernel) {
            // The call advances `in` itself, and the null output offset makes it write at the
            // file's current position, the same one write_all uses. Progress is therefore kept if
            // the loop changes to the buffered route midway.
            n = ::copy_file_range(fd, &in, file_.fd(), nullptr, static_cast<std::size_t>(std::min<std::uint64_t>(left, 1u << 30)), 0);
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)) {
                kernel = false;
                continue;
            }
        } else {
            buf_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, kBufferBytes)));
            n = ::pread(fd, buf_.data(), buf_.size(), in);
            if (n > 0) {
                if (!write_all(file_.fd(), buf_.data(), static_cast<std::size_t>(n))) return fail(errno);
                in += n;
            }
            // These bytes are already written; left in place, they would go out again with the
            // next flush.
            buf_.clear();
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        // Zero bytes means the source ended before `count` samples. The whole output is given up,
        // not just this append.
        if (n == 0) {
            discard();
            return std::unexpected(WavError{{WavSourceError::Kind::Io, "unexpected end of file"}, path_});
        }
        left -= static_cast<std::uint64_t>(n);
    }
    samples_ += count;
    return {};
}

std::expected<void, WavError> WavStreamWriter::finish() {
    if (!file_.is_open()) return std::unexpected(format_error(path_, "the writer is closed"));
    if (auto r = flush_buffer(); !r) return r;
    const auto header = canonical_header(pcm16_mono(rate_), static_cast<std::uint32_t>(2 * samples_));
    // Written at offset 0 over the placeholder, which the flush above has put into the file if
    // nothing did so earlier.
    if (::pwrite(file_.fd(), header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) return fail(errno ? errno : EIO);
    // Where the sync is not deferred, it comes before the rename so that after a crash the final
    // name does not point at contents that never reached the disk.
    if (!syncsafe::defer_file_sync(file_.fd(), path_) && ::fsync(file_.fd()) != 0) return fail(errno);
    if (auto c = file_.close(); !c) {
        discard();
        return std::unexpected(os_error(path_, c.error().os_code() ? c.error().os_code() : EIO));
    }
    // The rename replaces an existing target in one step, so readers see either the old file or
    // the complete new one. file_ is closed by now, so after success the destructor has nothing to
    // discard.
    if (::renameat(dir_.fd(), temp_.c_str(), dir_.fd(), name_.c_str()) != 0) {
        const int err = errno;
        discard();
        return std::unexpected(os_error(path_, err));
    }
    // The directory sync makes the new name durable. Its result is not returned, since the file is
    // already in place.
    if (folder_.empty() || !syncsafe::defer_dir_sync(folder_)) ::fsync(dir_.fd());
    return {};
}

std::expected<void, WavError> write_wav_i16_at(int dir_fd, const std::string& name, std::span<const std::int16_t> samples,
                                               std::uint32_t sample_rate, const std::filesystem::path& path) {
    // Refused before a temporary file is created.
    if (2ull * samples.size() > kMaxDataBytes) return std::unexpected(format_error(path, "too many samples for a WAVE file"));
    auto w = WavStreamWriter::create_at(dir_fd, name, sample_rate, path);
    if (!w) return std::unexpected(w.error());
    // On failure the writer goes out of scope here, and its destructor removes whatever temporary
    // file is left.
    if (auto r = w->append(samples); !r) return r;
    return w->finish();
}

std::expected<void, WavError> write_wav_i16(const std::filesystem::path& path, const std::vector<std::int16_t>& samples,
                                            std::uint32_t sample_rate) {
    // Both checks come before create(), so a bad argument is reported without opening the folder.
    if (sample_rate == 0) return std::unexpected(format_error(path, "sample rate 0"));
    if (2ull * samples.size() > kMaxDataBytes) return std::unexpected(format_error(path, "too many samples for a WAVE file"));
    auto w = WavStreamWriter::create(path, sample_rate);
    if (!w) return std::unexpected(w.error());
    if (auto r = w->append(samples); !r) return r;
    return w->finish();
}

}  // namespace wav
