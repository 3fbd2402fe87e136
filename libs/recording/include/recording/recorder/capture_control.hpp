#pragma once
// What the chunk operations need of the capture control thread: its RotateChunk command, the shared
// "mic is OS voice-processed" flag and the per-chunk counters of both tracks. ControlHandle implements it
// over the running capture engine; the chunk tests and tamsu-dev's session verbs use ScriptedCaptureControl.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "audio_engine/engine_error.hpp"
#include "audio_engine/frame_delivery.hpp"

namespace recording::recorder {

// One reading of a track's ChunkCounters.
using ChunkCounterSnapshot = audio_engine::ChunkCounterValues;

class CaptureControl {
public:
    virtual ~CaptureControl() = default;
    // Queues RotateChunk {index, mic_path, system_path}: both tracks move to the new files and their
    // counters are zeroed. Never blocks; fails only when the control thread has gone.
    virtual audio_engine::EngineResult<void> send_rotate_chunk(std::uint32_t index, const std::filesystem::path& mic_path,
                                                               const std::filesystem::path& system_path) = 0;
    virtual bool mic_voice_processed() const = 0;
    // What each track counted for `chunk`: its final values once capture has moved past it (waiting a
    // bounded time for the frames captured before its end), else the values so far.
    virtual ChunkCounterSnapshot mic_counters(std::uint32_t chunk) const = 0;
    virtual ChunkCounterSnapshot system_counters(std::uint32_t chunk) const = 0;
    // Whether a write into either track's files met a full disk.
    virtual bool writes_met_full_disk() const { return false; }
};

struct RotateChunkCommand {
    std::uint32_t index = 0;
    std::filesystem::path mic_path;
    std::filesystem::path system_path;
    bool operator==(const RotateChunkCommand&) const = default;
};

// A control thread that records what it is sent and answers what it is told; no audio is captured.
class ScriptedCaptureControl final : public CaptureControl {
public:
    audio_engine::EngineResult<void> send_rotate_chunk(std::uint32_t index, const std::filesystem::path& mic_path,
                                                       const std::filesystem::path& system_path) override {
        if (send_error) return std::unexpected(*send_error);
        sent.push_back({index, mic_path, system_path});
        return {};
    }
    bool mic_voice_processed() const override { return voice_processed; }
    ChunkCounterSnapshot mic_counters(std::uint32_t) const override { return mic; }
    ChunkCounterSnapshot system_counters(std::uint32_t) const override { return system; }

    std::vector<RotateChunkCommand> sent;
    std::optional<audio_engine::AudioEngineError> send_error;  // every send fails with it while set
    bool voice_processed = false;
    ChunkCounterSnapshot mic;
    ChunkCounterSnapshot system;
};

}  // namespace recording::recorder
