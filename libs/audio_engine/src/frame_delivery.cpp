#include "audio_engine/frame_delivery.hpp"

#include <system_error>

#include "logging/log.hpp"
#include "syncsafe/error.hpp"

namespace audio_engine {
namespace {

constexpr const char* kTarget = "audio_engine::wasapi";
constexpr std::uint64_t kFrameNs = 20'000'000;

}  // namespace

void take_next_chunk(WriterSlot& slot, ChunkCounters& counters) {
    if (!slot.next) return;
    if (slot.chunk) counters.seal(*slot.chunk);
    if (slot.writer) {
        auto old = std::move(*slot.writer);
        slot.writer.reset();
        if (auto closed = old.finalize(); !closed) logging::warn(kTarget, "writer close on rotate: {}", closed.error());
    }
    slot.writer = std::move(slot.next->writer);
    slot.chunk = slot.next->index;
    slot.next.reset();
}

namespace {

// A frame belongs to the waiting chunk once most of it was captured after the chunk's start; a frame without
// a capture time goes there at once.
bool belongs_to_next(const WriterSlot& slot, std::uint64_t host_ns) {
    return slot.next && (host_ns == 0 || host_ns + kFrameNs / 2 >= slot.next->start_ns);
}

// Adds one frame to the counters; the caller holds the writer slot, which serialises this with resets.
// `in_file` is the file's length after the frame, which the manifest lists as the chunk's sample count.
void count_frame(ChunkCounters& c, const Frame& frame, std::uint64_t host_ns, std::uint64_t in_file) {
    if (host_ns != 0) {
        std::uint64_t none = 0;
        c.first_host_ns.compare_exchange_strong(none, host_ns);
    }
    c.samples.fetch_add(kFrameSamples);
    c.file_samples.store(in_file);
    std::uint64_t run = c.current_zero_run.load();
    std::uint64_t longest = c.longest_zero_run.load();
    std::uint64_t zeros = 0;
    for (std::int16_t s : frame) {
        if (s == 0) {
            ++run;
            ++zeros;
            if (run > longest) longest = run;
        } else {
            run = 0;
        }
    }
    c.zero_samples.fetch_add(zeros);
    c.longest_zero_run.store(longest);
    c.current_zero_run.store(run);
}

}  // namespace

void ChunkCounters::reset() {
    first_host_ns.store(0);
    samples.store(0);
    zero_samples.store(0);
    longest_zero_run.store(0);
    current_zero_run.store(0);
    file_samples.store(0);
}

ChunkCounterValues ChunkCounters::load() const {
    return {first_host_ns.load(),     samples.load(),          zero_samples.load(),
            longest_zero_run.load(), current_zero_run.load(), file_samples.load()};
}

void ChunkCounters::seal(std::uint32_t chunk) {
    {
        std::lock_guard lock(ended_mutex_);
        ended_.emplace(chunk, load());
        reset();
    }
    ended_changed_.notify_all();
}

ChunkCounterValues ChunkCounters::ended_values(std::uint32_t chunk, std::chrono::milliseconds wait) const {
    std::unique_lock lock(ended_mutex_);
    if (ended_changed_.wait_for(lock, wait, [&] { return ended_ && ended_->first == chunk; })) return ended_->second;
    return load();
}

std::uint64_t CaptureSlots::fence() {
    std::uint64_t next = 0;
    {
        std::lock_guard lock(writer.mutex);
        next = generation.fetch_add(1) + 1;
    }
    // Taking the tap lock once waits out a frame the fenced stream may still be tapping.
    { std::lock_guard lock(tap.mutex); }
    return next;
}

FrameSink::FrameSink(std::uint32_t input_rate, std::uint16_t channels, std::shared_ptr<CaptureSlots> slots,
                     std::uint64_t generation)
    : resampler_(input_rate, channels), slots_(std::move(slots)), generation_(generation) {}

void FrameSink::push_packet(std::span<const float> interleaved, std::uint64_t packet_host_ns) {
    auto frames = resampler_.push(interleaved);
    if (host_stamp_ns_ == 0 && packet_host_ns != 0) host_stamp_ns_ = packet_host_ns;
    write_frame(*this, frames);
}

void write_frame(FrameSink& sink, std::span<const Frame> pending) {
    CaptureSlots& slots = *sink.slots_;
    for (const Frame& frame : pending) {
        TapFrame tapped;
        tapped.samples = frame;
        tapped.host_ns = sink.host_stamp_ns_;
        bool current = true;
        {
            std::lock_guard lock(slots.writer.mutex);
            current = slots.generation.load() == sink.generation_;
            if (current && belongs_to_next(slots.writer, sink.host_stamp_ns_)) take_next_chunk(slots.writer, *slots.counters);
            if (current && slots.writer.writer) {
                auto& writer = *slots.writer.writer;
                if (auto written = writer.write_frame(frame, sink.host_stamp_ns_); !written) {
                    const bool full = syncsafe::is_disk_full(written.error().code());
                    // A full disk fails every frame: said once, and left to the recorder to end the recording.
                    if (!full || !slots.counters->disk_full.exchange(true))
                        logging::warn(kTarget, "frame write failed: {}", written.error());
                } else if (slots.writer.chunk) {
                    // The writer may have padded leading silence or filled a gap, so the frame's place in the
                    // file comes from the file, not from a count of frames.
                    const std::uint64_t in_file = writer.samples_written();
                    tapped.chunk_offset = in_file > kFrameSamples ? in_file - kFrameSamples : 0;
                    tapped.recorded = true;
                    tapped.chunk_index = *slots.writer.chunk;
                    // With a rotation waiting this is the old chunk's tail, captured before the rotation: it
                    // completes the old file and counts for it.
                    count_frame(*slots.counters, frame, sink.host_stamp_ns_, in_file);
                }
            }
        }
        if (current) {
            std::lock_guard lock(slots.tap.mutex);
            if (slots.generation.load() == sink.generation_ && slots.tap.tap) {
                tapped.stream_pos = slots.tap.stream_position.load();
                // A closed channel drops the frame and the position stays where it is.
                if (slots.tap.tap->send(tapped)) slots.tap.stream_position.fetch_add(kFrameSamples);
            }
        }
        if (sink.host_stamp_ns_ != 0) sink.host_stamp_ns_ += kFrameNs;
    }
}

void flush_frames(FrameSink& sink) { write_frame(sink, sink.resampler().flush()); }

}  // namespace audio_engine
