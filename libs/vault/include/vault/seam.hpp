#pragma once
// Test seam: cheaper key-derivation parameters for seal, so suites that seal many times stay quick.
// Opening always uses the envelope's own parameters, so such envelopes still open anywhere.
#include "vault/envelope.hpp"

namespace vault::seam {

class ScopedSealParams {
public:
    explicit ScopedSealParams(const KdfParams& params);
    ~ScopedSealParams();
    ScopedSealParams(const ScopedSealParams&) = delete;
    ScopedSealParams& operator=(const ScopedSealParams&) = delete;

private:
    KdfParams previous_;
};

// The parameters seal uses now: the fixed ones unless a test replaced them.
KdfParams seal_params();

}  // namespace vault::seam
