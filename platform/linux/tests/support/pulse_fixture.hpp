/*
 * Starts a fresh server for each test and builds a back end from its address, so tests share no
 * devices. The load helpers add devices under names the test chooses and report failures
 * themselves.
 */
#pragma once
// Integration fixture: a private sound server and the back end pointed at it.
#include <gtest/gtest.h>

#include "audio_engine/capture_backend.hpp"
#include "platform_linux/pulse_backend.hpp"
#include "testing/pulse_harness.hpp"

namespace platform_linux::testing {

class PulseFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = testing_support::PulseHarness::start();
        // The message after << is evaluated only on failure, so error() is not called on a
        // successful result.
        ASSERT_TRUE(started) << started.error();
        harness = std::move(*started);
        backend = make_pulse_backend(options());
    }

    // Needs a started harness, so call it only after SetUp has set one.
    PulseOptions options() const {
        PulseOptions o;
        o.server = harness->server();
        return o;
    }

    // A microphone playing a short tone.
    testing_support::VirtualMic load_mic(const std::string& name, const std::string& description) {
        auto wav = harness->make_tone_wav(name + ".wav", 440.0, 2.0);
        EXPECT_TRUE(wav) << wav.error();
        auto mic = harness->load_virtual_mic(name, description, wav.value_or(""));
        EXPECT_TRUE(mic) << mic.error();
        return mic.value_or(testing_support::VirtualMic{});
    }

    void load_sink(const std::string& name, const std::string& description, const std::string& props = {}) {
        auto sink = harness->load_null_sink(name, description, props);
        // Failure ends only this helper, not the test that called it.
        ASSERT_TRUE(sink) << sink.error();
    }

    // Declared before the back end, so the fixture lets go of the back end first, while the server
    // still runs.
    std::unique_ptr<testing_support::PulseHarness> harness;
    std::shared_ptr<audio_engine::CaptureBackend> backend;
};

}  // namespace platform_linux::testing
