/*
 * Opens a device stream and pumps its packets into a FrameSink until a stop flag is set or a read
 * fails. capture_thread_main does this for a recording: it reports to its spawner over the ready
 * channel and announces a stream that dies later. capture_clip does it on the caller's thread for
 * a fixed time and into a single file. Both go through open_source_stream, which picks
 * voice-processed or raw capture, and then run_capture_stream, the read loop.
 */
#include "audio_engine/capture_stream.hpp"

#include <thread>

#include "logging/log.hpp"

namespace audio_engine {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kTarget = "audio_engine::wasapi";
constexpr auto kPollWait = 5ms;
constexpr auto kFirstFramesWarning = 6s;
constexpr auto kNoDataWarning = 30s;

std::string_view label_of(const SourceInfo& source) { return source.is_monitor ? "system" : "mic"; }

}  // namespace

// Voice processing is tried only for a mic that comes with an AEC reference, and a refusal falls
// back to raw capture. The shared flag is written only after an open succeeds, so a failed open
// leaves it as it was.
EngineResult<std::unique_ptr<CaptureStream>> open_source_stream(CaptureBackend& backend, const SourceInfo& source,
                                                                const std::optional<AecReference>& aec) {
    if (!source.is_monitor && aec) {
        auto processed = backend.open_voice_processed_stream(source, aec->render_endpoint_id);
        if (processed) {
            aec->voice_processed->store(true);
            logging::info(kTarget, "WASAPI mic capture path: {}", "OS voice-processed (communications mode, AEC active)");
            return processed;
        }
        logging::info(kTarget, "communications mode declined \u2014 raw capture, software AEC stays on: {}",
                      processed.error());
    }
    auto raw = backend.open_capture_stream(source);
    if (!raw) return raw;
    if (aec) {
        // Cleared explicitly because the flag outlives the stream: after a switch from a processed
        // mic to a raw one it must not stay true.
        aec->voice_processed->store(false);
        logging::info(kTarget, "WASAPI mic capture path: {}", "raw");
    }
    return raw;
}

EngineResult<void> run_capture_stream(CaptureStream& stream, std::string_view label, FrameSink& sink,
                                      const std::atomic<bool>& stop, const ReadySender* ready,
                                      std::atomic<bool>* started) {
    // Sent before the first read, so ready means that the stream is open, not that frames have
    // arrived; a slow device does not hold up the spawner.
    if (ready != nullptr) (void)ready->send(EngineResult<void>{});
    if (started != nullptr) started->store(true);

    const auto start = SteadyClock::now();
    auto last_data = start;
    bool any_frames = false;
    bool warned_first = false;
    const PacketHandler on_packet = [&](const CapturePacket& packet) {
        // An empty packet neither counts as the first frames nor restarts the no-data timer.
        if (packet.samples.empty()) return;
        if (!any_frames) {
            any_frames = true;
            logging::info(kTarget, "WASAPI {} capture: first frames after {}ms", label,
                          std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count());
        }
        sink.push_packet(packet.samples, packet.host_ns);
        last_data = SteadyClock::now();
    };

    while (!stop.load()) {
        // The stop flag is looked at only between reads, hence the short poll wait.
        auto packets = stream.read(kPollWait, on_packet);
        if (!packets) return std::unexpected(packets.error());
        if (*packets > 0) continue;
        const auto now = SteadyClock::now();
        if (!any_frames && !warned_first && now - start > kFirstFramesWarning) {
            warned_first = true;
            logging::warn(kTarget, "WASAPI {} capture: no frames within 6s of start \u2014 proceeding (delayed/contended)",
                          label);
        }
        if (now - last_data > kNoDataWarning) {
            logging::warn(kTarget, "WASAPI capture: 30 s without data; continuing");
            // Restarting the timer makes the warning return about every 30 s of silence and not on
            // each empty read.
            last_data = now;
        }
    }
    flush_frames(sink);
    return {};
}

EngineResult<void> capture_thread_main(CaptureThreadInputs in) {
    auto stream = open_source_stream(*in.backend, in.source, in.aec);
    if (!stream) {
        // Reported at once, so the spawner fails with this error instead of waiting out its time-out.
        (void)in.ready.send(std::unexpected(stream.error()));
        return std::unexpected(stream.error());
    }
    FrameSink sink((*stream)->sample_rate(), (*stream)->channels(), in.slots, in.generation);
    std::atomic<bool> started{false};
    auto result = run_capture_stream(**stream, label_of(in.source), sink, *in.stop, &in.ready, &started);
    // Announces only a failure in mid-run: a failed open has already gone to the spawner, and an
    // error after a stop request is part of the shutdown.
    if (!result && started.load() && !in.stop->load() && in.event_tx)
        (void)in.event_tx->send(
            device_event::StreamDied{in.track, StreamError{result.error().display()}});
    return result;
}

EngineResult<bool> capture_clip(std::shared_ptr<CaptureBackend> backend, const SourceInfo& source,
                                std::chrono::milliseconds duration, const std::filesystem::path& path) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto stream = open_source_stream(*backend, source, std::nullopt);
    if (!stream) return std::unexpected(stream.error());
    auto writer = WavFrameWriter::create(path, kEngineSampleRate);
    if (!writer) return std::unexpected(writer.error());
    auto slots = std::make_shared<CaptureSlots>(std::make_shared<ChunkCounters>());
    slots->writer.writer = std::move(*writer);  // no chunk is current: the file only, no counters, no tap
    // The sink has to carry the slots' current generation, so this comes before it is built.
    const std::uint64_t generation = slots->fence();

    std::thread timer([stop, duration] {
        std::this_thread::sleep_for(duration);
        stop->store(true);
    });
    FrameSink sink((*stream)->sample_rate(), (*stream)->channels(), slots, generation);
    auto result = run_capture_stream(**stream, label_of(source), sink, *stop, nullptr, nullptr);
    // Joined before the error check because destroying a joinable std::thread terminates the
    // program. A stream that fails early therefore still waits out the rest of `duration`.
    timer.join();
    {
        std::lock_guard lock(slots->writer.mutex);
        if (slots->writer.writer) (void)slots->writer.writer->finalize();
    }
    if (!result) return std::unexpected(result.error());
    return false;
}

}  // namespace audio_engine
