/*
 * Runs the mic and system captures of a recording from one control thread. CaptureControl::start
 * launches that thread, which resolves both sources, spawns a capture thread for each and replies
 * with a command sender; ControlLoop then applies commands until Stop arrives or the last sender
 * is gone. Control and capture threads meet in the CaptureSlots: a chunk change is staged as
 * `next` under the writer mutex and the current chunk runs on until it is taken over. The slots
 * outlive a capture thread, and each new thread gets a fresh generation from fence(), which keeps
 * frames of an abandoned one out.
 */
#include "audio_engine/capture_control.hpp"

#include <thread>

#include "audio_engine/host_clock.hpp"
#include "logging/log.hpp"

namespace audio_engine {
namespace {

namespace cmd = capture_command;

constexpr const char* kTarget = "audio_engine::wasapi";
constexpr const char* kMicThread = "tamsu-wasapi-mic";
constexpr const char* kSystemThread = "tamsu-wasapi-system";
constexpr std::string_view kLoopbackNode = "wasapi-loopback";
// How long a stop waits for frames captured before it to come through.
constexpr auto kStopHandover = std::chrono::milliseconds(250);

// The kernel keeps 15 bytes of a thread name; log lines carry the full one.
std::string kernel_name(CaptureTrack track) { return track == CaptureTrack::Mic ? "tamsu-cap-mic" : "tamsu-cap-sys"; }

// The "g" format drops trailing zeros: 2500 ms reads "2.5" and 3000 ms reads "3".
std::string seconds_text(std::chrono::milliseconds d) { return fmt::format("{:g}", static_cast<double>(d.count()) / 1000.0); }

// A command as the debug log names it.
std::string command_text(const CaptureCommand& command) {
    auto tap = [](const std::optional<TapSender>& t) { return t ? "attach" : "detach"; };
    return std::visit(
        [&](const auto& c) -> std::string {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, cmd::RotateChunk>) return fmt::format("RotateChunk {}", c.index);
            else if constexpr (std::is_same_v<C, cmd::Pause>) return "Pause";
            else if constexpr (std::is_same_v<C, cmd::Stop>) return "Stop";
            else if constexpr (std::is_same_v<C, cmd::SetMicTap>) return fmt::format("SetMicTap {}", tap(c.tap));
            else if constexpr (std::is_same_v<C, cmd::SetSystemTap>) return fmt::format("SetSystemTap {}", tap(c.tap));
            else if constexpr (std::is_same_v<C, cmd::SwitchMic>) return fmt::format("SwitchMic {}", c.source.node_name);
            else if constexpr (std::is_same_v<C, cmd::ReopenSystem>) return "ReopenSystem";
            else return fmt::format("SetMicMuted {}", c.muted);
        },
        command);
}

// Ends one capture thread: stop flag first, then the join.
EngineResult<void> stop_and_join(CaptureHandle& handle, std::string_view label) {
    handle.stop->store(true);
    // A handle without a thread, such as one left by a failed respawn, counts as having ended
    // cleanly.
    if (!handle.join) return {};
    auto result = join_capture(label, *handle.join);
    handle.join.reset();
    return result;
}

// Owns both capture handles and uses them only on the control thread, one command at a time, so
// the handles need no lock. What the capture threads share with it goes through the slots' mutexes
// and the stop flags.
class ControlLoop {
public:
    ControlLoop(CaptureHandle mic, CaptureHandle system, std::uint32_t chunk_sample_rate)
        : mic_(std::move(mic)), system_(std::move(system)), chunk_sample_rate_(chunk_sample_rate) {}

    // Serves until Stop or until every sender is gone.
    EngineResult<void> serve(Receiver<CaptureCommand>& commands) {
        // An empty result means that every sender is gone; that way out skips the handover of a
        // Stop and goes straight to shutdown.
        while (auto command = commands.recv()) {
            logging::debug(kTarget, "capture control: command {}", command_text(*command));
            if (std::holds_alternative<cmd::Stop>(*command)) {
                // Both tracks get their end mark before either wait begins; otherwise the time
                // spent waiting for the mic would be added to the system track.
                end_chunk_now(*mic_.slots);
                end_chunk_now(*system_.slots);
                // Each wait lasts at most about 250 ms, so two stalled captures hold up the stop
                // by about half a second.
                await_handover(mic_);
                await_handover(system_);
                // Closes whatever files are still open, whether or not the handover came in time.
                // The capture threads are still running here and are joined in shutdown.
                capture_stop(*mic_.slots);
                capture_stop(*system_.slots);
                break;
            }
            // The command is passed as a mutable lvalue so that the tap handlers can move the
            // sender out of it.
            std::visit(*this, *command);
        }
        return shutdown();
    }

    // The two files are opened one after the other, so each track has its own start stamp. A
    // failure to open one is logged and does not keep the other from being staged.
    void operator()(const cmd::RotateChunk& c) {
        rotate_chunk_writer(*mic_.slots, c.mic_path, chunk_sample_rate_, c.index);
        rotate_chunk_writer(*system_.slots, c.system_path, chunk_sample_rate_, c.index);
    }
    // Stages an end on both tracks but leaves the threads and their streams running, so a later
    // RotateChunk can go on without opening a device again.
    void operator()(const cmd::Pause&) {
        end_chunk_now(*mic_.slots);
        end_chunk_now(*system_.slots);
    }
    // Handled in serve; this overload exists because std::visit needs one for every alternative.
    void operator()(const cmd::Stop&) {}
    void operator()(cmd::SetMicTap& c) { set_tap(*mic_.slots, std::move(c.tap)); }
    void operator()(cmd::SetSystemTap& c) { set_tap(*system_.slots, std::move(c.tap)); }
    void operator()(const cmd::SwitchMic& c) {
        // The mic to go back to if the new one cannot be started.
        const SourceInfo previous = mic_.source;
        auto switched = respawn_capture(mic_, c.source);
        if (switched) {
            logging::info(kTarget, "SwitchMic(win): mic now {}", c.source.node_name);
            return;
        }
        // The previous thread has already been joined by now, so recovery means opening the
        // previous mic afresh. If that fails too, the mic handle stays without a thread while the
        // loop keeps serving, and a later SwitchMic can try again.
        logging::error(kTarget, "SwitchMic(win): start on {} failed \u2014 recovering previous mic: {}",
                       c.source.node_name, switched.error());
        if (auto recovered = respawn_capture(mic_, previous); !recovered)
            logging::error(kTarget, "SwitchMic(win): recovery failed \u2014 mic stopped: {}", recovered.error());
    }
    void operator()(const cmd::ReopenSystem&) {
        // The source stays the same and only the thread and its stream are new. The chunk files
        // are held by the slots, so the respawn does not close them.
        const SourceInfo same = system_.source;
        if (auto reopened = respawn_capture(system_, same); reopened)
            logging::info(kTarget, "ReopenSystem(win): loopback re-bound to current default output");
        else
            logging::error(kTarget, "ReopenSystem(win): respawn failed \u2014 system silent, recording continues: {}",
                           reopened.error());
    }
    // Accepted without effect here: the mic stream and its files go on unchanged.
    void operator()(const cmd::SetMicMuted&) {}

private:
    // Waits (bounded) until a running capture has delivered up to the chunk's end.
    static void await_handover(CaptureHandle& handle) {
        // Looks every 5 ms whether `next` has become empty, the sign that the staged end has been
        // taken over. A missing or finished thread ends the wait early, because it would never
        // take it.
        const auto deadline = std::chrono::steady_clock::now() + kStopHandover;
        while (handle.join && !handle.join->wait_for(std::chrono::milliseconds(0)) &&
               std::chrono::steady_clock::now() < deadline) {
            {
                // Held only for the look and released before the sleep, so that the mutex is free
                // for the thread that has to clear `next`.
                std::lock_guard lock(handle.slots->writer.mutex);
                if (!handle.slots->writer.next) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    static void set_tap(CaptureSlots& slots, std::optional<TapSender> tap) {
        // Declared before the lock and therefore destroyed after it: the old sender is released
        // once the mutex is free, so nothing its release sets off runs under the tap lock.
        std::optional<TapSender> previous;
        std::lock_guard lock(slots.tap.mutex);
        previous = std::exchange(slots.tap.tap, std::move(tap));
    }

    EngineResult<void> shutdown() {
        // Both flags are set before the first join, so the two threads wind down side by side and
        // not one after the other.
        mic_.stop->store(true);
        system_.stop->store(true);
        auto mic = stop_and_join(mic_, "mic");
        auto system = stop_and_join(system_, "system");
        // When both captures failed, the mic's error is the one returned.
        if (!mic) return mic;
        return system;
    }

    CaptureHandle mic_;
    CaptureHandle system_;
    std::uint32_t chunk_sample_rate_;
};

}  // namespace

// Success means that the command was queued, not that it was carried out; a rotate or mic switch
// that fails later shows up only in the log.
EngineResult<void> send_control(const CommandSender& commands, CaptureCommand command) {
    if (!commands.send(std::move(command)))
        return std::unexpected(AudioEngineError::pipewire("control channel closed"));
    return {};
}

EngineResult<void> send_rotate_chunk(const CommandSender& commands, std::uint32_t index,
                                     const std::filesystem::path& mic_path, const std::filesystem::path& system_path) {
    return send_control(commands, cmd::RotateChunk{index, mic_path, system_path});
}

// Gives the bare output name behind a monitor source: "out1.monitor" becomes "out1". There is no
// value for the loopback pseudo-source, which names no particular output, or when nothing is left
// after the cut.
std::optional<std::string> aec_reference_endpoint(const SourceInfo& system_source) {
    if (system_source.node_name == kLoopbackNode) return std::nullopt;
    std::string endpoint = system_source.node_name;
    if (system_source.is_monitor && endpoint.ends_with(kMonitorSuffix)) endpoint.resize(endpoint.size() - kMonitorSuffix.size());
    if (endpoint.empty()) return std::nullopt;
    return endpoint;
}

// Starts a thread and waits for its first report. It can end in a report, in a channel closed
// without one, or in a time-out. The thread is returned and not stored: the caller puts it into
// the handle.
EngineResult<ResultThread> spawn_capture_thread(CaptureHandle& handle, const SourceInfo& source,
                                                std::shared_ptr<std::atomic<bool>> stop) {
    // Taken before the thread exists, so that its sink carries a newer generation than any earlier
    // thread on these slots.
    const std::uint64_t generation = handle.slots->fence();
    auto [ready_tx, ready_rx] = channel<EngineResult<void>>();
    // The only ready sender moves into the thread, so a thread that ends without reporting leaves
    // the channel closed, which is_closed() detects below.
    CaptureThreadInputs inputs{handle.backend, std::move(ready_tx), handle.event_tx, source, handle.aec,
                               stop,           handle.slots,        generation,       handle.track};
    auto thread = ResultThread::spawn(kernel_name(handle.track), "spawn capture thread",
                                      fmt::format("{} capture thread panicked", handle.thread_name),
                                      [inputs = std::move(inputs)]() mutable { return capture_thread_main(std::move(inputs)); });
    if (!thread) return std::unexpected(thread.error());

    if (auto report = ready_rx.recv_for(handle.ready_timeout)) {
        if (*report) return std::move(*thread);
        (void)thread->join();
        return std::unexpected(report->error());
    }
    if (ready_rx.is_closed()) {
        // Ended without a report: its own result says why.
        auto ended = join_capture(handle.thread_name, *thread);
        if (!ended) return std::unexpected(ended.error());
        // A clean result without a ready report still counts as a failed start.
        return std::unexpected(
            AudioEngineError::wasapi(fmt::format("{}: capture thread ended before it was ready", handle.thread_name)));
    }
    // The thread may still open its stream later; stopped and fenced off, it can never deliver a frame into
    // the slots that the next capture thread will use. It owns everything it touches, so it is let go.
    stop->store(true);
    handle.slots->fence();
    logging::warn(kTarget, "{}: no ready signal in time; the thread is told to stop and fenced off the chunk files",
                  handle.thread_name);
    return std::unexpected(AudioEngineError::wasapi(fmt::format("{}: WASAPI init timed out (no ready signal in {} s)",
                                                                handle.thread_name, seconds_text(handle.ready_timeout))));
}

// Builds a handle with new slots and a new stop flag and returns it only after the thread has
// reported ready, so the caller never gets a handle whose stream failed to open.
EngineResult<CaptureHandle> spawn_capture(std::shared_ptr<CaptureBackend> backend, std::string thread_name,
                                          const SourceInfo& source, CaptureTrack track,
                                          std::optional<DeviceEventSender> event_tx,
                                          std::shared_ptr<ChunkCounters> counters, std::optional<AecReference> aec,
                                          std::chrono::milliseconds ready_timeout) {
    CaptureHandle handle{
        .backend = std::move(backend),
        .event_tx = std::move(event_tx),
        .source = source,
        .aec = std::move(aec),
        .thread_name = std::move(thread_name),
        .track = track,
        .slots = std::make_shared<CaptureSlots>(std::move(counters)),
        .stop = std::make_shared<std::atomic<bool>>(false),
        .join = std::nullopt,
        .ready_timeout = ready_timeout,
    };
    auto thread = spawn_capture_thread(handle, source, handle.stop);
    if (!thread) return std::unexpected(thread.error());
    handle.join = std::move(*thread);
    return handle;
}

// Swaps the thread but keeps the slots, so chunk files, counters and tap carry over. The flag,
// thread and source in the handle change only on success; after a failure the handle has no
// thread, its old flag stays set and `source` still names the previous device.
EngineResult<void> respawn_capture(CaptureHandle& handle, const SourceInfo& source) {
    // The old thread is joined before the new one starts, so two never deliver into the slots at once.
    (void)stop_and_join(handle, handle.thread_name);
    // A new flag and not the old one cleared: a thread let go after a time-out may still be
    // watching its own flag and must keep seeing true.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto thread = spawn_capture_thread(handle, source, stop);
    if (!thread) return std::unexpected(thread.error());
    handle.stop = std::move(stop);
    handle.join = std::move(*thread);
    handle.source = source;
    return {};
}

EngineResult<void> join_capture(std::string_view label, ResultThread& thread) {
    auto result = thread.join();
    // Checked before the result, so that a panic is reported under the caller's label.
    if (thread.panicked()) return std::unexpected(AudioEngineError::wasapi(fmt::format("{} capture thread panicked", label)));
    return result;
}

// Seals the current chunk's counters, then closes the current file and a staged one. A close that
// fails is logged and does not keep the other file from being closed.
void capture_stop(CaptureSlots& slots) {
    std::lock_guard lock(slots.writer.mutex);
    if (slots.writer.chunk) slots.counters->seal(*slots.writer.chunk);
    slots.writer.chunk.reset();
    // Moving from an optional leaves it holding an emptied writer, so the slots are reset
    // explicitly below; otherwise they would still seem to have a file.
    std::optional<WavFrameWriter> closing[] = {std::move(slots.writer.writer),
                                               slots.writer.next ? std::move(slots.writer.next->writer) : std::nullopt};
    slots.writer.writer.reset();
    slots.writer.next.reset();
    for (auto& writer : closing)
        if (writer)
            if (auto closed = writer->finalize(); !closed) logging::warn(kTarget, "writer close: {}", closed.error());
}

void rotate_chunk_writer(CaptureSlots& slots, const std::filesystem::path& path, std::uint32_t sample_rate,
                         std::uint32_t index) {
    std::lock_guard lock(slots.writer.mutex);
    // A chunk still waiting for its first frame (its stream delivers nothing) is closed now. The current
    // chunk keeps counting until the new one takes over.
    take_next_chunk(slots.writer, *slots.counters);
    auto writer = WavFrameWriter::create(path, sample_rate);
    if (!writer) {
        logging::error(kTarget, "open chunk {}: {}", path.string(), writer.error());
        // Staged even without a file, with its index and the present time, so that the current
        // chunk still has a successor to give way to.
        slots.writer.next = NextChunk{std::nullopt, index, host_clock_ns()};
        return;
    }
    // Read before the writer is moved away. The chunk boundary is thus the same instant as sample
    // 0 of the new file.
    const std::uint64_t start = writer->start_stamp_ns();
    slots.writer.next = NextChunk{std::move(*writer), index, start};
}

void end_chunk_now(CaptureSlots& slots) {
    std::lock_guard lock(slots.writer.mutex);
    take_next_chunk(slots.writer, *slots.counters);
    // A NextChunk without file and index marks an end only. Nothing is staged when neither a file
    // nor a chunk is current, so a stop while nothing is being recorded has no end to wait for.
    if (slots.writer.writer || slots.writer.chunk) slots.writer.next = NextChunk{std::nullopt, std::nullopt, host_clock_ns()};
}

// An error before the reply becomes the thread's result. The ready sender goes away with the
// parameters, and start() then finds the channel closed and fetches the error by joining.
EngineResult<void> control_thread_main(CaptureStartParams p) {
    auto sources = p.backend->list_sources();
    if (!sources) return std::unexpected(sources.error());
    auto mic_source = resolve_source(*sources, p.mic_source_id);
    if (!mic_source) return std::unexpected(mic_source.error());
    auto system_source = resolve_source(*sources, p.system_source_id);
    if (!system_source) return std::unexpected(system_source.error());

    // Shared by the mic's AecReference and the reply, so the owner also sees the outcome when a
    // mic switch opens a new stream.
    auto voice_processed = std::make_shared<std::atomic<bool>>(false);
    std::optional<AecReference> aec;
    if (p.request_os_aec) aec = AecReference{aec_reference_endpoint(*system_source), voice_processed};

    auto mic = spawn_capture(p.backend, kMicThread, *mic_source, CaptureTrack::Mic, p.event_tx, p.mic_counters,
                             std::move(aec), p.capture_ready_timeout);
    if (!mic) return std::unexpected(mic.error());
    auto system = spawn_capture(p.backend, kSystemThread, *system_source, CaptureTrack::System, p.event_tx,
                                p.system_counters, std::nullopt, p.capture_ready_timeout);
    // The mic is already capturing at this point, so it has to be stopped and joined before the
    // error is returned.
    if (!system) {
        (void)stop_and_join(*mic, "mic");
        return std::unexpected(system.error());
    }
    logging::debug(kTarget, "capture control: mic on {}, system on {}", mic_source->node_name,
                   system_source->node_name);

    ControlLoop loop(std::move(*mic), std::move(*system), p.chunk_sample_rate);
    auto [commands_tx, commands_rx] = channel<CaptureCommand>();
    // An undeliverable reply takes the only sender with it, so the loop below ends at once.
    (void)p.ready_tx.send(CaptureReady{std::move(commands_tx), voice_processed});
    p.ready_tx = Sender<CaptureReady>{};
    return loop.serve(commands_rx);
}

CaptureControl::CaptureControl(ResultThread thread, CaptureReady ready)
    : thread_(std::move(thread)), commands_(std::move(ready.commands)), voice_processed_(std::move(ready.voice_processed)) {}

// The control thread starts the two captures one after the other, each with its own ready
// time-out. `wait` has to cover both, or the caller gets the general time-out error in place of
// the capture's own.
EngineResult<std::unique_ptr<CaptureControl>> CaptureControl::start(CaptureStartParams params,
                                                                     std::chrono::milliseconds wait) {
    auto [ready_tx, ready_rx] = channel<CaptureReady>();
    params.ready_tx = std::move(ready_tx);
    auto thread = ResultThread::spawn("tamsu-cap-ctl", "spawn capture control thread", "capture control thread panicked",
                                      [params = std::move(params)]() mutable { return control_thread_main(std::move(params)); });
    if (!thread) return std::unexpected(thread.error());
    if (auto ready = ready_rx.recv_for(wait))
        return std::unique_ptr<CaptureControl>(new CaptureControl(std::move(*thread), std::move(*ready)));
    if (ready_rx.is_closed()) {
        auto ended = thread->join();
        if (!ended) return std::unexpected(ended.error());
        return std::unexpected(AudioEngineError::wasapi("capture control thread ended before it was ready"));
    }
    // Dropping the receiver makes a late reply undeliverable, which ends the thread on its own.
    return std::unexpected(AudioEngineError::wasapi(
        fmt::format("capture control thread: no readiness reply within {} s", seconds_text(wait))));
}

CaptureControl::~CaptureControl() {
    // Sends a real Stop instead of just dropping the sender, so that the last frames get their
    // handover wait.
    if (thread_.running()) (void)stop();
}

EngineResult<void> CaptureControl::stop(std::chrono::milliseconds wait) {
    (void)send_control(commands_, capture_command::Stop{});
    // The send result can be ignored: if the channel is closed the loop has already ended, and the
    // join delivers its result.
    auto ended = thread_.join_for(wait);
    if (!ended)
        return std::unexpected(
            AudioEngineError::wasapi(fmt::format("capture control thread did not end within {} s", seconds_text(wait))));
    return *ended;
}

}  // namespace audio_engine
