#pragma once
// Writes one track of one recording chunk as a 16 kHz mono 16-bit WAV file.
//
// The file stays a complete, valid WAV after every frame (both size fields are patched each time),
// so a chunk left behind by a crash still holds every frame written before it. Each track is kept
// on the wall clock: sample 0 is the moment the writer was created, and capture gaps are filled
// with silence, so the mic and system files of one chunk stay in step.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>

#include "audio_engine/engine_error.hpp"
#include "audio_engine/host_clock.hpp"

namespace audio_engine {

class WavFrameWriter {
public:
    // Creates (or truncates) the file. Only 16000 Hz is accepted; nothing reaches the disk before
    // the first frame. The clock gives the start stamp and times an unstamped first frame; frame
    // stamps passed to write_frame must come from the same clock.
    static std::expected<WavFrameWriter, AudioEngineError> create(const std::filesystem::path& path,
                                                                  std::uint32_t sample_rate,
                                                                  HostClock clock = host_clock_ns);

    // Writes the silence that alignment calls for, then the 320-sample frame, then brings the file's
    // size fields up to date. host_stamp_ns is the host-clock time of the frame's first sample, or 0.
    // After an I/O error the writer stays open and the next frame is tried normally.
    std::expected<void, AudioEngineError> write_frame(std::span<const std::int16_t> frame, std::uint64_t host_stamp_ns);

    // Patches the sizes a last time and closes the file; the writer is closed afterwards even when
    // this fails. A closed writer returns success.
    std::expected<void, AudioEngineError> finalize();

    bool closed() const { return file_ == nullptr; }
    std::uint64_t samples_written() const;
    std::uint64_t start_stamp_ns() const { return start_stamp_ns_; }

    WavFrameWriter(WavFrameWriter&&) noexcept;
    WavFrameWriter& operator=(WavFrameWriter&&) noexcept;
    ~WavFrameWriter();  // a writer dropped without finalize still patches the sizes, ignoring errors

private:
    class File;
    WavFrameWriter(std::unique_ptr<File> file, HostClock clock);

    std::expected<void, AudioEngineError> align_stamped(std::uint64_t host_stamp_ns);
    std::expected<void, AudioEngineError> align_unstamped_start();

    std::unique_ptr<File> file_;
    HostClock clock_;
    std::uint64_t opened_at_ns_ = 0;
    std::uint64_t start_stamp_ns_ = 0;
    bool started_ = false;
};

}  // namespace audio_engine
