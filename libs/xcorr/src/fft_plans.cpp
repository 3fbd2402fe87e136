/*
 * Makes FFTW plans on first use and hands the same plan back on later calls from the same thread.
 * Each thread owns its cache, so lookups need no lock; only FFTW's shared planner state does, and
 * that is set up before the first plan is made.
 */
#include "fft_plans.hpp"

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <utility>

namespace xcorr::fft {
namespace {

// Planning is made thread safe once per process; the plans themselves stay per thread.
void enable_thread_safe_planner() {
    static std::once_flag once;
    std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
}

// Plans are destroyed when their thread ends, so callers must neither destroy a plan nor pass it
// to a longer-lived thread.
struct PlanCache {
    std::map<std::pair<std::size_t, Direction>, fftwf_plan> plans;
    ~PlanCache() {
        for (auto& [key, p] : plans) fftwf_destroy_plan(p);
    }
};

void* zeroed(std::size_t bytes) {
    // At least one byte is requested, so a null result can only mean failure.
    void* p = fftwf_malloc(std::max<std::size_t>(bytes, 1));
    if (!p) throw std::bad_alloc();
    std::memset(p, 0, bytes);
    return p;
}

}  // namespace

Buffer<float> make_real(std::size_t n) { return Buffer<float>(static_cast<float*>(zeroed(sizeof(float) * n))); }

Buffer<fftwf_complex> make_complex(std::size_t n) {
    return Buffer<fftwf_complex>(static_cast<fftwf_complex*>(zeroed(sizeof(fftwf_complex) * n)));
}

fftwf_plan plan(std::size_t n, Direction direction) {
    enable_thread_safe_planner();
    thread_local PlanCache cache;
    const auto key = std::pair{n, direction};
    if (auto it = cache.plans.find(key); it != cache.plans.end()) return it->second;
    // FFTW_ESTIMATE leaves the arrays alone, so scratch buffers serve for planning.
    auto real = make_real(n);
    auto bins = make_complex(n / 2 + 1);
    // FFTW takes the length as an int, so n must fit in one.
    const int len = static_cast<int>(n);
    const fftwf_plan p = direction == Direction::Forward ? fftwf_plan_dft_r2c_1d(len, real.get(), bins.get(), FFTW_ESTIMATE)
                                                         : fftwf_plan_dft_c2r_1d(len, bins.get(), real.get(), FFTW_ESTIMATE);
    cache.plans.emplace(key, p);
    return p;
}

}  // namespace xcorr::fft
