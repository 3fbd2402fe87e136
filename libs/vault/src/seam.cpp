/*
 * Holds the process-wide sealing parameters behind a mutex.
 */
#include "vault/seam.hpp"

#include <mutex>

#include "vault/vault.hpp"

namespace vault::seam {
namespace {

std::mutex mutex;
KdfParams current = SEAL_PARAMS;

}  // namespace

ScopedSealParams::ScopedSealParams(const KdfParams& params) {
    std::lock_guard lock(mutex);
    // Each scope restores what it found, so nested scopes must end in reverse order.
    previous_ = current;
    current = params;
}

ScopedSealParams::~ScopedSealParams() {
    std::lock_guard lock(mutex);
    current = previous_;
}

KdfParams seal_params() {
    std::lock_guard lock(mutex);
    return current;
}

}  // namespace vault::seam
