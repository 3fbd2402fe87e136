/*
 * Measures how loud speech is on a microphone and keeps the result per device in the profile. A
 * calibration waits its turn, records a clip through the capture it is handed, reads and deletes
 * the clip, measures it and appends a sample to the store; a failure on the way returns before the
 * store is touched. The capture is a callable, so the same flow works with any recorder, and
 * sound_server_clip_capture builds the one that uses the audio backend. An override can be set by
 * hand, and the list shows both it and the level in effect.
 */
#include "app_core/commands/speech_levels/speech_levels.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <mutex>

#include "app_core/machine.hpp"
#include "audio_engine/capture_stream.hpp"
#include "jsonrec/jsonrec.hpp"
#include "logging/log.hpp"
#include "syncsafe/syncsafe.hpp"
#include "transcript/energy_gate.hpp"
#include "wav/wav_io.hpp"

namespace app_core::commands::speech_levels {
namespace {

namespace store = recording::speech_levels;

constexpr std::string_view kLogTarget = "tamsu_app";
// Limits for a level set by hand. In dBFS 0 is full scale, so valid levels are zero or negative.
constexpr float kOverrideMinDbfs = -60.0f;
constexpr float kOverrideMaxDbfs = 0.0f;

AppError save_failed(const syncsafe::Error& e) {
    return AppError::config(fmt::format("save speech levels: {}", e.message()));
}

// Runs the capture, turning anything it throws into the task failure the command reports.
std::expected<bool, AppError> run_capture(const ClipCapture& capture, std::uint32_t source_id, std::chrono::seconds length,
                                          const fs::path& clip) {
    // Nothing thrown may escape here, or record_and_measure would be left before it removes the
    // clip.
    try {
        return capture(source_id, length, clip);
    } catch (const std::exception& e) {
        return std::unexpected(AppError::config(fmt::format("calibration task failed: {}", e.what())));
    } catch (...) {
        // Reached for thrown values that do not derive from std::exception and so carry no message
        // to pass on.
        return std::unexpected(AppError::config("calibration task failed: unknown failure"));
    }
}

struct Measured {
    float speech_dbfs = 0.0f;
    bool voice_processed = false;
};

// Records the clip and measures its speech level; the clip is removed once the capture has run,
// whatever the outcome.
std::expected<Measured, AppError> record_and_measure(const ClipCapture& capture, std::uint32_t source_id,
                                                     std::chrono::seconds length, const fs::path& clip) {
    auto captured = run_capture(capture, source_id, length, clip);
    // Stays empty when the capture failed, since there is then no clip worth reading. The clip is
    // read before the removal below, and the errors are looked at only after it, so each outcome
    // leaves by way of the removal.
    std::optional<std::expected<wav::DecodedWavI16, wav::WavError>> wav;
    if (captured) wav = wav::read_wav_i16(clip);
    (void)syncsafe::remove_file(clip);
    if (!captured) return std::unexpected(captured.error());
    // The outer optional is known to be filled here, because a failed capture returned just above;
    // this tests the read itself.
    if (!*wav) return std::unexpected(AppError::config(fmt::format("read calibration clip: {}", wav->error().message())));
    // No level means the clip was read but held too little speech to measure, which gets its own
    // message.
    auto level = transcript::energy_gate::measure_speech_level((*wav)->samples, (*wav)->sample_rate);
    if (!level) return std::unexpected(AppError::config(std::string(NOT_ENOUGH_SPEECH)));
    return Measured{*level, *captured};
}

}  // namespace

ClipCapture sound_server_clip_capture(std::shared_ptr<audio_engine::CaptureBackend> backend, SourceRecorder record) {
    // The closure owns both the backend and the recorder, so it can outlive the call that built
    // it.
    return [backend = std::move(backend), record = std::move(record)](
               std::uint32_t source_id, std::chrono::seconds length, const fs::path& path) -> std::expected<bool, AppError> {
        // Sources are listed anew for each capture, so the id is matched against what is present
        // now and an unplugged microphone is reported as not found.
        auto sources = backend->list_sources();
        if (!sources) return std::unexpected(AppError::recording(fmt::format("list sources: {}", sources.error())));
        auto source = std::find_if(sources->begin(), sources->end(),
                                   [&](const audio_engine::SourceInfo& s) { return s.id == source_id; });
        if (source == sources->end())
            return std::unexpected(AppError::recording(fmt::format("mic source {} not found", source_id)));
        auto flag = record(*source, length, path);
        if (!flag) return std::unexpected(AppError::recording(fmt::format("calibration capture: {}", flag.error())));
        // This flag ends up as voice_processed in the stored sample.
        return *flag;
    };
}

ClipCapture sound_server_clip_capture(std::shared_ptr<audio_engine::CaptureBackend> backend) {
    // Copies the backend pointer, which has to happen before the move in the return below. The
    // recorder takes milliseconds, and whole seconds convert without loss: 5 s arrives as 5000 ms.
    auto record = [backend](const audio_engine::SourceInfo& source, std::chrono::milliseconds length,
                            const fs::path& path) { return audio_engine::capture_clip(backend, source, length, path); };
    return sound_server_clip_capture(std::move(backend), std::move(record));
}

std::expected<void, AppError> calibrate_speech_level(const AppState& app, std::uint32_t source_id,
                                                     const std::string& device, const ClipCapture& capture,
                                                     const CalibrationOptions& options) {
    // One clip file serves every calibration, so a second one waits for the first instead of
    // recording into the same file.
    static std::timed_mutex running;
    // Deferred so that the wait can be limited: try_lock_for gives up after wait_for_running and
    // the caller is told a calibration is busy. The lock is then held until the sample is saved.
    std::unique_lock lock(running, std::defer_lock);
    if (!lock.try_lock_for(options.wait_for_running))
        return std::unexpected(AppError::config(std::string(CALIBRATION_BUSY)));

    auto measured = record_and_measure(capture, source_id, options.length, app.profile_dir() / CALIBRATION_CLIP);
    if (!measured) return std::unexpected(measured.error());

    store::LevelSample sample;
    sample.at_unix = static_cast<std::int64_t>(machine::unix_now());
    sample.source = store::LevelSource::Calibration;
    sample.speech_dbfs = measured->speech_dbfs;
    sample.voice_processed = measured->voice_processed;
    // The sample is appended inside the update callback, to the levels the store hands over,
    // rather than to a copy loaded earlier.
    auto saved = store::update(app.profile_dir(),
                               [&](store::SpeechLevels& levels) { store::append_sample(levels, device, sample); });
    if (!saved) return std::unexpected(save_failed(saved.error()));
    logging::info(kLogTarget, "speech-level calibration: {:.1f} dBFS for '{}'", measured->speech_dbfs, device);
    return {};
}

std::expected<void, AppError> speech_level_set_override(const AppState& app, const std::string& device,
                                                        std::optional<double> dbfs) {
    std::optional<float> level;
    // Out-of-range values are pulled to the nearest limit instead of refused: 12 becomes 0, -75
    // becomes -60 and -20 stays. Without a value, an empty level is passed to the store.
    if (dbfs) level = std::clamp(static_cast<float>(*dbfs), kOverrideMinDbfs, kOverrideMaxDbfs);
    auto saved = store::update(app.profile_dir(),
                               [&](store::SpeechLevels& levels) { store::set_override(levels, device, level); });
    if (!saved) return std::unexpected(save_failed(saved.error()));
    return {};
}

std::vector<SpeechLevelEntry> speech_levels_list(const AppState& app) {
    // One load serves the whole list, so all entries describe the same state of the store.
    const store::SpeechLevels levels = store::load(app.profile_dir());
    std::vector<SpeechLevelEntry> entries;
    entries.reserve(levels.devices.size());
    for (const auto& [device, entry] : levels.devices) {
        // The lookup with true is preferred; the one with false is tried only when the first has
        // no level. If both are empty, the level and source keep their defaults and the device is
        // still listed.
        auto level = store::effective_level(levels, device, true);
        if (!level) level = store::effective_level(levels, device, false);
        SpeechLevelEntry out;
        out.device = device;
        if (level) {
            out.effective_dbfs = level->dbfs;
            out.source = level->source;
        }
        // Counts the recorded history, whatever the effective level was taken from.
        out.samples = entry.history.size();
        out.override_dbfs = entry.override_dbfs;
        entries.push_back(std::move(out));
    }
    return entries;
}

std::string to_json(const std::vector<SpeechLevelEntry>& entries) {
    // If the entries cannot be written, the caller still gets valid JSON, an empty array.
    return jsonrec::write_compact(entries).value_or(std::string("[]"));
}

}  // namespace app_core::commands::speech_levels
