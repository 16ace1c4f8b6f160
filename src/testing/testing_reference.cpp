// Test-only reference for the batch path's rows: the panel sums as they were
// before they worked through blocks of nodes, one node at a time with
// six_kernel, bessel_j0 and guarded_hankel0, driven by the same plan as
// counted_point_plan.  The tests compare the rows of near_interface_six_batch
// with these to a relative 1e-14, and the batch benchmark measures its speed
// against them in the same run.
#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "kernel/panel_sums.h"
#include "point/adaptive_panels.h"
#include "point/point_plan.h"
#include "point/rotated_tail.h"
#include "special/bessel_j0.h"
#include "special/hankel0.h"

namespace py = pybind11;

namespace nia {

namespace {

using RealArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

constexpr double kPi = 3.141592653589793;      // pi rounded to double
constexpr double kHalfPi = 1.5707963267948966;  // pi/2 rounded to double

// Adds v * k * f to the six sums, with f common to all components. The weight v is real, so it
// scales the two parts separately: k * f = 1 + 2i with v = 0.5 adds 0.5 + 1i.
inline void accumulate(SixSums& out, const SixSums& k, cplx f, double v) {
    for (int c = 0; c < 6; ++c) {
        const cplx g = cmul(k.c[c], f);
        out.c[c] = cplx(out.c[c].real() + v * g.real(), out.c[c].imag() + v * g.imag());
    }
}

// Maps the rule's nodes from [-1, 1] to [t0, t1] and scales the weights by half the width. For t0
// = 1 and t1 = 3, mid is 2 and half is 1, so x = 0.5 lands on t = 2.5. The result replaces what
// out held.
void node_real_sum(const RealPath& path, double t0, double t1, const GaussRule& g, SixSums& out) {
    set_zero(out);
    const double mid = (t0 + t1) * 0.5;
    const double half = (t1 - t0) * 0.5;
    const double rho = path.rho;
    SixSums k;
    for (int32_t j = 0; j < g.m; ++j) {
        const double t = mid + half * g.x[j];
        six_kernel(path.ctx, cplx(t, 0.0), k);
        // The argument is written as rho times a lambda whose imaginary part is zero, the same
        // form the detour and ray sums use.
        const cplx f = bessel_j0(cplx(rho * t, rho * 0.0));
        accumulate(out, k, f, half * g.w[j]);
    }
}

// Sums along lambda(t) = t + i h sin(pi t / a), which meets the real axis at t = 0 and t = a and
// is h away from it at t = a / 2. The integrand therefore needs the factor dlambda/dt = 1 + iq
// with q = (pi h / a) cos(pi t / a). a must not be zero, since both the slope and the phase divide
// by it.
void node_detour_sum(const DetourPath& path, double t0, double t1, const GaussRule& g,
                     SixSums& out) {
    set_zero(out);
    const double mid = (t0 + t1) * 0.5;
    const double half = (t1 - t0) * 0.5;
    const double width = t1 - t0;
    const double sum = t0 + t1;
    const double a = path.a, h = path.h, rho = path.real.rho;
    const double slope = (kPi / a) * h;
    SixSums k;
    for (int32_t j = 0; j < g.m; ++j) {
        const double t = mid + half * g.x[j];
        // This is pi t / a written with the panel's width and sum instead of t. For a = 2 on the
        // panel [0, 2], x = 0 gives (0 + pi/2 * 2) / 2 = pi/2, the top of the detour.
        const double phi = (kHalfPi * (g.x[j] * width) + kHalfPi * sum) / a;
        const double sn = std::sin(phi), cs = std::cos(phi);
        const cplx lambda(t, h * sn);
        const double q = cs * slope;
        six_kernel(path.real.ctx, lambda, k);
        const cplx j0 = bessel_j0(cplx(rho * lambda.real(), rho * lambda.imag()));
        const double v = half * g.w[j];
        for (int c = 0; c < 6; ++c) {
            const cplx gc = cmul(k.c[c], j0);
            // Multiplies by 1 + iq, the derivative of the path, written out in real arithmetic:
            // the real part loses q times the imaginary part, and the imaginary part gains q times
            // the real part.
            const double re = gc.real() - q * gc.imag();
            const double im = gc.imag() + q * gc.real();
            out.c[c] = cplx(out.c[c].real() + v * re, out.c[c].imag() + v * im);
        }
    }
}

// Sums along the straight line lambda = lambda0 + t d. Since dlambda = d dt, d enters every node's
// factor, with or without a Hankel function.
void node_ray_sum(const RayPath& path, double t0, double t1, const GaussRule& g, SixSums& out) {
    set_zero(out);
    const double mid = (t0 + t1) * 0.5;
    const double half = (t1 - t0) * 0.5;
    const cplx l0 = path.lambda0, d = path.d;
    const double rho = path.rho;
    // Any kind other than 1 or 2 leaves the factor at d alone, with no Bessel or Hankel function
    // in the integrand.
    const bool hankel = path.kind == 1 || path.kind == 2;
    SixSums k;
    for (int32_t j = 0; j < g.m; ++j) {
        const double t = mid + half * g.x[j];
        const cplx lambda(l0.real() + t * d.real(), l0.imag() + t * d.imag());
        six_kernel(path.ctx, lambda, k);
        cplx f = d;
        if (hankel) {
            // A NaN from the guarded routine is not caught here; it spreads through the factor
            // into all six sums.
            const cplx hv =
                guarded_hankel0(path.kind, cplx(rho * lambda.real(), rho * lambda.imag()));
            // This is d * H / 2, the half coming from J0 = (H1 + H2) / 2, so a ray of each kind
            // carries its share of J0. For d = i and H = 2 + 4i the factor is -2 + 1i. Each
            // product is halved before the parts are combined.
            f = cplx((d.real() * hv.real()) / 2 - (d.imag() * hv.imag()) / 2,
                     (d.real() * hv.imag()) / 2 + (d.imag() * hv.real()) / 2);
        }
        accumulate(out, k, f, half * g.w[j]);
    }
}

// A path whose panel sums are the node-at-a-time ones above.
template <class Inner>
struct NodeByNode {
    // Only a reference, so the wrapped path must live as long as the wrapper is in use.
    const Inner& inner;
};

// There is one overload per path type, because each leads to a different sum; the adaptive rule
// and the tail then pick the node-at-a-time version by type alone.
void panel_sum(const NodeByNode<RealPath>& p, double t0, double t1, const GaussRule& g,
               SixSums& out) {
    node_real_sum(p.inner, t0, t1, g, out);
}
void panel_sum(const NodeByNode<DetourPath>& p, double t0, double t1, const GaussRule& g,
               SixSums& out) {
    node_detour_sum(p.inner, t0, t1, g, out);
}
void panel_sum(const NodeByNode<RayPath>& p, double t0, double t1, const GaussRule& g,
               SixSums& out) {
    node_ray_sum(p.inner, t0, t1, g, out);
}

// Wraps each path record so that its panel sums are taken one node at a time.
struct NodeByNodePaths {
    // One template covers the real, detour and ray paths; a path type without a matching panel_sum
    // overload fails to compile where its sum is taken.
    template <class Path>
    NodeByNode<Path> operator()(const Path& p) const {
        return {p};
    }
};

// The plan of point_plan on node-at-a-time sums; false when a ray failed.
bool node_by_node_plan(double k_p, cplx k_m, double rho, double z, double zp, double rtol,
                       double lam_mult, int32_t depth, double detour, const GaussRule& rule,
                       SixSums& row) {
    PlanLayout lay;
    plan_layout(k_p, k_m, rho, z, zp, lam_mult, detour, lay);
    // Layout, tolerance and depth go through the shared integration, so only the way a panel is
    // summed is replaced.
    return integrate_layout(lay, rho, rtol, depth, rule, NodeByNodePaths{}, row, nullptr);
}

}  // namespace

void register_reference_testing(py::module_& m) {
    m.def(
        "node_by_node_batch",
        [](double k_p, cplx k_m, const RealArray& rho, const RealArray& z, const RealArray& zp,
           double rtol, double lam_mult, int32_t depth, double detour, const RealArray& gx,
           const RealArray& gw) {
            if (gx.ndim() != 1 || gw.ndim() != 1 || gx.shape(0) != gw.shape(0))
                throw std::invalid_argument("bad Gauss rule");
            const py::ssize_t n = rho.size();
            // Lengths are compared by total size, so shapes may differ: a 2 by 3 rho goes with z
            // and zp of length 6 and gives 6 rows, read in C order.
            if (z.size() != n || zp.size() != n)
                throw std::invalid_argument("rho, z and zp must have the same length");
            const GaussRule rule{gx.data(), gw.data(), static_cast<int32_t>(gx.shape(0))};
            py::array_t<std::complex<double>> out({n, static_cast<py::ssize_t>(6)});
            std::complex<double>* o = out.mutable_data();
            // The pointers are taken while the GIL is held; the loop below then works on raw
            // memory only. The arrays are kept alive by the arguments and by out.
            const double *r = rho.data(), *zz = z.data(), *zq = zp.data();
            {
                py::gil_scoped_release release;
                constexpr double nan = std::numeric_limits<double>::quiet_NaN();
                for (py::ssize_t i = 0; i < n; ++i) {
                    SixSums row;
                    // A failed point spoils only its own row: all six values become NaN and the
                    // loop goes on with the next point.
                    if (!node_by_node_plan(k_p, k_m, r[i], zz[i], zq[i], rtol, lam_mult, depth,
                                           detour, rule, row))
                        for (cplx& v : row.c) v = cplx(nan, nan);
                    // Rows lie one after another, so component 3 of point 2 goes to o[15].
                    for (int c = 0; c < 6; ++c) o[6 * i + c] = row.c[c];
                }
            }
            return out;
        },
        py::arg("k_p"), py::arg("k_m"), py::arg("rho"), py::arg("z"), py::arg("zp"),
        py::arg("rtol"), py::arg("lam_mult"), py::arg("depth"), py::arg("detour"), py::arg("gx"),
        py::arg("gw"),
        R"(Rows of the batch path with the panel sums taken one node at a time (six_kernel, bessel_j0, guarded_hankel0 per node), on the calling thread; NaN rows where a tail ray did not go quiet.)");
}

}  // namespace nia
