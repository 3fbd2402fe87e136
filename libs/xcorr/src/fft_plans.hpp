#pragma once
// Complex FFT plans of power-of-two lengths, one cache per thread: plans are made once per thread,
// length and direction, and run on any aligned buffers of that length.
#include <fftw3.h>

#include <cstddef>
#include <memory>

namespace xcorr::fft {

enum class Direction { Forward, Inverse };

struct FreeBuffer {
    void operator()(fftwf_complex* p) const { fftwf_free(p); }
};
using Buffer = std::unique_ptr<fftwf_complex[], FreeBuffer>;

// An aligned buffer of n complex values, zeroed.
Buffer make_buffer(std::size_t n);
// The calling thread's plan; the borrow of the thread's cache ends before it returns.
fftwf_plan plan(std::size_t n, Direction direction);

}  // namespace xcorr::fft
