#pragma once
// One diarization runs on its caller's thread, and the program keeps BLAS single-threaded. Callers
// that did not set OPENBLAS_NUM_THREADS (tools, tests) get the same: OpenBLAS's own threads spin,
// and on a busy machine a 128 x 128 solve then takes seconds instead of milliseconds.
#include <cblas.h>

#include <mutex>

namespace voxseg::detail {

inline void single_threaded_blas() {
    static std::once_flag once;
    std::call_once(once, [] { openblas_set_num_threads(1); });
}

}  // namespace voxseg::detail
