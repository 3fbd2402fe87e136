/*
 * Brings the live side of a recording over to another microphone once the capture engine has been
 * told. One entry point serves a requested switch and updates active_mic itself; the other builds
 * a callback that looks up speech levels for the new device and reports success as a bool. Both
 * send the command first and share bring_live_to, so a refused command leaves the shared cells as
 * they were.
 */
#include "recording/mic/mic_switch.hpp"

#include <cmath>

namespace recording {
namespace {

std::uint64_t ms_since(std::chrono::steady_clock::time_point started) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    return ms.count() > 1 ? static_cast<std::uint64_t>(ms.count()) : 1;  // 0 means "never"
}

// What both switches do once the capture engine has the command.
void bring_live_to(MicSwitchCells& cells, const audio_engine::SourceInfo& source, std::optional<float> seed,
                   std::optional<std::int16_t> floor, bool mark_switch) {
    cells.announcements.send(MicAnnouncement{source.id, source.key.value});
    cells.speech_seed->store(seed.value_or(kDefaultSpeechSeed));
    cells.mic_stamps->loud_threshold.store(floor.value_or(0));
    if (mark_switch) cells.mic_stamps->last_loud_ms.store(ms_since(cells.started));
}

// NaN and infinity are recorded as no seed.
std::optional<float> finite(std::optional<float> v) { return v && std::isfinite(*v) ? v : std::nullopt; }

}  // namespace

std::expected<void, RecordingError> switch_recording_mic(MicSwitchCells& cells, const audio_engine::SourceInfo& source,
                                                         std::optional<float> seed,
                                                         std::optional<std::int16_t> silence_floor,
                                                         const SendSwitchMic& send, bool voice_processed) {
    // A switch to the mic already in use succeeds without a command, an announcement or a flight
    // record.
    if (cells.active_mic->snapshot().numeric_id == source.id) return {};
    if (send)
        if (auto sent = send(source); !sent) return std::unexpected(RecordingError::audio_engine(sent.error().display()));
    bring_live_to(cells, source, seed, silence_floor, true);
    {
        std::lock_guard lock(cells.active_mic->mutex);
        auto& mic = cells.active_mic->mic;
        // A device that only got a new number keeps its key, so the earlier replaced_id stays.
        if (mic.id != source.key.value) mic.replaced_id = mic.id;
        mic.numeric_id = source.id;
        mic.id = source.key.value;
    }
    // Without a send function no command went out, so voice_processed counts as false.
    cells.flight_recorder->record_mic_switch(source.id, finite(seed), send && voice_processed);
    return {};
}

std::function<bool(const audio_engine::SourceInfo&)> supervisor_switch_mic(
    MicSwitchCells cells, SendSwitchMic send, std::shared_ptr<std::atomic<bool>> voice_processed,
    SpeechLevelLookup speech_levels) {
    return [cells = std::move(cells), send = std::move(send), voice_processed = std::move(voice_processed),
            speech_levels = std::move(speech_levels)](const audio_engine::SourceInfo& source) mutable {
        // Compared by key, not number: reopening the same device under a new number does not count
        // as a switch and leaves last_loud_ms alone.
        const bool changed = cells.active_mic->snapshot().id != source.key.value;
        if (!send || !send(source)) return false;
        // Read after the command has gone through, then used to choose the levels that match this
        // mode.
        const bool processed = voice_processed && voice_processed->load();
        // With no lookup the hint is empty, so the default seed and a loud threshold of 0 apply.
        const SpeechLevelHint hint = speech_levels ? speech_levels(source.description, processed) : SpeechLevelHint{};
        bring_live_to(cells, source, hint.seed, hint.silence_floor, changed);
        cells.flight_recorder->record_mic_switch(source.id, finite(hint.seed), processed);
        return true;
    };
}

}  // namespace recording
