// The two decay factors of the grid products, e^{h gamma} over the nodes of one
// chunk, for one height h: e^{zp_b gamma_m,i} (the right factor) and
// e^{-z_a gamma_p,i} times the six terms (the left factor's six rows).
//
// e^x and the sine-cosine are the block routines of simd/block_math.h (within
// 1 ulp), compiled for the build the processor runs; phases they do not reduce
// (|phase| > 2^20, infinite, NaN) go through std::sin and std::cos.
#pragma once

#include <cstddef>

#include "special/complex_ops.h"

namespace nia {

// out[j] = e^{h (re[j] + i im[j])} for j < n.
void decay_factors(const double* re, const double* im, double h, std::size_t n,
                   cplx* out) noexcept;

// rows[k row_step + j] = term_k,j e^{h (re[j] + i im[j])} for k < 6 and j < n, with
// the terms' parts at term_re[k n + j] and term_im[k n + j].
void decay_term_rows(const double* re, const double* im, double h, const double* term_re,
                     const double* term_im, std::size_t n, cplx* rows,
                     std::size_t row_step) noexcept;

}  // namespace nia
