#pragma once
// The running recording of one session. Its core is the chunk cycle: the session folder, the state, the
// open chunk and the capture control. `start` builds on that core everything else a live recording runs:
// the capture control thread, the routing watch, the sleep inhibitor, the live pipeline, the topology
// subscription and the supervisor, with the channels and cells that connect them. A recorder built directly
// from a folder runs none of these and serves the chunk operations alone.
// Callers hold it exclusively (the application keeps it behind the lock of its active-recording handle),
// so it takes no lock of its own.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_engine/capture_backend.hpp"
#include "audio_engine/topology.hpp"
#include "recording/passes/chunk_worker.hpp"
#include "recording/recorder/errors.hpp"
#include "recording/recorder/inhibit.hpp"
#include "recording/live/live_pipeline.hpp"
#include "recording/live/live_shared.hpp"
#include "recording/recorder/capture_control.hpp"
#include "recording/recorder/clock.hpp"
#include "recording/recorder/session_folder.hpp"
#include "recording/supervision/notices.hpp"
#include "recording/supervision/supervisor.hpp"
#include "syncsafe/boundary.hpp"
#include "records/settings_enums.hpp"

namespace recording::recorder {

struct RecorderConfig {
    std::filesystem::path session_dir;
    std::string session_id;
    // The session's creation time in the first manifest; none takes the clock at start.
    std::optional<std::int64_t> created_at_unix_seconds;
    std::string mic_key;
    std::string mic_node_name;
    std::string mic_description;
    std::uint32_t mic_source_id = 0;
    std::string system_node_name;
    std::string system_description;
    std::uint32_t system_source_id = 0;
    std::uint32_t sample_rate = 16000;
    std::vector<std::string> vocabulary;
    live_pipeline::LiveMode live_mode;
    audio_engine::topology::TopologyHub* topology_hub = nullptr;  // the application's hub; none in tools
    SpeechLevelLookup speech_levels;
    bool metrics_enabled = false;
    records::AecModeOverride aec_override = records::AecModeOverride::auto_;

    // The platform behind the recording.
    std::shared_ptr<audio_engine::CaptureBackend> backend;
    std::shared_ptr<inhibit::SleepBlocker> sleep_blocker;
    std::shared_ptr<supervisor::SupervisorClock> supervisor_clock;  // null: the system clocks
    std::chrono::milliseconds routing_period{5000};
    // Bounds on the capture control thread: its readiness at start, its end at stop.
    std::chrono::milliseconds capture_ready_wait{10000};
    std::chrono::milliseconds capture_stop_bound{10000};
    // How long closing a chunk waits for its last frames: only a track that delivers nothing waits it out.
    std::chrono::milliseconds chunk_end_wait{500};
    // When set, the chunks' offline passes run as they close (see chunk_worker.hpp), the archive's
    // segments at this bitrate, so that finalize after stop is left with little to do.
    std::optional<std::uint32_t> archive_ahead_kbps;
    // And, when set with it, the transcription of each closed chunk, last in each pass.
    TranscribeAhead transcribe_ahead;
    // And, with it, the denoising of each closed chunk (whether the pass after stop will denoise).
    bool denoise_ahead = false;
};

// The chunk being written: its index and when it was opened. Close stamps the manifest entry of this
// index, re-adding it when an earlier manifest update failed, so the chunk's audio is always listed.
struct OpenChunk {
    std::uint32_t index = 0;
    std::int64_t started_at = 0;  // Unix seconds
    bool mic_voice_processed = false;
    bool operator==(const OpenChunk&) const = default;
};

class Recorder {
public:
    // A recorder around an existing folder, with no running parts: the chunk operations only. `control` may
    // be null (the control thread is gone); `clock` defaults to the system clock.
    Recorder(SessionFolder folder, std::shared_ptr<CaptureControl> control, Clock clock = {});
    ~Recorder();  // a recorder dropped without stop is torn down (no manifest change)
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Creates the session and starts every part of the live recording; chunk 0001 is open on success.
    // Blocks until the capture control thread reports ready, at most `capture_ready_wait`.
    static std::expected<std::unique_ptr<Recorder>, RecordingError> start(RecorderConfig config);
    std::expected<void, RecordingError> pause();
    std::expected<void, RecordingError> resume();
    // Ends the recording: closes the chunk, stops capture (bounded), the supervisor and the live pipeline,
    // settles manifest.json and removes the heartbeat. Answers the session folder. On a full disk it ends
    // the same way with what was written: a chunk folder it could not list and that holds no audio is
    // removed, and the stamps it could not write are left to finalize.
    static std::expected<std::filesystem::path, RecordingError> stop(std::unique_ptr<Recorder> recorder);
    // Ends the live engine's decode in flight, and refuses later ones, ahead of a stop: for a program
    // that is ending, which waits for no decode.
    void stop_live_decodes();

    std::expected<void, RecordingError> switch_mic(const audio_engine::SourceInfo& source, std::optional<float> seed,
                                                   std::optional<std::int16_t> silence_floor);
    bool set_mic_muted(bool muted);
    std::vector<RecorderNotice> drain_notices();
    // The live updates of a realtime recording (transcript lines, engine switches), for the caller to read;
    // an empty receiver the second time or when live transcription is off.
    live_pipeline::LiveUpdateReceiver take_live_updates();

    const SessionFolder& folder() const { return folder_; }
    RecorderState state() const { return state_; }
    // Whether the current mic runs with the system's voice processing; false without a capture control.
    bool mic_voice_processed() const { return control_ && control_->mic_voice_processed(); }
    // Whether the capture's writes met a full disk since the recording started.
    bool writes_met_full_disk() const { return control_ && control_->writes_met_full_disk(); }
    const std::optional<OpenChunk>& open_chunk_mark() const { return open_; }
    // Pause and stop clear the mark first and then close the chunk they took.
    std::optional<OpenChunk> take_open_chunk();
    // For a recorder rebuilt around a chunk the capture is already writing.
    void adopt_open_chunk(const OpenChunk& chunk);
    std::shared_ptr<CaptureControl> take_control();

    // Creates the next chunk folder, sends RotateChunk for it, marks it open and lists it in the
    // manifest. When the send fails nothing is marked open (the folder stays, and is chosen again).
    std::expected<void, RecordingError> open_chunk();
    // Stamps the chunk's end, duration and counters; the caller clears the open mark.
    std::expected<void, RecordingError> close_chunk(const OpenChunk& chunk);
    // Closes the open chunk and opens the next once it has run interval_secs; true when it rotated.
    // Only while Recording with a chunk open. The next chunk is handed to the capture before the old one
    // is closed, so the old one's counts include its last frames.
    std::expected<bool, RecordingError> rotate_chunk(std::uint64_t interval_secs);

private:
    struct Running;  // the threads, channels and cells of a started recording

    void teardown();
    // Hands the chunks closed so far to the archive's worker, when the recording runs one.
    void after_chunk_closed();
    // Clears the open mark and closes the chunk it held, if any.
    std::expected<void, RecordingError> close_open_chunk();
    // The two halves of open_chunk: the folder and the RotateChunk command, then the mark and the listing.
    std::expected<OpenChunk, RecordingError> begin_chunk();
    std::expected<void, RecordingError> list_chunk(const OpenChunk& chunk);
    // After capture has stopped: the last chunk opened, when the manifest never listed it (its listing
    // failed, as on a full disk) and its files hold no audio, is removed with its folder.
    void drop_unlisted_empty_chunk();
    std::filesystem::path heartbeat_path() const { return folder_.dir / "heartbeat"; }

    // The session folder is a boundary while the recorder lives: its chunk folders, the audio the
    // capture writes into them and every record beside them stay inside it (syncsafe/boundary.hpp).
    syncsafe::Boundary boundary_;
    SessionFolder folder_;
    RecorderState state_ = RecorderState::Recording;
    std::optional<OpenChunk> open_;
    std::uint32_t last_opened_index_ = 0;
    std::shared_ptr<CaptureControl> control_;
    Clock clock_;
    std::unique_ptr<Running> running_;
};

}  // namespace recording::recorder
