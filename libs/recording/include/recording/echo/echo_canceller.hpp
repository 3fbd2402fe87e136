#pragma once
// Acoustic echo cancelling of the microphone against the system track: one canceller per
// stream, 16 kHz mono, fed in 10 ms frames of both the far end and the near end.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace recording {

class EchoCanceller {
public:
    static constexpr int kRate = 16000;
    static constexpr std::size_t kFrame = 160;  // 10 ms

    // Full echo cancelling with its default parameters and the full-band high-pass filter; noise
    // suppression and every gain stage stay off; the residual echo detector runs. No stream delay is ever
    // set: callers align the reference themselves.
    static std::expected<EchoCanceller, std::string> create();
    EchoCanceller(EchoCanceller&&) noexcept;
    EchoCanceller& operator=(EchoCanceller&&) noexcept;
    ~EchoCanceller();

    // The far-end (render) frame that the microphone may pick up as echo.
    std::expected<void, std::string> render(std::span<const std::int16_t, kFrame> frame);
    // Removes the echo from one near-end (capture) frame in place.
    std::expected<void, std::string> capture(std::span<std::int16_t, kFrame> frame);

    // A fresh instance configured the same way replaces this one: all adaptation is lost. On failure the
    // old instance stays.
    std::expected<void, std::string> recreate();

    // The render frame, then the capture frame; the cleaned capture frame. Frames of any other length fail
    // with "number of samples doesn't match expectation".
    using Block = std::array<std::int16_t, kFrame>;
    std::expected<Block, std::string> process(std::span<const std::int16_t> capture,
                                              std::span<const std::int16_t> render);

    struct Statistics {
        std::optional<double> erl_db;         // echo return loss
        std::optional<double> erle_db;        // echo return loss enhancement
        std::optional<double> residual_echo;  // residual echo likelihood
        std::optional<std::int32_t> delay_ms;
    };
    Statistics statistics() const;

private:
    struct Impl;
    explicit EchoCanceller(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace recording
