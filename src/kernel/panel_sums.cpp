// The panel sums work through the nodes in blocks of kNodeBlock: the node
// positions and weights of a block are formed first, then the kernel for the
// whole block in vector lanes (six_kernel_nodes), then the Bessel or Hankel
// factors, and last the products are added into out node by node in the order
// j = 0 .. n-1.  The vector work is compiled three times (AVX-512, AVX2 with FMA,
// generic) and chosen once per process by the processor's widest unit, the same
// on every thread.
#include "simd/vector_isa.h"
#include "kernel/panel_sums.h"

#include <cmath>

#include "kernel/node_kernel.h"
#include "special/bessel_j0.h"
#include "special/hankel0.h"

namespace nia {

namespace {

constexpr double kPi = 3.141592653589793;      // pi rounded to double
constexpr double kHalfPi = 1.5707963267948966;  // pi/2 rounded to double

// One block of nodes, filled by the sums' common frame.
struct NodeBlock {
    alignas(64) double t[kNodeBlock];  // node on the path parameter, mid + half x_j
    alignas(64) double v[kNodeBlock];  // weight half w_j
    alignas(64) double lr[kNodeBlock];  // lambda_j
    alignas(64) double li[kNodeBlock];
    alignas(64) double fr[kNodeBlock];  // path factor F_j
    alignas(64) double fi[kNodeBlock];
    alignas(64) double q[kNodeBlock];   // detour: d(Im lambda)/dt at the node
    int n;
};

// out[c] += v_l (K[c] F_l) for l = 0 .. n-1 in order, real and imaginary part each
// one multiply-add with the real weight v_l.
NIA_ALWAYS_INLINE void accumulate_block(const NodeKernels& k, const NodeBlock& b, SixSums& out) {
    double ar[6], ai[6];
    for (int c = 0; c < 6; ++c) {
        ar[c] = out.c[c].real();
        ai[c] = out.c[c].imag();
    }
    for (int l = 0; l < b.n; ++l) {
        const double fr = b.fr[l], fi = b.fi[l], v = b.v[l];
        for (int c = 0; c < 6; ++c) {
            const double gr = k.re[c][l] * fr - k.im[c][l] * fi;
            const double gi = k.re[c][l] * fi + k.im[c][l] * fr;
            ar[c] = ar[c] + v * gr;
            ai[c] = ai[c] + v * gi;
        }
    }
    for (int c = 0; c < 6; ++c) out.c[c] = cplx(ar[c], ai[c]);
}

// asymptotic_pq0 of bessel_j0's real path for the lanes with live[l], side by
// side: each lane stops where its own terms stop (a term not smaller than the
// one before is dropped; a term below the tolerance ends the sums after it is
// added).  The ratios -(2k-1)^2/(8k) use 1/k correctly rounded, the value the
// scalar routine reads from its table.  Out: ps = P + Q, pd = P - Q.
NIA_ALWAYS_INLINE void asymptotic_pq0_lanes(const double* a, const bool* live_in, int n,
                                            double* ps, double* pd) {
    constexpr int kTermCap = 40;         // terms k = 1..40 at most (pairs up to k = 39, 40)
    constexpr double kTermTol = 1e-40;   // |a_k|^2 below it ends the sums
    alignas(64) double w[kNodeBlock], p[kNodeBlock], q[kNodeBlock], term[kNodeBlock],
        prev2[kNodeBlock];
    bool live[kNodeBlock];
    for (int l = 0; l < n; ++l) {
        w[l] = 1.0 / a[l];
        p[l] = 1.0;
        q[l] = 0.0;
        term[l] = 1.0;
        prev2[l] = HUGE_VAL;
        live[l] = live_in[l];
    }
    double sign = 1.0;
    for (int k = 1; k < kTermCap; k += 2) {
        const double odd1 = static_cast<double>(2 * k - 1);
        const double c1 = -(odd1 * odd1) * 0.125 * (1.0 / k);
        const double odd2 = static_cast<double>(2 * k + 1);
        const double c2 = -(odd2 * odd2) * 0.125 * (1.0 / (k + 1));
        int any = 0;
        for (int l = 0; l < n; ++l) {
            double t = term[l] * (c1 * w[l]);  // odd k: into Q
            double t2 = t * t;
            bool use = live[l] && !(t2 >= prev2[l]);
            q[l] = use ? q[l] + sign * t : q[l];
            bool go = use && !(t2 < kTermTol);
            term[l] = go ? t : term[l];
            prev2[l] = go ? t2 : prev2[l];
            t = term[l] * (c2 * w[l]);  // even k + 1: into P
            t2 = t * t;
            use = go && !(t2 >= prev2[l]);
            p[l] = use ? p[l] - sign * t : p[l];
            go = use && !(t2 < kTermTol);
            term[l] = go ? t : term[l];
            prev2[l] = go ? t2 : prev2[l];
            live[l] = go;
            any |= go;
        }
        if (!any) break;
        sign = -sign;
    }
    for (int l = 0; l < n; ++l) {
        ps[l] = p[l] + q[l];
        pd[l] = p[l] - q[l];
    }
}

// Real section: J0(rho t) with imaginary part rho 0.  Real arguments with
// |x| >= 25 take Hankel's expansion; its sums P, Q come per node, the sine and
// cosine of the block in vector lanes.  Every other argument goes to bessel_j0.
NIA_ALWAYS_INLINE void real_block_body(const KernelContext& ctx, double rho, NodeBlock& b,
                                       SixSums& out) {
    NodeKernels k;
    six_kernel_nodes(ctx, b.lr, b.li, b.n, k);
    alignas(64) double a[kNodeBlock], ps[kNodeBlock], pd[kNodeBlock];
    bool asym[kNodeBlock];
    int any = 0;
    for (int l = 0; l < b.n; ++l) {
        const double x = rho * b.t[l], y = rho * 0.0;
        asym[l] = false;
        a[l] = 25.0;
        ps[l] = pd[l] = 0.0;
        b.fi[l] = 0.0;
        if (y == 0.0 && x * x + y * y >= detail::kJ0AsymptoticBound) {  // NaN: bessel_j0
            asym[l] = true;
            a[l] = std::fabs(x);
            any = 1;
        } else {
            const cplx f = bessel_j0(cplx(x, y));
            b.fr[l] = f.real();
            b.fi[l] = f.imag();
        }
    }
    if (any) {
        asymptotic_pq0_lanes(a, asym, b.n, ps, pd);
        alignas(64) double sn[kNodeBlock], cs[kNodeBlock], val[kNodeBlock];
        int outside = 0;
        for (int l = 0; l < b.n; ++l) {
            outside |= detail::sincos_outside(a[l]);
            detail::sincos_value(a[l], sn[l], cs[l]);
        }
        if (outside) {
            for (int l = 0; l < b.n; ++l)
                if (detail::sincos_outside(a[l])) __builtin_sincos(a[l], &sn[l], &cs[l]);
        }
        for (int l = 0; l < b.n; ++l) val[l] = detail::j0_asymptotic_real(a[l], ps[l], pd[l], sn[l], cs[l]);
        for (int l = 0; l < b.n; ++l)
            if (asym[l]) b.fr[l] = val[l];
    }
    accumulate_block(k, b, out);
}

// Detour: the sine and cosine of the phases in vector lanes, then lambda_j and
// dlambda/dt = 1 + i q_j; the factor is J0 times that derivative, formed on the
// product as (Re G - q Im G) + i (Im G + q Re G).
NIA_ALWAYS_INLINE void detour_block_body(const KernelContext& ctx, double rho, double h,
                                         double slope, NodeBlock& b, SixSums& out) {
    alignas(64) double sn[kNodeBlock], cs[kNodeBlock];
    int outside = 0;
    for (int l = 0; l < b.n; ++l) {  // b.q holds the phase phi_j on entry
        outside |= detail::sincos_outside(b.q[l]);
        detail::sincos_value(b.q[l], sn[l], cs[l]);
    }
    if (outside) {
        for (int l = 0; l < b.n; ++l)
            if (detail::sincos_outside(b.q[l])) {
                sn[l] = std::sin(b.q[l]);
                cs[l] = std::cos(b.q[l]);
            }
    }
    for (int l = 0; l < b.n; ++l) {
        b.li[l] = h * sn[l];
        b.q[l] = cs[l] * slope;
    }
    NodeKernels k;
    six_kernel_nodes(ctx, b.lr, b.li, b.n, k);
    for (int l = 0; l < b.n; ++l) {
        const cplx j0 = bessel_j0(cplx(rho * b.lr[l], rho * b.li[l]));
        b.fr[l] = j0.real();
        b.fi[l] = j0.imag();
    }
    double ar[6], ai[6];
    for (int c = 0; c < 6; ++c) {
        ar[c] = out.c[c].real();
        ai[c] = out.c[c].imag();
    }
    for (int l = 0; l < b.n; ++l) {
        const double fr = b.fr[l], fi = b.fi[l], v = b.v[l], q = b.q[l];
        for (int c = 0; c < 6; ++c) {
            const double gr = k.re[c][l] * fr - k.im[c][l] * fi;
            const double gi = k.re[c][l] * fi + k.im[c][l] * fr;
            const double re = gr - q * gi;
            const double im = gi + q * gr;
            ar[c] = ar[c] + v * re;
            ai[c] = ai[c] + v * im;
        }
    }
    for (int c = 0; c < 6; ++c) out.c[c] = cplx(ar[c], ai[c]);
}

// Ray: F_j = d H0(rho lambda_j) / 2 for kind 1 or 2, d alone otherwise.
NIA_ALWAYS_INLINE void ray_block_body(const RayPath& path, NodeBlock& b, SixSums& out) {
    NodeKernels k;
    six_kernel_nodes(path.ctx, b.lr, b.li, b.n, k);
    const cplx d = path.d;
    const double rho = path.rho;
    if (path.kind == 1 || path.kind == 2) {
        alignas(64) double zr[kNodeBlock], zi[kNodeBlock];
        for (int l = 0; l < b.n; ++l) {
            zr[l] = rho * b.lr[l];
            zi[l] = rho * b.li[l];
        }
        guarded_hankel0_nodes(path.kind, zr, zi, b.n, b.fr, b.fi);
        for (int l = 0; l < b.n; ++l) {
            const double hr = b.fr[l], hi = b.fi[l];
            // d H / 2: J0 = (H0^(1) + H0^(2)) / 2, each half on its own ray.
            b.fr[l] = (d.real() * hr) / 2 - (d.imag() * hi) / 2;
            b.fi[l] = (d.real() * hi) / 2 + (d.imag() * hr) / 2;
        }
    } else {
        for (int l = 0; l < b.n; ++l) {
            b.fr[l] = d.real();
            b.fi[l] = d.imag();
        }
    }
    accumulate_block(k, b, out);
}


NIA_TARGET_AVX512 void real_block_avx512(const KernelContext& c, double rho, NodeBlock& b,
                                         SixSums& out) {
    real_block_body(c, rho, b, out);
}
NIA_TARGET_AVX2 void real_block_avx2(const KernelContext& c, double rho, NodeBlock& b,
                                     SixSums& out) {
    real_block_body(c, rho, b, out);
}
void real_block_generic(const KernelContext& c, double rho, NodeBlock& b, SixSums& out) {
    real_block_body(c, rho, b, out);
}

NIA_TARGET_AVX512 void detour_block_avx512(const KernelContext& c, double rho, double h,
                                           double slope, NodeBlock& b, SixSums& out) {
    detour_block_body(c, rho, h, slope, b, out);
}
NIA_TARGET_AVX2 void detour_block_avx2(const KernelContext& c, double rho, double h,
                                       double slope, NodeBlock& b, SixSums& out) {
    detour_block_body(c, rho, h, slope, b, out);
}
void detour_block_generic(const KernelContext& c, double rho, double h, double slope,
                          NodeBlock& b, SixSums& out) {
    detour_block_body(c, rho, h, slope, b, out);
}

NIA_TARGET_AVX512 void ray_block_avx512(const RayPath& p, NodeBlock& b, SixSums& out) {
    ray_block_body(p, b, out);
}
NIA_TARGET_AVX2 void ray_block_avx2(const RayPath& p, NodeBlock& b, SixSums& out) {
    ray_block_body(p, b, out);
}
void ray_block_generic(const RayPath& p, NodeBlock& b, SixSums& out) { ray_block_body(p, b, out); }


}  // namespace

// The frame of the three sums (zero out, mid, half, node positions and weights)
// is compiled for the generic unit, so the node positions are rounded as before.
void real_panel_sum(const RealPath& path, double t0, double t1, const double* x,
                    const double* w, int32_t n, SixSums& out) {
    set_zero(out);
    const double mid = (t0 + t1) * 0.5;
    const double half = (t1 - t0) * 0.5;
    const Isa isa = vector_isa();
    NodeBlock b;
    for (int32_t j0 = 0; j0 < n; j0 += kNodeBlock) {
        b.n = (n - j0 < kNodeBlock) ? static_cast<int>(n - j0) : kNodeBlock;
        for (int l = 0; l < b.n; ++l) {
            const double t = mid + half * x[j0 + l];
            b.t[l] = t;
            b.lr[l] = t;
            b.li[l] = 0.0;
            b.v[l] = half * w[j0 + l];
        }
        switch (isa) {
            case Isa::avx512: real_block_avx512(path.ctx, path.rho, b, out); break;
            case Isa::avx2: real_block_avx2(path.ctx, path.rho, b, out); break;
            default: real_block_generic(path.ctx, path.rho, b, out);
        }
    }
}

void detour_panel_sum(const DetourPath& path, double t0, double t1, const double* x,
                      const double* w, int32_t n, SixSums& out) {
    set_zero(out);
    const double mid = (t0 + t1) * 0.5;
    const double half = (t1 - t0) * 0.5;
    const double width = t1 - t0;
    const double sum = t0 + t1;
    const double a = path.a, h = path.h;
    const double slope = (kPi / a) * h;  // h pi / a, the amplitude of d(Im lambda)/dt
    const Isa isa = vector_isa();
    NodeBlock b;
    for (int32_t j0 = 0; j0 < n; j0 += kNodeBlock) {
        b.n = (n - j0 < kNodeBlock) ? static_cast<int>(n - j0) : kNodeBlock;
        for (int l = 0; l < b.n; ++l) {
            const double xj = x[j0 + l];
            b.lr[l] = mid + half * xj;
            // pi t formed from the panel ends, so that a node at x = -1 on a panel
            // from 0 gives phi = 0 exactly and the path touches the real axis there.
            b.q[l] = (kHalfPi * (xj * width) + kHalfPi * sum) / a;
            b.v[l] = half * w[j0 + l];
        }
        switch (isa) {
            case Isa::avx512: detour_block_avx512(path.real.ctx, path.real.rho, h, slope, b, out); break;
            case Isa::avx2: detour_block_avx2(path.real.ctx, path.real.rho, h, slope, b, out); break;
            default: detour_block_generic(path.real.ctx, path.real.rho, h, slope, b, out);
        }
    }
}

void ray_panel_sum(const RayPath& path, double t0, double t1, const double* x,
                   const double* w, int32_t n, SixSums& out) {
    set_zero(out);
    const double mid = (t0 + t1) * 0.5;
    const double half = (t1 - t0) * 0.5;
    const cplx l0 = path.lambda0, d = path.d;
    const Isa isa = vector_isa();
    NodeBlock b;
    for (int32_t j0 = 0; j0 < n; j0 += kNodeBlock) {
        b.n = (n - j0 < kNodeBlock) ? static_cast<int>(n - j0) : kNodeBlock;
        for (int l = 0; l < b.n; ++l) {
            const double t = mid + half * x[j0 + l];
            b.lr[l] = l0.real() + t * d.real();
            b.li[l] = l0.imag() + t * d.imag();
            b.v[l] = half * w[j0 + l];
        }
        switch (isa) {
            case Isa::avx512: ray_block_avx512(path, b, out); break;
            case Isa::avx2: ray_block_avx2(path, b, out); break;
            default: ray_block_generic(path, b, out);
        }
    }
}

}  // namespace nia
