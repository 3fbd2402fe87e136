/*
 * Records one server source as float packets stamped with host time. Connecting creates the stream
 * in the source's format and runs the session's loop until the server accepts or refuses it. After
 * that, the reader's own calls drive everything: read drains what is queued, and if that is
 * nothing it runs the loop once and drains again. Each fragment is passed to the handler and then
 * dropped from the queue. A lost connection or an ended stream surfaces as an error from the next
 * drain.
 */
#include "pulse_capture.hpp"

#include <pulse/error.h>
#include <pulse/stream.h>

#include <cstring>
#include <vector>

#include "audio_engine/host_clock.hpp"
#include "logging/log.hpp"

namespace platform_linux {
namespace {

using audio_engine::AudioEngineError;
using audio_engine::EngineResult;

// Small fragments keep the capture-to-frame delay low; the queue bound lets a stalled reader lose old audio
// (the chunk writer fills the gap) instead of growing without limit.
constexpr std::uint64_t kFragmentMs = 20;
constexpr std::uint64_t kMaxQueuedMs = 1000;

class PulseCaptureStream final : public audio_engine::CaptureStream {
public:
    PulseCaptureStream(std::unique_ptr<PulseSession> session, const CaptureTarget& target)
        : session_(std::move(session)), target_(target) {}

    // Runs before the members are destroyed, so the session's context still exists while the
    // stream is disconnected. The stream is null when connecting failed before it was created. The
    // callback is cleared first so that the disconnect cannot trigger it.
    ~PulseCaptureStream() override {
        if (stream_ == nullptr) return;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }

    EngineResult<void> connect(const PulseOptions& options) {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, target_.rate, static_cast<std::uint8_t>(target_.channels)};
        if (!pa_sample_spec_valid(&spec))
            return std::unexpected(AudioEngineError::pipewire(
                fmt::format("record stream on {}: unusable format {} Hz, {} channels", target_.source_name, target_.rate,
                            target_.channels)));
        // A map that does not fit the channel count is not passed on; null lets the library choose
        // its default layout.
        const pa_channel_map* map = pa_channel_map_compatible(&target_.channel_map, &spec) ? &target_.channel_map : nullptr;
        stream_ = pa_stream_new(session_->context(), "tamsu capture", &spec, map);
        if (stream_ == nullptr) return std::unexpected(session_->error("create record stream"));

        const std::size_t frame_bytes = pa_frame_size(&spec);
        pa_buffer_attr attr{};
        // Sizes are in bytes. For 48000 Hz stereo float a frame is 8 bytes, so the queue bound is
        // 384000 bytes (one second) and a fragment is 7680 bytes (960 frames, 20 ms).
        attr.maxlength = static_cast<std::uint32_t>(frame_bytes * target_.rate * kMaxQueuedMs / 1000);
        attr.fragsize = static_cast<std::uint32_t>(frame_bytes * target_.rate * kFragmentMs / 1000);
        // All bits set asks for the server's default; these three fields concern playback, not
        // recording.
        attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        // DONT_MOVE pins the stream to its source. ADJUST_LATENCY lets the server tune the
        // device's latency towards the fragment size asked for above.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_record(stream_, target_.source_name.c_str(), &attr, flags) < 0)
            return std::unexpected(session_->error(fmt::format("connect record stream on {}", target_.source_name)));
        auto state = [this] { return pa_stream_get_state(stream_); };
        // Failed and terminated end the wait as well, so a refusal is reported at once instead of
        // after the whole timeout.
        bool settled = session_->run_until(
            [&] { return state() == PA_STREAM_READY || state() == PA_STREAM_FAILED || state() == PA_STREAM_TERMINATED; },
            Clock::now() + options.connect_timeout);
        if (state() == PA_STREAM_READY) {
            logging::debug("audio_engine::wasapi", "record stream on {}: {} Hz, {} channels", target_.source_name,
                           target_.rate, target_.channels);
            return {};
        }
        // Only a wait that ran out on a working connection is called a timeout; otherwise the
        // session's error text says more.
        if (!settled && !session_->failed())
            return std::unexpected(AudioEngineError::pipewire(
                fmt::format("record stream on {}: not ready within {} ms", target_.source_name, options.connect_timeout.count())));
        return std::unexpected(session_->error(fmt::format("connect record stream on {}", target_.source_name)));
    }

    std::uint32_t sample_rate() const override { return target_.rate; }
    std::uint16_t channels() const override { return target_.channels; }

    EngineResult<std::size_t> read(std::chrono::milliseconds max_wait,
                                   const audio_engine::PacketHandler& on_packet) override {
        // Audio already queued is delivered without waiting. When there is none, the loop runs
        // once for at most the given wait, so a result of 0 is normal and means that no audio has
        // arrived yet.
        auto ready = drain(on_packet);
        if (!ready || *ready > 0) return ready;
        session_->iterate(max_wait);
        return drain(on_packet);
    }

private:
    EngineResult<void> alive() const {
        // The connection is checked before the stream, so its loss is reported as such and not as
        // the end of one stream.
        if (session_->failed()) return std::unexpected(session_->error("sound server connection lost"));
        auto state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
            return std::unexpected(session_->error(fmt::format("record stream on {} ended", target_.source_name)));
        return {};
    }

    // Host time of the oldest unread sample: the newest queued sample is taken as captured now. The server's
    // own latency figures are not used: for monitors and remapped sources they can be off by hundreds of
    // milliseconds, differently on each stream, which would misalign the two tracks.
    std::uint64_t first_sample_host_ns() const {
        const std::uint64_t now = audio_engine::host_clock_ns();
        const std::size_t frame_bytes = sizeof(float) * target_.channels;
        const std::uint64_t queued_frames = pa_stream_readable_size(stream_) / frame_bytes;
        // With 960 frames queued at 48000 Hz the age is 20000000 ns, so the oldest sample is
        // stamped 20 ms before now. The subtraction below stops at 0 instead of wrapping round.
        const std::uint64_t age = queued_frames * 1'000'000'000ull / target_.rate;
        return now > age ? now - age : 0;
    }

    EngineResult<std::size_t> drain(const audio_engine::PacketHandler& on_packet) {
        if (auto ok = alive(); !ok) return std::unexpected(ok.error());
        std::size_t packets = 0;
        std::uint64_t stamp = 0;
        while (pa_stream_readable_size(stream_) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream_, &data, &bytes) < 0)
                return std::unexpected(session_->error(fmt::format("read record stream on {}", target_.source_name)));
            // Nothing was handed out, so there is nothing to drop either.
            if (bytes == 0) break;
            // Read once per drain and before the first drop, while the queue size still includes
            // this fragment. Later packets advance from it by their length, so that clock jitter
            // between packets opens no gaps or overlaps.
            if (packets == 0) stamp = first_sample_host_ns();
            const std::size_t count = bytes / sizeof(float);
            // Cuts an incomplete frame off the end: 7 floats in stereo give 6.
            const std::size_t whole = count - count % target_.channels;
            std::span<const float> samples;
            if (data == nullptr) {
                // A hole in the server's queue: as much silence as it is long.
                if (scratch_.size() < whole) scratch_.resize(whole);
                std::fill_n(scratch_.begin(), whole, 0.0f);
                samples = {scratch_.data(), whole};
            } else if (reinterpret_cast<std::uintptr_t>(data) % alignof(float) != 0) {
                // Floats must not be read through a misaligned pointer, so the bytes are copied to
                // aligned storage first.
                if (scratch_.size() < whole) scratch_.resize(whole);
                std::memcpy(scratch_.data(), data, whole * sizeof(float));
                samples = {scratch_.data(), whole};
            } else {
                samples = {static_cast<const float*>(data), whole};
            }
            // The samples point into the server's fragment or into the scratch buffer. The handler
            // must use or copy them before it returns, since the drop releases the one and the
            // next packet may overwrite the other.
            on_packet(audio_engine::CapturePacket{samples, stamp});
            pa_stream_drop(stream_);
            ++packets;
            // Frames, not floats, advance the time: 1920 stereo floats at 48000 Hz add 20 ms. A
            // stamp of 0 stays 0.
            if (stamp != 0) stamp += static_cast<std::uint64_t>(whole / target_.channels) * 1'000'000'000ull / target_.rate;
        }
        return packets;
    }

    // Declared before the stream pointer and released after the destructor body, which the
    // stream's teardown relies on.
    std::unique_ptr<PulseSession> session_;
    CaptureTarget target_;
    pa_stream* stream_ = nullptr;
    std::vector<float> scratch_;  // grown only
};

}  // namespace

EngineResult<std::unique_ptr<audio_engine::CaptureStream>> open_pulse_capture_stream(std::unique_ptr<PulseSession> session,
                                                                                   const CaptureTarget& target,
                                                                                   const PulseOptions& options) {
    auto stream = std::make_unique<PulseCaptureStream>(std::move(session), target);
    // On failure the half-made stream is destroyed here, and the session it took over goes with
    // it.
    if (auto connected = stream->connect(options); !connected) return std::unexpected(connected.error());
    return stream;
}

}  // namespace platform_linux
