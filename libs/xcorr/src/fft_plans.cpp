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

struct PlanCache {
    std::map<std::pair<std::size_t, Direction>, fftwf_plan> plans;
    ~PlanCache() {
        for (auto& [key, p] : plans) fftwf_destroy_plan(p);
    }
};

}  // namespace

Buffer make_buffer(std::size_t n) {
    auto* p = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * std::max<std::size_t>(n, 1)));
    if (!p) throw std::bad_alloc();
    std::memset(p, 0, sizeof(fftwf_complex) * n);
    return Buffer(p);
}

fftwf_plan plan(std::size_t n, Direction direction) {
    enable_thread_safe_planner();
    thread_local PlanCache cache;
    const auto key = std::pair{n, direction};
    if (auto it = cache.plans.find(key); it != cache.plans.end()) return it->second;
    // FFTW_ESTIMATE leaves the arrays alone, so scratch buffers serve for planning.
    Buffer in = make_buffer(n);
    Buffer out = make_buffer(n);
    const fftwf_plan p = fftwf_plan_dft_1d(static_cast<int>(n), in.get(), out.get(),
                                           direction == Direction::Forward ? FFTW_FORWARD : FFTW_BACKWARD, FFTW_ESTIMATE);
    cache.plans.emplace(key, p);
    return p;
}

}  // namespace xcorr::fft
