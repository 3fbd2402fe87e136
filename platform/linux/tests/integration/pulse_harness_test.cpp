/*
 * Checks the sound server harness itself: destroying it must leave no process behind, and a
 * restart must bring up a new daemon without the sinks loaded before.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>

#include "testing/pulse_harness.hpp"

namespace {

// Signal 0 delivers nothing and only checks the pid. Errors other than ESRCH, such as EPERM, still
// mean that the process exists.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

TEST(PulseHarness, LeavesNoDaemonOrFeederBehind) {
    pid_t daemon = -1;
    pid_t feeder = -1;
    {
        auto h = testing_support::PulseHarness::start();
        ASSERT_TRUE(h) << h.error();
        daemon = (*h)->pid();
        auto wav = (*h)->make_speech_wav("hello.wav", "hello");
        ASSERT_TRUE(wav) << wav.error();
        auto mic = (*h)->load_virtual_mic("vmic", "Virtual Mic", *wav);
        ASSERT_TRUE(mic) << mic.error();
        feeder = mic->feeder;
        EXPECT_TRUE(process_exists(daemon));
    }
    // A zombie still answers signal 0, so both processes must be reaped as well as stopped by the
    // time the harness is destroyed.
    EXPECT_FALSE(process_exists(daemon));
    EXPECT_FALSE(process_exists(feeder));
}

TEST(PulseHarness, RestartServesTheSameAddressWithNothingLoaded) {
    auto h = testing_support::PulseHarness::start();
    ASSERT_TRUE(h) << h.error();
    auto& harness = **h;
    ASSERT_TRUE(harness.load_null_sink("desk", "Desk"));
    auto before = harness.pid();
    ASSERT_TRUE(harness.restart());
    EXPECT_NE(harness.pid(), before);
    auto sinks = harness.pactl({"list", "short", "sinks"});
    ASSERT_TRUE(sinks) << sinks.error();
    EXPECT_EQ(sinks->find("desk"), std::string::npos);
}

}  // namespace
