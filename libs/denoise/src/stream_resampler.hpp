#pragma once
// A band-limited converter for one float channel, fed piece by piece so that only the file's
// own samples, not copies at the denoiser's rate, stay in memory.
#include <expected>
#include <span>
#include <string>
#include <vector>

struct soxr;

namespace denoise {

class StreamResampler {
public:
    static std::expected<StreamResampler, std::string> create(double in_rate, double out_rate);
    StreamResampler(StreamResampler&&) noexcept;
    ~StreamResampler();

    // Appends to `out` what the converter has ready after taking `in`.
    std::expected<void, std::string> push(std::span<const float> in, std::vector<float>& out);
    // Ends the input and appends the converter's remaining output.
    std::expected<void, std::string> finish(std::vector<float>& out);

private:
    StreamResampler() = default;
    soxr* soxr_ = nullptr;
    double ratio_ = 1.0;
};

}  // namespace denoise
