/*
 * Evaluates e^{h (re + i im)} over n nodes, either alone or multiplied into six rows of complex
 * terms. Each entry point picks an instruction-set wrapper at run time, and the wrappers share one
 * inlined body. That body first computes every factor with the block routines, then redoes through
 * the standard library those whose phase is out of range. The row form builds on the plain one,
 * using row 0 as storage for the factors, so it needs no scratch memory.
 */
#include "grid/decay_factors.h"

#include <cmath>

#include "simd/block_math.h"
#include "simd/vector_isa.h"

namespace nia {

namespace {

// e^{x + i phi} into out[0], out[1]; returns whether the phase needs std::sin/cos.
NIA_ALWAYS_INLINE bool decay_value(double x, double phi, double* out) {
    const double g = detail::exp_value(x);
    double s, c;
    detail::sincos_value(phi, s, c);
    out[0] = g * c;
    out[1] = g * s;
    // The pair is written even when the phase is out of range, so a true result obliges the caller
    // to overwrite it.
    return detail::sincos_outside(phi);
}

// The phases the block routine does not reduce, again through the library.
NIA_ALWAYS_INLINE void fix_outside(const double* re, const double* im, double h, std::size_t n,
                                   double* out) {
    // Forms phi by the same product as the first pass, so the test selects the same nodes again
    // and leaves the others untouched.
    for (std::size_t j = 0; j < n; ++j) {
        const double phi = h * im[j];
        if (detail::sincos_outside(phi)) {
            const double g = std::exp(h * re[j]);
            out[2 * j] = g * std::cos(phi);
            out[2 * j + 1] = g * std::sin(phi);
        }
    }
}

NIA_ALWAYS_INLINE void factors_body(const double* re, const double* im, double h, std::size_t n,
                                    cplx* out) {
    double* o = reinterpret_cast<double*>(out);
    // Flags are merged instead of acted on per node, which keeps the repair out of the main loop
    // and runs it at most once per call.
    int outside = 0;
    for (std::size_t j = 0; j < n; ++j) outside |= decay_value(h * re[j], h * im[j], o + 2 * j);
    if (outside) fix_outside(re, im, h, n, o);
}

// row_step counts cplx entries and must be at least n, or writing row 1 would overwrite factors
// still held in row 0. The term arrays are always n apart, whatever row_step is.
NIA_ALWAYS_INLINE void term_rows_body(const double* re, const double* im, double h,
                                      const double* term_re, const double* term_im,
                                      std::size_t n, cplx* rows, std::size_t row_step) {
    // The factor itself goes into row 0 first, then each row is term times it
    // (row 0 last, in place).
    factors_body(re, im, h, n, rows);
    const double* e = reinterpret_cast<const double*>(rows);
    // Counts down because row 0 holds the factors: going upwards, k = 0 would replace them with
    // products and rows 1 to 5 would be multiplied by those.
    for (int k = 5; k >= 0; --k) {
        double* r = reinterpret_cast<double*>(rows + k * row_step);
        const double* tr = term_re + k * n;
        const double* ti = term_im + k * n;
        for (std::size_t j = 0; j < n; ++j) {
            // At k = 0, r and e are the same memory, so both parts are read before either is
            // written. For term 2 + 3i and factor 0.5 + 1i this gives -2 + 3.5i.
            const double er = e[2 * j], ei = e[2 * j + 1];
            const double vr = tr[j] * er - ti[j] * ei;
            const double vi = tr[j] * ei + ti[j] * er;
            r[2 * j] = vr;
            r[2 * j + 1] = vi;
        }
    }
}

// The body is force-inlined into each wrapper so that it is compiled for that wrapper's
// instruction set.
NIA_TARGET_AVX512 void factors_avx512(const double* re, const double* im, double h,
                                      std::size_t n, cplx* out) {
    factors_body(re, im, h, n, out);
}
NIA_TARGET_AVX2 void factors_avx2(const double* re, const double* im, double h, std::size_t n,
                                  cplx* out) {
    factors_body(re, im, h, n, out);
}
void factors_generic(const double* re, const double* im, double h, std::size_t n, cplx* out) {
    factors_body(re, im, h, n, out);
}

NIA_TARGET_AVX512 void term_rows_avx512(const double* re, const double* im, double h,
                                        const double* tr, const double* ti, std::size_t n,
                                        cplx* rows, std::size_t step) {
    term_rows_body(re, im, h, tr, ti, n, rows, step);
}
NIA_TARGET_AVX2 void term_rows_avx2(const double* re, const double* im, double h,
                                    const double* tr, const double* ti, std::size_t n,
                                    cplx* rows, std::size_t step) {
    term_rows_body(re, im, h, tr, ti, n, rows, step);
}
void term_rows_generic(const double* re, const double* im, double h, const double* tr,
                       const double* ti, std::size_t n, cplx* rows, std::size_t step) {
    term_rows_body(re, im, h, tr, ti, n, rows, step);
}

}  // namespace

void decay_factors(const double* re, const double* im, double h, std::size_t n,
                   cplx* out) noexcept {
    switch (vector_isa()) {
        case Isa::avx512: factors_avx512(re, im, h, n, out); break;
        case Isa::avx2: factors_avx2(re, im, h, n, out); break;
        default: factors_generic(re, im, h, n, out);
    }
}

void decay_term_rows(const double* re, const double* im, double h, const double* term_re,
                     const double* term_im, std::size_t n, cplx* rows,
                     std::size_t row_step) noexcept {
    switch (vector_isa()) {
        case Isa::avx512: term_rows_avx512(re, im, h, term_re, term_im, n, rows, row_step); break;
        case Isa::avx2: term_rows_avx2(re, im, h, term_re, term_im, n, rows, row_step); break;
        default: term_rows_generic(re, im, h, term_re, term_im, n, rows, row_step);
    }
}

}  // namespace nia
