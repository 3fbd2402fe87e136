#include "recording/mic/mic_mute.hpp"

#include "audio_engine/endpoint_volume.hpp"

namespace recording {

bool MicMute::set_muted(std::uint32_t numeric_id, bool muted) {
    if (!backend_) return false;
    if (muted) {
        // A second mute reads 0 and must not forget the level the first one saw.
        const auto now = audio_engine::get_mic_volume(*backend_, numeric_id);
        if (now && *now > 0.0f) before_mute_ = Level{numeric_id, *now};
        return audio_engine::set_mic_volume(*backend_, numeric_id, 0.0f);
    }
    float level = 1.0f;
    if (before_mute_ && before_mute_->numeric_id == numeric_id) level = before_mute_->volume;
    const bool ok = audio_engine::set_mic_volume(*backend_, numeric_id, level);
    if (ok) before_mute_.reset();
    return ok;
}

}  // namespace recording
