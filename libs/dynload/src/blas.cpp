// OpenBLAS and LAPACKE, opened with the first diarization.
#include <cblas.h>
#include <lapacke.h>

#include "dynload/library.hpp"

namespace {

// OpenBLAS and LAPACKE are separate Library objects with their own open-once flags, so a program
// that calls just the BLAS functions does not open LAPACKE through this accessor pair.
DYNLOAD_LIBRARY(openblas, SONAME_OPENBLAS)
DYNLOAD_LIBRARY(lapacke, SONAME_LAPACKE)

using Order = CBLAS_ORDER;
using Transpose = CBLAS_TRANSPOSE;

}  // namespace

// The forwarders hand over sizes, strides and pointers unchanged and check none of them, so the
// caller answers for buffers that match the dimensions. LAPACKE's status codes also come back as
// they are. The inverse takes two calls: LAPACKE_dgetri works on the factors and pivots that
// LAPACKE_dgetrf left in a and ipiv, so both must be passed on untouched between them.
DYNLOAD_FORWARD(openblas(), void, openblas_set_num_threads, (int threads), (threads))
DYNLOAD_FORWARD(openblas(), float, cblas_sdot, (blasint n, const float* x, blasint incx, const float* y, blasint incy), (n, x, incx, y, incy))
DYNLOAD_FORWARD(openblas(), double, cblas_ddot, (blasint n, const double* x, blasint incx, const double* y, blasint incy), (n, x, incx, y, incy))
DYNLOAD_FORWARD(openblas(), void, cblas_sgemm,
                (Order order, Transpose ta, Transpose tb, blasint m, blasint n, blasint k, float alpha, const float* a, blasint lda,
                 const float* b, blasint ldb, float beta, float* c, blasint ldc),
                (order, ta, tb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc))
DYNLOAD_FORWARD(openblas(), void, cblas_dgemm,
                (Order order, Transpose ta, Transpose tb, blasint m, blasint n, blasint k, double alpha, const double* a, blasint lda,
                 const double* b, blasint ldb, double beta, double* c, blasint ldc),
                (order, ta, tb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc))

DYNLOAD_FORWARD(lapacke(), lapack_int, LAPACKE_dgetrf, (int layout, lapack_int m, lapack_int n, double* a, lapack_int lda, lapack_int* ipiv),
                (layout, m, n, a, lda, ipiv))
DYNLOAD_FORWARD(lapacke(), lapack_int, LAPACKE_dgetri, (int layout, lapack_int n, double* a, lapack_int lda, const lapack_int* ipiv),
                (layout, n, a, lda, ipiv))
DYNLOAD_FORWARD(lapacke(), lapack_int, LAPACKE_dsygv,
                (int layout, lapack_int itype, char jobz, char uplo, lapack_int n, double* a, lapack_int lda, double* b, lapack_int ldb, double* w),
                (layout, itype, jobz, uplo, n, a, lda, b, ldb, w))
