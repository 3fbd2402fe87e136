#pragma once
// Frame delivery: every 16 kHz mono frame a capture stream produces goes, in order, into the current
// chunk's WAV file, onto the chunk's counters and onto the live pipeline's tap.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "audio_engine/channel.hpp"
#include "audio_engine/frame.hpp"
#include "audio_engine/resampler.hpp"
#include "audio_engine/wav_writer.hpp"

namespace audio_engine {

// Plain copies of a capture's per-chunk counters, as the recorder stores them in the chunk's manifest entry.
struct ChunkCounterValues {
    std::uint64_t first_host_ns = 0;  // 0 = no stamped frame yet
    std::uint64_t samples = 0;
    std::uint64_t zero_samples = 0;
    std::uint64_t longest_zero_run = 0;
    std::uint64_t current_zero_run = 0;
    std::uint64_t file_samples = 0;  // the chunk file's length in samples: its frames and the silence padded in
    friend bool operator==(const ChunkCounterValues&, const ChunkCounterValues&) = default;
};

// One block per capture, created by the recorder. A chunk counts every frame written into its file, the
// frames captured before its end that come through after it included; when the next chunk (or a pause)
// takes over, the values are kept as the ended chunk's and the counters start again from zero.
struct ChunkCounters {
    std::atomic<std::uint64_t> first_host_ns{0};
    std::atomic<std::uint64_t> samples{0};
    std::atomic<std::uint64_t> zero_samples{0};
    std::atomic<std::uint64_t> longest_zero_run{0};
    std::atomic<std::uint64_t> current_zero_run{0};
    std::atomic<std::uint64_t> file_samples{0};
    // Set once a write into the capture's files met a full disk (no space, or the quota); kept over
    // rotations, since the disk stays full until someone frees it.
    std::atomic<bool> disk_full{false};

    void reset();
    ChunkCounterValues load() const;
    // Keeps the current values as those `chunk` ended with and zeroes the counters. The caller holds the
    // writer slot, so no frame is counted half-way.
    void seal(std::uint32_t chunk);
    // The values `chunk` ended with, waiting at most `wait` for its last frames; the values so far when it
    // has not ended by then (a stream that delivers nothing).
    ChunkCounterValues ended_values(std::uint32_t chunk, std::chrono::milliseconds wait) const;

private:
    mutable std::mutex ended_mutex_;
    mutable std::condition_variable ended_changed_;
    std::optional<std::pair<std::uint32_t, ChunkCounterValues>> ended_;
};

// One frame on a tap channel.
struct TapFrame {
    bool recorded = false;          // written into the current chunk's file while a chunk was current
    std::uint32_t chunk_index = 0;  // that chunk (meaningful only when recorded)
    std::uint64_t chunk_offset = 0; // the frame's first sample in that file (meaningful only when recorded)
    Frame samples{};
    std::uint64_t stream_pos = 0;   // the frame's first sample among all samples this capture has tapped
    std::uint64_t host_ns = 0;      // host-clock time of the frame's first sample; 0 = unknown
};

using TapSender = Sender<TapFrame>;
using TapReceiver = Receiver<TapFrame>;

// What comes after the current chunk, set by a rotation or a pause and taken over by the capture thread.
struct NextChunk {
    std::optional<WavFrameWriter> writer;  // nothing when the file could not be opened, or after a pause
    std::optional<std::uint32_t> index;    // nothing: a pause, no chunk follows
    std::uint64_t start_ns = 0;            // host-clock time at which the current chunk ends
};

// The current chunk's file and the chunk it belongs to. Rotation, counting and writing all happen under this
// one lock, so a frame can never be written into one chunk and counted for another, and no counter update
// meets a reset half-way. A rotation or a pause leaves what follows here; the capture thread switches at the
// first frame captured at or after that moment, so both tracks are cut at the same moment of their audio
// however long their frames take to come through.
struct WriterSlot {
    std::mutex mutex;
    std::optional<WavFrameWriter> writer;
    std::optional<std::uint32_t> chunk;  // present from a rotation until a pause
    std::optional<NextChunk> next;
};

struct TapSlot {
    std::mutex mutex;
    std::optional<TapSender> tap;
    std::atomic<std::uint64_t> stream_position{0};  // samples handed to a tap so far; grows for the whole session
};

// What one capture's delivery shares with the control thread. It outlives device switches: a new stream on
// another device writes into the same file, counters and tap.
struct CaptureSlots {
    explicit CaptureSlots(std::shared_ptr<ChunkCounters> c) : counters(std::move(c)) {}

    WriterSlot writer;
    TapSlot tap;
    std::shared_ptr<ChunkCounters> counters;
    // Only the stream holding the current generation may deliver. A stream that was given up on (it never
    // reported ready in time) is fenced off by advancing this, so two streams never write into one file.
    std::atomic<std::uint64_t> generation{0};

    // Advances the generation under each slot's lock in turn; the returned value belongs to the next stream.
    std::uint64_t fence();
};

// The delivery state of one run of a capture stream.
class FrameSink {
public:
    FrameSink(std::uint32_t input_rate, std::uint16_t channels, std::shared_ptr<CaptureSlots> slots,
              std::uint64_t generation);

    // Converts one packet (interleaved float samples at the stream's own format) and delivers every frame it
    // completes. `packet_host_ns` is the host time of the packet's first sample (0 = unknown); the sink adopts
    // the first non-zero one and from then on advances 20 ms per delivered frame.
    void push_packet(std::span<const float> interleaved, std::uint64_t packet_host_ns);

    std::uint64_t host_stamp_ns() const { return host_stamp_ns_; }
    CaptureSlots& slots() { return *slots_; }
    FrameResampler& resampler() { return resampler_; }
    std::uint64_t generation() const { return generation_; }

private:
    friend void write_frame(FrameSink& sink, std::span<const Frame> pending);

    FrameResampler resampler_;
    std::shared_ptr<CaptureSlots> slots_;
    std::uint64_t generation_;
    std::uint64_t host_stamp_ns_ = 0;
};

// Closes the current chunk file, seals its counters and makes what follows current; the caller holds the
// slot's lock.
void take_next_chunk(WriterSlot& slot, ChunkCounters& counters);

// Delivers the frames in order: file and counters (when a chunk is current), then the tap.
void write_frame(FrameSink& sink, std::span<const Frame> pending);
// Delivers what the resampler still holds, the last frame padded with zeros; used once when a stream stops.
void flush_frames(FrameSink& sink);

}  // namespace audio_engine
