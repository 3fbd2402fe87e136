/*
 * Answers each request from the WAV header alone, noting the path under a mutex so that concurrent
 * calls can share one engine.
 */
#include "testing/stub_batch_engine.hpp"

#include "wav/wav_io.hpp"

namespace testing_support {
namespace {

std::uint32_t length_ms(const std::filesystem::path& wav) {
    auto reader = wav::WavReader::open(wav);
    if (!reader) return 0;
    const auto& h = reader->header();
    const std::uint64_t frame_bytes = std::uint64_t{h.channels} * ((h.bits_per_sample + 7u) / 8u);
    if (frame_bytes == 0 || h.sample_rate == 0) return 0;
    // Whole frames first, then milliseconds: 48000 bytes of 16-bit mono at 16000 Hz are 24000
    // frames, so 1500 ms.
    const std::uint64_t ms = h.data_bytes / frame_bytes * 1000 / h.sample_rate;
    return ms > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(ms);
}

}  // namespace

std::expected<std::vector<records::Segment>, providers_local::ProviderError> StubBatchEngine::transcribe(
    const std::filesystem::path& wav, const std::optional<std::string>&) const {
    {
        // Noted before the suffix check, so calls() lists failed files too; the lock is dropped
        // before the header is read.
        std::lock_guard lock(mutex_);
        calls_.push_back(wav);
    }
    if (fail_on_ && wav.string().ends_with(*fail_on_))
        return std::unexpected(providers_local::ProviderError::message("stub engine failed on " + wav.string()));
    return std::vector<records::Segment>{{0, length_ms(wav), text_, std::nullopt, std::nullopt}};
}

std::vector<std::filesystem::path> StubBatchEngine::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace testing_support
