#pragma once
// State about the microphone that the recorder, its supervisor and the live pipeline share: the mic in use,
// the devices seen during the recording and the program's own recent capture-volume writes.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "audio_engine/sources.hpp"

namespace recording {

struct ActiveMic {
    std::string id;                          // the DeviceKey text of the mic in use
    std::optional<std::string> replaced_id;  // the mic that the last switch to a different mic replaced
    std::uint32_t numeric_id = 0;
};

// One lock around the record; held only to compare, copy or update it, never across a send or a callback.
struct SharedActiveMic {
    mutable std::mutex mutex;
    ActiveMic mic;

    ActiveMic snapshot() const {
        std::lock_guard lock(mutex);
        return mic;
    }
};

struct KnownDevice {
    std::optional<std::uint32_t> numeric_id;  // known from a listing; events carry none
    audio_engine::SourceKind kind = audio_engine::SourceKind::Mic;
};

struct KnownDevices {
    mutable std::shared_mutex mutex;
    std::unordered_map<audio_engine::DeviceKey, KnownDevice> map;
};

struct VolumeWrite {
    std::uint32_t numeric_id = 0;
    float volume = 0.0f;
    std::uint64_t at_ms = 0;  // milliseconds since the recording started
};

// The live mic auto-gain appends each capture-volume change it made and drops entries older than 2 s;
// the supervisor reads it to tell its own writes from the user's.
struct VolumeWriteJournal {
    static constexpr std::uint64_t kKeepMs = 2000;
    mutable std::mutex mutex;
    std::deque<VolumeWrite> entries;

    void record(VolumeWrite write) {
        std::lock_guard lock(mutex);
        entries.push_back(write);
        while (!entries.empty() && write.at_ms > entries.front().at_ms + kKeepMs) entries.pop_front();
    }
};

}  // namespace recording
