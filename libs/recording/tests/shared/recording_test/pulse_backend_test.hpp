#pragma once
// A test on a private sound server: the harness's daemon and a capture back end connected to it.
#include <gtest/gtest.h>

#include <memory>

#include "audio_engine/capture_backend.hpp"
#include "platform_linux/pulse_backend.hpp"
#include "testing/pulse_harness.hpp"

namespace recording_test {

class PulseBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = testing_support::PulseHarness::start();
        ASSERT_TRUE(started) << started.error();
        harness = std::move(*started);
        platform_linux::PulseOptions options;
        options.server = harness->server();
        backend = platform_linux::make_pulse_backend(options);
    }

    std::unique_ptr<testing_support::PulseHarness> harness;
    std::shared_ptr<audio_engine::CaptureBackend> backend;
};

}  // namespace recording_test
