/*
 * Pairs each live result with its track and one payload alternative, to travel over an
 * asynchronous channel or be rendered as JSON. The payload structs are aliased inside the wrapper,
 * so callers can write LiveUpdateKind::Final.
 */
#pragma once
// Messages from the live path to the application: transcript lines, engine switches and mic state.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "audio_engine/device_event.hpp"
#include "live_asr/channel.hpp"

namespace recording::live_pipeline {

inline constexpr std::size_t kLiveUpdateCapacity = 256;

namespace update {
struct Interim {
    // Unsigned 32-bit milliseconds reach 4,294,967,295, about 49.7 days, before wrapping.
    std::uint32_t start_ms = 0;
    std::uint32_t end_ms = 0;
    std::string text;
    std::optional<float> confidence;
};
struct Final {
    std::uint32_t start_ms = 0;
    std::uint32_t end_ms = 0;
    std::string text;
    // Empty means no score, which is distinct from a score of 0; the JSON then carries null.
    std::optional<float> confidence;
};
struct PossibleMissedSpeech {
    std::uint32_t start_ms = 0;
    std::uint32_t end_ms = 0;
};
struct Error {
    std::string message;
};
struct EngineSwitched {
    std::string model;  // the new live mode label; "off" once the track is record-only
};
struct MicSilent {
    std::uint64_t elapsed_ms = 0;
};
struct MicLevel {
    float peak = 0;
};
}  // namespace update

struct LiveUpdateKind {
    using Interim = update::Interim;
    using Final = update::Final;
    using PossibleMissedSpeech = update::PossibleMissedSpeech;
    using Error = update::Error;
    using EngineSwitched = update::EngineSwitched;
    using MicSilent = update::MicSilent;
    using MicLevel = update::MicLevel;
    // A default-constructed value holds Interim, the first alternative; reordering the list
    // changes that default and every index().
    std::variant<Interim, Final, PossibleMissedSpeech, Error, EngineSwitched, MicSilent, MicLevel> value;
};

struct LiveUpdate {
    // Defaults to the mic, so an update about the system track must set this explicitly.
    audio_engine::CaptureTrack track = audio_engine::CaptureTrack::Mic;
    LiveUpdateKind kind;
};

using LiveUpdateSender = live_asr::AsyncSender<LiveUpdate>;
using LiveUpdateReceiver = live_asr::AsyncReceiver<LiveUpdate>;

// {"track":"mic","kind":{"type":"final","start_ms":..,"end_ms":..,"text":..,"confidence":null}}
std::string to_json(const LiveUpdate& update);

}  // namespace recording::live_pipeline
