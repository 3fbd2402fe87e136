#pragma once
// Notices of audio trouble during a recording: raised by the supervisor and the live pipeline, drained by
// the application shell about once a second and shown as "audio-warning" events.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "audio_engine/channel.hpp"
#include "audio_engine/device_event.hpp"

namespace recording {

namespace notice {
struct CodecDownshifted {
    std::string mac_stem;
    friend bool operator==(const CodecDownshifted&, const CodecDownshifted&) = default;
};
struct MicFailedOver {
    std::string to;   // the new source's description
    std::uint32_t id; // its numeric id
    friend bool operator==(const MicFailedOver&, const MicFailedOver&) = default;
};
// The field-less notices share one shape; the tag keeps them distinct types.
template <int Tag>
struct Plain {
    friend bool operator==(const Plain&, const Plain&) = default;
};
using MicMutedExternally = Plain<2>;
using MicVeryQuiet = Plain<3>;
using MicRetrying = Plain<4>;
using MicDeadAir = Plain<5>;
using MicHeldByCall = Plain<6>;
using MicRecovered = Plain<7>;
using SystemAudioLost = Plain<8>;
using SystemAudioRecovered = Plain<9>;
struct ReconnectFailed {
    audio_engine::CaptureTrack track;
    friend bool operator==(const ReconnectFailed&, const ReconnectFailed&) = default;
};
// The disk filled up and the recording was stopped; what was written is kept.
using DiskFull = Plain<11>;
}  // namespace notice

// The twelve notices in their fixed order.
using RecorderNotice =
    std::variant<notice::CodecDownshifted, notice::MicFailedOver, notice::MicMutedExternally, notice::MicVeryQuiet,
                 notice::MicRetrying, notice::MicDeadAir, notice::MicHeldByCall, notice::MicRecovered,
                 notice::SystemAudioLost, notice::SystemAudioRecovered, notice::ReconnectFailed, notice::DiskFull>;

using NoticeSender = audio_engine::Sender<RecorderNotice>;
using NoticeReceiver = audio_engine::Receiver<RecorderNotice>;

// The "audio-warning" event's kind: "codec-downshifted", "mic-failed-over", ... "reconnect-failed", "disk-full".
std::string_view notice_kind(const RecorderNotice& notice);

// The notice's form in the log: its name, then " { field: value, ... }" for one with fields, texts quoted
// ("MicFailedOver { to: \"Headset\", id: 7 }", "ReconnectFailed { track: Mic }").
std::string debug_string(const RecorderNotice& notice);

// What the shell's notice drain logs for each notice it forwards to the interface: Info, target
// "tamsu_app", "audio notice -> frontend: " and the debug form.
void log_forwarded_notice(const RecorderNotice& notice);

}  // namespace recording
