// Opening, closing and rotating the chunks of a running recording.
#include <algorithm>
#include <utility>

#include "logging/log.hpp"
#include "recording/recorder/recorder.hpp"
#include "records/manifest_store.hpp"
#include "syncsafe/syncsafe.hpp"
#include "wav/header.hpp"

namespace recording::recorder {
namespace {

constexpr std::string_view kTarget = "recording::recorder";

// Fills in what is known when a chunk opens. The end, duration and counts stay unset until
// close_chunk, so an entry without an end marks a chunk that was not closed.
records::ChunkManifest opened_entry(const OpenChunk& chunk) {
    records::ChunkManifest entry;
    entry.index = chunk.index;
    entry.started_at_unix_seconds = chunk.started_at;
    entry.mic_wav_relative = chunk_relative(chunk.index, "mic.wav");
    entry.system_wav_relative = chunk_relative(chunk.index, "system.wav");
    entry.mic_voice_processed = chunk.mic_voice_processed;
    return entry;
}

// A host time of 0 stands for no stamp and is stored as absent, so a reader can't take it for a
// real time.
std::optional<std::uint64_t> stamp_or_null(std::uint64_t host_ns) {
    return host_ns == 0 ? std::nullopt : std::optional(host_ns);
}

// More than 90 % of the chunk's mic samples were exactly zero.
bool mostly_zero(const ChunkCounterSnapshot& mic) {
    // Compares in integers, widened to 128 bits so that the products can't overflow. With 1000
    // samples, 900 zeros give 9000 > 9000, which is false, and 901 give 9010 > 9000, which is
    // true. A chunk without samples is not reported, which also keeps the percentage in
    // close_chunk from dividing by zero.
    return mic.samples > 0 &&
           static_cast<unsigned __int128>(mic.zero_samples) * 10 > static_cast<unsigned __int128>(mic.samples) * 9;
}

// Whole seconds from `since` to `now`, 0 when not positive.
std::uint64_t elapsed_secs(std::int64_t now, std::int64_t since) {
    // The difference of two 64-bit values can overflow 64 bits, so it is taken in 128. A clock set
    // back gives 0, not a huge unsigned number.
    const __int128 d = static_cast<__int128>(now) - since;
    return d > 0 ? static_cast<std::uint64_t>(d) : 0;
}

}  // namespace

// Leaves open_ empty, so a second call yields nothing and the same chunk is not closed twice.
std::optional<OpenChunk> Recorder::take_open_chunk() { return std::exchange(open_, std::nullopt); }

// The index only moves up: adopting chunk 3 after chunk 5 was opened keeps 5, and the next folder
// is still asked for from 6.
void Recorder::adopt_open_chunk(const OpenChunk& chunk) {
    open_ = chunk;
    last_opened_index_ = std::max(last_opened_index_, chunk.index);
}

std::shared_ptr<CaptureControl> Recorder::take_control() { return std::exchange(control_, nullptr); }

// Makes the folder and points capture at its files, but leaves open_ and last_opened_index_ alone.
// rotate_chunk relies on this, since the old chunk is still the open one while this runs.
std::expected<OpenChunk, RecordingError> Recorder::begin_chunk() {
    auto dir = create_chunk_dir(folder_, last_opened_index_ + 1);
    if (!dir) return std::unexpected(dir.error());
    const std::int64_t now = unix_seconds_from(clock_);
    if (!control_) return std::unexpected(RecordingError::worker_died());
    if (auto sent = control_->send_rotate_chunk(dir->index, dir->path / "mic.wav", dir->path / "system.wav"); !sent)
        return std::unexpected(RecordingError::audio_engine(sent.error()));
    return OpenChunk{dir->index, now, control_->mic_voice_processed()};
}

// The chunk becomes the open one before the manifest is written. If that write fails, close_chunk
// still knows the chunk and can add the entry itself.
std::expected<void, RecordingError> Recorder::list_chunk(const OpenChunk& chunk) {
    open_ = chunk;
    last_opened_index_ = chunk.index;
    return update_manifest(folder_, [&](records::SessionManifest& m) { m.chunks.push_back(opened_entry(chunk)); });
}

std::expected<void, RecordingError> Recorder::open_chunk() {
    auto chunk = begin_chunk();
    if (!chunk) return std::unexpected(chunk.error());
    return list_chunk(*chunk);
}

std::expected<void, RecordingError> Recorder::close_chunk(const OpenChunk& chunk) {
    const std::int64_t now = unix_seconds_from(clock_);
    // Without a control the counters are all default values, so the entry still gets its end and
    // duration.
    const ChunkCounterSnapshot mic = control_ ? control_->mic_counters(chunk.index) : ChunkCounterSnapshot{};
    const ChunkCounterSnapshot system = control_ ? control_->system_counters(chunk.index) : ChunkCounterSnapshot{};
    if (mostly_zero(mic))
        logging::warn(kTarget,
                      "mic capture was {:.0f}% zero samples this chunk (longest run {} samples of {}) \u2014 dead device, "
                      "or an OS voice processor gating a silent mic",
                      static_cast<double>(mic.zero_samples) * 100.0 / static_cast<double>(mic.samples),
                      mic.longest_zero_run, mic.samples);

    return update_manifest(folder_, [&](records::SessionManifest& m) {
        // Searches from the back, where new chunks are appended, so the latest entry with this
        // index is the one stamped.
        auto it = std::find_if(m.chunks.rbegin(), m.chunks.rend(), [&](const auto& c) { return c.index == chunk.index; });
        records::ChunkManifest* entry = nullptr;
        if (it == m.chunks.rend()) {
            // The open's own update never reached the file: list the chunk now so its audio is not lost.
            entry = &m.chunks.emplace_back(opened_entry(chunk));
        } else {
            entry = &*it;
        }
        entry->ended_at_unix_seconds = now;
        entry->duration_seconds = elapsed_secs(now, chunk.started_at);
        entry->mic_host_ns = stamp_or_null(mic.first_host_ns);
        entry->system_host_ns = stamp_or_null(system.first_host_ns);
        // The files' own lengths, which hold the silence the writers padded in as well as the frames.
        entry->mic_samples = mic.file_samples;
        entry->system_samples = system.file_samples;
        entry->mic_zero_samples = mic.zero_samples;
        entry->mic_longest_zero_run = mic.longest_zero_run;
    });
}

// Cleans up after a chunk whose listing failed. In doubt it keeps everything: a manifest that
// can't be read, a listed chunk or a file with audio ends the call without removing anything.
void Recorder::drop_unlisted_empty_chunk() {
    if (last_opened_index_ == 0) return;
    auto on_disk = records::load_manifest(folder_.dir);
    // Asks the manifest on disk, not the one in memory, because the two can differ after a failed
    // write.
    if (!on_disk || std::ranges::any_of(on_disk->chunks, [&](const auto& c) { return c.index == last_opened_index_; })) return;
    std::vector<std::filesystem::path> files;
    // Both tracks are checked before either is removed, so audio in one keeps the other as well. A
    // missing track is skipped.
    for (const char* track : {"mic.wav", "system.wav"}) {
        const auto file = folder_.dir / std::string(chunk_relative(last_opened_index_, track));
        std::error_code ec;
        // Looks at the name itself without following a link; a link is then not a regular file and
        // stops the cleanup.
        const auto st = std::filesystem::symlink_status(file, ec);
        if (ec || !std::filesystem::exists(st)) continue;
        // Only a file with no audio goes: created and never written, or cut inside its header.
        if (!std::filesystem::is_regular_file(st) || std::filesystem::file_size(file, ec) > wav::kHeaderBytes || ec) return;
        files.push_back(file);
    }
    for (const auto& f : files) (void)syncsafe::remove_file(f);
    std::error_code ec;
    std::filesystem::remove(folder_.dir / std::string(chunk_relative(last_opened_index_, "")), ec);  // only when empty
    logging::info(kTarget, "chunk {} was never listed and holds no audio; removed", last_opened_index_);
}

// Returns false when no rotation is due. With a start at 1000 and an interval of 300, a call at
// 1299 does nothing and one at 1300 rotates.
std::expected<bool, RecordingError> Recorder::rotate_chunk(std::uint64_t interval_secs) {
    if (state_ != RecorderState::Recording || !open_) return false;
    const std::int64_t now = unix_seconds_from(clock_);
    const std::uint64_t elapsed = elapsed_secs(now, open_->started_at);
    if (elapsed < interval_secs) return false;
    // The next chunk starts first: the old one's counts are complete only once capture has moved past it.
    auto next = begin_chunk();
    const OpenChunk old = *std::exchange(open_, std::nullopt);
    // Runs even when the next chunk could not begin, so the old one still gets its end and counts.
    auto closed = close_chunk(old);
    if (!next) return std::unexpected(next.error());
    // Listed before the result of the close is looked at: capture already writes to the new chunk,
    // so it must become the open one even if stamping the old one failed.
    auto listed = list_chunk(*next);
    if (!closed) return std::unexpected(closed.error());
    if (!listed) return std::unexpected(listed.error());
    after_chunk_closed();
    logging::info(kTarget, "chunk rotated after {}s (interval {}s)", elapsed, interval_secs);
    return true;
}

}  // namespace recording::recorder
