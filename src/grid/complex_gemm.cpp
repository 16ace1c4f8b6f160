/*
 * Hands the grid's complex matrix product to CBLAS zgemm and holds that BLAS copy to one thread;
 * the product never sets the thread count itself, so the pinning takes a separate call.
 */
#include "grid/complex_gemm.h"

#include <cblas.h>

namespace nia {

void complex_gemm_abt(std::size_t m, std::size_t n, std::size_t k, const cplx* a,
                      std::size_t lda, const cplx* b, std::size_t ldb, bool accumulate, cplx* c,
                      std::size_t ldc) noexcept {
    const double one[2] = {1.0, 0.0};
    const double beta[2] = {accumulate ? 1.0 : 0.0, 0.0};
    // Sizes and strides narrow to blasint here, so each must fit that type.
    scipy_cblas_zgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<blasint>(m),
                      static_cast<blasint>(n), static_cast<blasint>(k), one, a,
                      static_cast<blasint>(lda), b, static_cast<blasint>(ldb), beta, c,
                      static_cast<blasint>(ldc));
}

void blas_single_threaded() noexcept {
    if (scipy_openblas_get_num_threads() != 1) scipy_openblas_set_num_threads(1);
}

}  // namespace nia
