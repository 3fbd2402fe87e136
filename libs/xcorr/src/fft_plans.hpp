#pragma once
// Real-input FFT plans of power-of-two lengths, one cache per thread: plans are made once per
// thread, length and direction, and run on any aligned buffers of that length.
#include <fftw3.h>

#include <cstddef>
#include <memory>

namespace xcorr::fft {

// Forward: n real samples to n/2 + 1 bins. Inverse: n/2 + 1 bins to n real values, unnormalised.
enum class Direction { Forward, Inverse };

struct FreeBuffer {
    void operator()(void* p) const { fftwf_free(p); }
};
template <typename T>
using Buffer = std::unique_ptr<T[], FreeBuffer>;

// Aligned, zeroed buffers.
Buffer<float> make_real(std::size_t n);
Buffer<fftwf_complex> make_complex(std::size_t n);
// The calling thread's plan; the borrow of the thread's cache ends before it returns.
fftwf_plan plan(std::size_t n, Direction direction);

}  // namespace xcorr::fft
