#pragma once
// Cells the recorder shares with the live pipeline about the microphone: the announcement channel on which
// a newly chosen mic reaches the pipeline's auto-gain, and the speech-envelope seed.
#include <atomic>
#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "audio_engine/channel.hpp"

namespace recording {

struct MicAnnouncement {
    std::uint32_t numeric_id = 0;
    std::string id;
    friend bool operator==(const MicAnnouncement&, const MicAnnouncement&) = default;
};
using MicAnnouncementSender = audio_engine::Sender<MicAnnouncement>;
using MicAnnouncementReceiver = audio_engine::Receiver<MicAnnouncement>;

inline constexpr float kDefaultSpeechSeed = 0.02f;

// The speech-envelope minimum seed (a linear amplitude) as the bits of an f32 in one atomic word.
class SpeechSeed {
public:
    void store(float seed) { bits_.store(std::bit_cast<std::uint32_t>(seed)); }
    float load() const { return std::bit_cast<float>(bits_.load()); }

private:
    std::atomic<std::uint32_t> bits_{std::bit_cast<std::uint32_t>(kDefaultSpeechSeed)};
};

// What the stored speech levels say about a mic.
struct SpeechLevelHint {
    std::optional<float> seed;
    std::optional<std::int16_t> silence_floor;
};
// Given the mic's description and whether the system voice-processes it.
using SpeechLevelLookup = std::function<SpeechLevelHint(std::string_view description, bool voice_processed)>;

}  // namespace recording
