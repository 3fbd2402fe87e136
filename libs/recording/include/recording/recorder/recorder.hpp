#pragma once
// The running recording of one session. This holds what the chunk cycle needs: the session folder,
// the state, the open chunk and the capture control. Callers hold it exclusively (the application keeps
// it behind the lock of its active-recording handle), so it takes no lock of its own.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "recording/errors.hpp"
#include "recording/recorder/capture_control.hpp"
#include "recording/recorder/clock.hpp"
#include "recording/recorder/session_folder.hpp"

namespace recording::recorder {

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
    // `control` may be null (the control thread is gone); `clock` defaults to the system clock.
    Recorder(SessionFolder folder, std::shared_ptr<CaptureControl> control, Clock clock = {});

    const SessionFolder& folder() const { return folder_; }
    RecorderState state() const { return state_; }
    void set_state(RecorderState state) { state_ = state; }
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
    // Only while Recording with a chunk open.
    std::expected<bool, RecordingError> rotate_chunk(std::uint64_t interval_secs);

private:
    SessionFolder folder_;
    RecorderState state_ = RecorderState::Recording;
    std::optional<OpenChunk> open_;
    std::uint32_t last_opened_index_ = 0;
    std::shared_ptr<CaptureControl> control_;
    Clock clock_;
};

}  // namespace recording::recorder
