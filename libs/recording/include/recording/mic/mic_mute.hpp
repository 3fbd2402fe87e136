#pragma once
// Mutes the microphone through its endpoint volume. Unmuting puts back the level from before the mute, so a
// user who had the mic at 60 % does not come back at full scale; with no level known it restores 1.0.
#include <cstdint>
#include <memory>
#include <optional>

#include "audio_engine/capture_backend.hpp"

namespace recording {

class MicMute {
public:
    explicit MicMute(std::shared_ptr<audio_engine::CaptureBackend> backend) : backend_(std::move(backend)) {}

    // Sets the endpoint volume of the mic with this numeric id; true when the volume was set.
    bool set_muted(std::uint32_t numeric_id, bool muted);

private:
    struct Level {
        std::uint32_t numeric_id;
        float volume;
    };
    std::shared_ptr<audio_engine::CaptureBackend> backend_;
    std::optional<Level> before_mute_;
};

}  // namespace recording
