/*
 * Checks the text and kind that each error factory produces, and that an error built from a system
 * error code keeps that code. Other tests compare whole display strings, so a changed prefix here
 * breaks them as well.
 */
#include "audio_engine/engine_error.hpp"

#include <gtest/gtest.h>

namespace audio_engine {
namespace {

// One row of the table: an error as its factory made it, the kind it must report and its full
// text.
struct DisplayCase {
    AudioEngineError error;
    AudioEngineError::Kind kind;
    const char* display;
};

TEST(AudioEngineError, EachKindDisplaysItsPrefixThenThePayload) {
    using K = AudioEngineError::Kind;
    const DisplayCase cases[] = {
        {AudioEngineError::io("disk full"), K::Io, "audio I/O: disk full"},
        {AudioEngineError::wav("short write"), K::Wav, "WAV: short write"},
        {AudioEngineError::invalid_frame("expected 320 samples, got 3"), K::InvalidFrame,
         "invalid frame: expected 320 samples, got 3"},
        {AudioEngineError::pipewire("control channel closed"), K::PipeWire, "PipeWire: control channel closed"},
        {AudioEngineError::wasapi("GetBuffer: gone"), K::Wasapi, "WASAPI: GetBuffer: gone"},
        {AudioEngineError::macos("no device"), K::MacOs, "macOS audio: no device"},
        {AudioEngineError::subprocess("exit 3"), K::Subprocess, "subprocess: exit 3"},
        {AudioEngineError::source_not_found("mic id=7"), K::SourceNotFound, "source not found: mic id=7"},
        {AudioEngineError::not_implemented("capture"), K::NotImplemented,
         "audio backend not yet implemented on this platform: capture"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind) << c.display;
        EXPECT_EQ(c.error.display(), c.display);
        // Formatting through fmt must give the same text as display, so log lines and returned
        // messages agree.
        EXPECT_EQ(fmt::format("{}", c.error), c.display);
    }
}

TEST(AudioEngineError, IoFromASystemErrorKeepsTheCodeAndItsMessage) {
    auto e = AudioEngineError::io(std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    // The message is taken from the standard library at run time, since its wording differs
    // between platforms.
    EXPECT_EQ(e.display(), "audio I/O: " + std::make_error_code(std::errc::no_such_file_or_directory).message());
}

}  // namespace
}  // namespace audio_engine
