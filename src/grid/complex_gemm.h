// The one matrix product of the grid core, handed to the BLAS (OpenBLAS as
// shipped in the scipy-openblas32 wheel, its symbols prefixed scipy_).
#pragma once

#include <cstddef>

#include "special/complex_ops.h"

namespace nia {

// C = A B^T (accumulate false: C is overwritten, never read) or C += A B^T,
// all row-major: A is m x k (row stride lda), B is n x k (ldb), C is m x n (ldc).
void complex_gemm_abt(std::size_t m, std::size_t n, std::size_t k, const cplx* a,
                      std::size_t lda, const cplx* b, std::size_t ldb, bool accumulate, cplx* c,
                      std::size_t ldc) noexcept;

// Every BLAS call of this OpenBLAS copy runs on its calling thread alone: the
// grid core parallelises over its own work items, and BLAS threads beneath each
// OpenMP thread would oversubscribe the cores.  The setting belongs to this
// library copy; NumPy and SciPy load copies of their own, which it leaves alone.
void blas_single_threaded() noexcept;

}  // namespace nia
