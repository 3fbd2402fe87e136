#pragma once
// Acoustic echo cancelling of the microphone against the system track: one canceller per
// stream, 16 kHz mono, fed in 10 ms frames of both the far end and the near end.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace recording {

class EchoCanceller {
public:
    static constexpr int kRate = 16000;
    static constexpr std::size_t kFrame = 160;  // 10 ms

    // Full echo cancelling with its default parameters and the full-band high-pass filter; noise
    // suppression and every gain stage stay off. No stream delay is ever set: callers align the
    // reference themselves.
    static std::expected<EchoCanceller, std::string> create();
    EchoCanceller(EchoCanceller&&) noexcept;
    EchoCanceller& operator=(EchoCanceller&&) noexcept;
    ~EchoCanceller();

    // The far-end (render) frame that the microphone may pick up as echo.
    std::expected<void, std::string> render(std::span<const std::int16_t, kFrame> frame);
    // Removes the echo from one near-end (capture) frame in place.
    std::expected<void, std::string> capture(std::span<std::int16_t, kFrame> frame);

private:
    struct Impl;
    explicit EchoCanceller(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace recording
