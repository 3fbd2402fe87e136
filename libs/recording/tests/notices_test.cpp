/*
 * Checks how recorder notices are turned into text: a table pairs notices with their expected kind
 * and debug string, and a second test captures the log line written when a notice is forwarded.
 */
#include "recording/supervision/notices.hpp"

#include <gtest/gtest.h>

#include "testing/log_lines.hpp"

namespace {

using namespace recording;

TEST(Notices, EachNoticeHasItsKindAndItsDebugForm) {
    const std::tuple<RecorderNotice, std::string_view, std::string_view> cases[] = {
        {notice::CodecDownshifted{"AA_BB"}, "codec-downshifted", R"(CodecDownshifted { mac_stem: "AA_BB" })"},
        {notice::MicFailedOver{"Head \"set\"\\2\n", 7}, "mic-failed-over", R"(MicFailedOver { to: "Head \"set\"\\2\n", id: 7 })"},
        {notice::MicMutedExternally{}, "mic-muted-externally", "MicMutedExternally"},
        {notice::MicVeryQuiet{}, "mic-very-quiet", "MicVeryQuiet"},
        {notice::MicRetrying{}, "mic-retrying", "MicRetrying"},
        {notice::MicDeadAir{}, "mic-dead-air", "MicDeadAir"},
        {notice::MicHeldByCall{}, "mic-held-by-call", "MicHeldByCall"},
        {notice::MicRecovered{}, "mic-recovered", "MicRecovered"},
        {notice::SystemAudioLost{}, "system-audio-lost", "SystemAudioLost"},
        {notice::SystemAudioRecovered{}, "system-audio-recovered", "SystemAudioRecovered"},
        {notice::ReconnectFailed{audio_engine::CaptureTrack::System}, "reconnect-failed", "ReconnectFailed { track: System }"},
    };
    for (const auto& [n, kind, debug] : cases) {
        EXPECT_EQ(notice_kind(n), kind);
        EXPECT_EQ(debug_string(n), debug);
    }
}

TEST(Notices, AForwardedNoticeIsLoggedInItsDebugForm) {
    testing_support::LogLines log(logging::Level::Info);
    log_forwarded_notice(notice::ReconnectFailed{audio_engine::CaptureTrack::Mic});
    // Comparing the whole list also fails the test if forwarding logs a second line at this level.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO tamsu_app audio notice -> frontend: ReconnectFailed { track: Mic }"});
}

}  // namespace
