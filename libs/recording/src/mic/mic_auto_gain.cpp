/*
 * Keeps the microphone's input volume below clipping while recording and gives the user's level
 * back afterwards. run_mic_auto_gain drives one MicAutoGain from a single loop: pending switches
 * first, then a frame, which is metered, watched by the clip guard and passed on to the echo
 * canceller if one is attached. The baseline in state_ is taken at the first frame that needs it
 * and dropped by restore(), so each mic, and each spell without voice processing, starts afresh.
 * Volume writes that succeed are also entered in a journal.
 */
#include "recording/mic/mic_auto_gain.hpp"

#include <algorithm>

#include "audio_engine/endpoint_volume.hpp"
#include "logging/log.hpp"

namespace recording::live_pipeline {
namespace {

constexpr std::string_view kTarget = "recording::live_pipeline";

}  // namespace

MicVolumeControl volume_control(std::shared_ptr<audio_engine::CaptureBackend> backend) {
    // Without a backend the read gives nothing, so start_state marks the mic unreadable and
    // on_frame only meters it.
    if (!backend) return {[](std::uint32_t) { return std::optional<float>(); }, [](std::uint32_t, float) { return false; }};
    return {[backend](std::uint32_t id) { return audio_engine::get_mic_volume(*backend, id); },
            [backend](std::uint32_t id, float level) { return audio_engine::set_mic_volume(*backend, id, level); }};
}

// Finds the number a device has now, since its key stays while its number may change. An unknown
// key, or an entry without a number, gives the fallback.
std::uint32_t source_number_for(const KnownDevices& map, const std::string& key, std::uint32_t fallback) {
    std::shared_lock lock(map.mutex);
    const auto it = map.map.find(audio_engine::DeviceKey(key));
    return it != map.map.end() && it->second.numeric_id ? *it->second.numeric_id : fallback;
}

MicAutoGain::MicAutoGain(MicAutoGainInputs in) : in_(std::move(in)), key_(in_.mic_key), number_(in_.mic_source_id) {
    // The defaults must be in place before in_.now() is called below.
    if (!in_.now) in_.now = [] { return std::chrono::steady_clock::now(); };
    if (!in_.known_devices) in_.known_devices = std::make_shared<KnownDevices>();
    if (!in_.volume_writes) in_.volume_writes = std::make_shared<VolumeWriteJournal>();
    task_start_ = in_.now();
    last_level_ = task_start_;
}

std::uint64_t MicAutoGain::session_ms() const { return elapsed_ms(in_.started, in_.now()); }

void MicAutoGain::own_write(std::uint32_t number, float volume) {
    in_.volume_writes->record(VolumeWrite{number, volume, session_ms()});
}

// Gives the initial volume back only if it was read and a write of ours has changed it. The state
// is dropped in either case, so a second call does nothing and the next frame takes a new
// baseline. True means the volume was written.
bool MicAutoGain::restore() {
    const bool owed = state_ && state_->read_ok && state_->dirty;
    const float initial = state_ ? state_->initial : 0.0f;
    state_.reset();
    if (!owed) return false;
    const std::uint32_t number = source_number_for(*in_.known_devices, key_, number_);
    if (!in_.volume.set(number, initial)) return false;
    own_write(number, initial);
    return true;
}

void MicAutoGain::start_state() {
    const auto read = in_.volume.get(number_);
    // initial keeps the reading from before the cap, so restore() returns to the user's level and
    // not to kStartCap.
    GainState s{audio_engine::ClipGainGuard(1.0f), read.has_value(), read.value_or(1.0f), false};
    float v = s.initial;
    // A volume that could not be read could never be given back: such a mic is only metered.
    if (s.read_ok && v > kStartCap && in_.volume.set(number_, kStartCap)) {
        logging::info(kTarget, "mic auto-gain: input gain {:.2f} at start exceeds {:.2f} \xe2\x80\x94 capped to avoid opening clip",
                      v, kStartCap);
        v = kStartCap;
        own_write(number_, kStartCap);
        s.dirty = true;
    }
    // The guard starts from the level now in force, with that level as its second argument too,
    // limited to 0 to 1.
    const float level = std::clamp(v, 0.0f, 1.0f);
    s.guard = audio_engine::ClipGainGuard(level, level);
    last_set_ = level;
    state_.emplace(std::move(s));
}

// Returns a peak level at most once per kLevelEvery, the first one a full interval after the
// start. Metering comes before the early returns, so it goes on when the gain is left alone.
std::optional<float> MicAutoGain::on_frame(const audio_engine::TapFrame& frame) {
    const auto now = in_.now();
    if (in_.stamps) in_.stamps->stamp(frame.samples, elapsed_ms(in_.started, now));
    std::optional<float> level;
    if (now - last_level_ >= kLevelEvery) {
        last_level_ = now;
        level = static_cast<float>(frame_peak(frame.samples)) / 32768.0f;
    }
    const std::uint64_t t = elapsed_ms(task_start_, now);
    if (in_.mic_voice_processed && in_.mic_voice_processed->load()) {
        // Copied first because restore() clears state_.
        const float initial = state_ ? state_->initial : 0.0f;
        if (restore())
            logging::info(kTarget, "mic auto-gain: OS voice processing owns the level \xe2\x80\x94 restored input gain to {:.2f}",
                          initial);
        return level;
    }
    if (!state_) start_state();
    if (!state_->read_ok) return level;
    if (state_->guard.observe(frame.samples, t)) {
        const float previous = last_set_;
        const float gain = state_->guard.gain();
        // Looked up again before each write, as the device may have been renumbered since the last
        // one.
        number_ = source_number_for(*in_.known_devices, key_, number_);
        if (in_.volume.set(number_, gain)) {
            own_write(number_, gain);
            state_->dirty = true;
            if (gain > previous) {
                logging::info(kTarget, "mic clean \xe2\x80\x94 raised input gain to {:.2f}", gain);
            } else {
                logging::info(kTarget, "mic clipping \xe2\x80\x94 lowered input gain to {:.2f}", gain);
            }
        }
        last_set_ = gain;
    }
    return level;
}

void MicAutoGain::on_switch(const MicAnnouncement& next) {
    // At least 1, so the stamp is nonzero even in the first millisecond of the session.
    if (in_.stamps) in_.stamps->last_frame_ms.store(std::max<std::uint64_t>(session_ms(), 1));
    // Must run before key_ and number_ change, because it writes to the mic they name.
    restore();
    key_ = next.id;
    number_ = source_number_for(*in_.known_devices, next.id, next.numeric_id);
    logging::info(kTarget, "mic auto-gain: re-baselined to switched mic {}", number_);
}

void MicAutoGain::on_close() {
    const float initial = state_ ? state_->initial : 0.0f;
    if (restore()) logging::info(kTarget, "mic auto-gain: restored input gain to {:.2f} on stop", initial);
}

void run_mic_auto_gain(MicAutoGainInputs in, audio_engine::TapReceiver tap, MicAnnouncementReceiver switches,
                       MicAutoGainOutputs out, std::shared_ptr<const std::atomic<bool>> stopping) {
    MicAutoGain gain(std::move(in));
    // A switch is looked at between frames, so it waits at most one short poll when the tap is idle.
    while (!stopping->load()) {
        while (auto next = switches ? switches.try_recv() : std::nullopt) gain.on_switch(*next);
        auto frame = tap.recv_for(std::chrono::milliseconds(20));
        if (!frame) {
            if (tap.is_closed()) break;
            continue;
        }
        // on_frame needs the samples, so it comes before the frame is moved to the echo canceller.
        if (const auto level = gain.on_frame(*frame))
            out.updates.try_send(LiveUpdate{audio_engine::CaptureTrack::Mic, {update::MicLevel{*level}}});
        if (out.to_aec) out.to_aec.send(AecInput{AecInput::Kind::Mic, std::move(*frame)});
    }
    // Reached both on a stop request and on a closed tap, so a changed volume is given back either
    // way.
    gain.on_close();
    if (out.to_aec) out.to_aec.send(AecInput{AecInput::Kind::MicClosed, {}});
}

}  // namespace recording::live_pipeline
