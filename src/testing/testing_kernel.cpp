// Test-only access to the kernel, the contour sums and the point plan of the batch path.
#include <omp.h>
#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <complex>
#include <cstdint>
#include <stdexcept>

#include "kernel/contour_shape.h"
#include "kernel/panel_sums.h"
#include "testing/testing_bindings.h"
#include "testing/vectorize.h"
#include "point/adaptive_panels.h"
#include "point/point_plan.h"
#include "point/rotated_tail.h"
#include "special/bessel_j0.h"

namespace py = pybind11;

namespace nia {

namespace {

using RealArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Six = py::array_t<std::complex<double>>;

// A path that counts its panel sums and otherwise behaves as the path it wraps.
template <class Inner>
struct Counted {
    // Held by reference: the wrapped path has to outlive this record.
    const Inner& inner;
    // A pointer, so that copies of the record and calls through a const reference all add to the
    // caller's one counter.
    long* count;
};

// The adaptive rule reaches this overload through the type of the path it is given. It counts the
// call and forwards to the overload for Inner with unchanged arguments, so counting leaves the
// numbers alone. Panels that are later refined count too, because each sum taken passes through
// here.
template <class Inner>
void panel_sum(const Counted<Inner>& p, double t0, double t1, const GaussRule& g, SixSums& out) {
    ++*p.count;
    panel_sum(p.inner, t0, t1, g, out);
}

// Builds a rule that points into the two arrays without copying them, so gx and gw must stay alive
// as long as the rule is used; the bindings ensure this by holding them as arguments. The
// dimension tests come first because shape(0) itself throws on a zero-dimensional array.
GaussRule rule_of(const RealArray& gx, const RealArray& gw) {
    if (gx.ndim() != 1 || gw.ndim() != 1 || gx.shape(0) != gw.shape(0))
        throw std::invalid_argument("bad Gauss rule");
    return {gx.data(), gw.data(), static_cast<int32_t>(gx.shape(0))};
}

// Copies the sums into a new array of length 6 in index order, so the result does not depend on
// the caller's local SixSums.
Six six_of(const SixSums& s) {
    Six out(6);
    for (int c = 0; c < 6; ++c) out.mutable_at(c) = s.c[c];
    return out;
}

// Takes the wavenumbers first, as the Python signatures do, while the record is filled with z and
// zp first; swapping arguments of the same type here would compile without complaint.
KernelContext context_of(double k_p, cplx k_m, double z, double zp) {
    return KernelContext{z, zp, make_medium_pair(k_p, k_m)};
}

// Wraps each path record so that its panel sums are counted, per path kind.
struct CountingPaths {
    long* detour;
    long* real;
    long* ray;
    // The overload is picked by path type, which also picks the counter. The result refers to p,
    // so it may be used only while p lives. Rays share one counter whatever their kind.
    Counted<DetourPath> operator()(const DetourPath& p) const { return {p, detour}; }
    Counted<RealPath> operator()(const RealPath& p) const { return {p, real}; }
    Counted<RayPath> operator()(const RayPath& p) const { return {p, ray}; }
};

// The point plan with counting paths: the same integration of the same layout,
// so its row must equal point_plan's bit for bit.
py::tuple counted_point_plan(double k_p, cplx k_m, double rho, double z, double zp, double rtol,
                             double lam_mult, int32_t depth, double detour, const RealArray& gx,
                             const RealArray& gw) {
    const GaussRule rule = rule_of(gx, gw);
    PlanLayout lay;
    plan_layout(k_p, k_m, rho, z, zp, lam_mult, detour, lay);
    // The counters live on this stack frame and CountingPaths holds their addresses, so they are
    // read only after integrate_layout has returned.
    long n_detour = 0, n_real = 0, n_ray = 0;
    SixSums row;
    // The row goes back to Python whether ok is true or false, so it starts from a known value.
    set_zero(row);
    const bool ok = integrate_layout(lay, rho, rtol, depth, rule,
                                     CountingPaths{&n_detour, &n_real, &n_ray}, row, nullptr);
    py::dict counts;
    counts["detour"] = n_detour;
    counts["real"] = n_real;
    counts["ray"] = n_ray;
    return py::make_tuple(ok, six_of(row), counts);
}

}  // namespace

void register_kernel_testing(py::module_& m) {
    m.def("cdiv", [](cplx n, cplx d) { return cdiv(n, d); }, py::arg("n"), py::arg("d"));
    m.def("csqrt", [](const ComplexArrayIn& z) { return map_complex(z, csqrt); }, py::arg("z"));
    m.def("cexp", [](cplx z) { return cexp(z); }, py::arg("z"));
    m.def("clog", [](cplx z) { return clog(z); }, py::arg("z"));

    m.def(
        "vertical_gamma",
        [](const ComplexArrayIn& lam, cplx k) {
            // k is the same for the whole array; only lam varies from element to element.
            return map_complex(lam, [k](cplx l) { return vertical_gamma(l, k); });
        },
        py::arg("lam"), py::arg("k"));

    m.def(
        "six_kernel",
        [](double k_p, cplx k_m, double z, double zp, const ComplexArrayIn& lam) {
            // unchecked<1> throws unless lam is one-dimensional; after that check, the element
            // accesses in the loop are not bounds-checked.
            const auto lv = lam.unchecked<1>();
            const KernelContext ctx = context_of(k_p, k_m, z, zp);
            Six out({lv.shape(0), static_cast<py::ssize_t>(6)});
            auto o = out.mutable_unchecked<2>();
            // One record serves all rows, so six_kernel has to set all six entries on each call;
            // an entry left alone would carry over from the previous lambda.
            SixSums s;
            for (py::ssize_t i = 0; i < lv.shape(0); ++i) {
                six_kernel(ctx, lv(i), s);
                for (int c = 0; c < 6; ++c) o(i, c) = s.c[c];
            }
            return out;
        },
        py::arg("k_p"), py::arg("k_m"), py::arg("z"), py::arg("zp"), py::arg("lam"));

    m.def(
        "section_ends",
        [](double k_p, cplx k_m, double lam_mult, double dz) {
            const SectionEnds e = section_ends(k_p, k_m, lam_mult, dz);
            return py::make_tuple(e.a, e.b);
        },
        py::arg("k_p"), py::arg("k_m"), py::arg("lam_mult"), py::arg("dz"));

    m.def(
        "detour_height",
        [](double a, double detour, double rho) {
            // The NaN mode is fixed to keep and is not an argument from Python.
            return detour_height(a, detour, rho, NanHeight::keep);
        },
        py::arg("a"), py::arg("detour"), py::arg("rho"));

    m.def(
        "plan_layout",
        [](double k_p, cplx k_m, double rho, double z, double zp, double lam_mult,
           double detour) {
            PlanLayout lay;
            plan_layout(k_p, k_m, rho, z, zp, lam_mult, detour, lay);
            py::list breaks, rays;
            // Only the first count breaks and the first n_rays rays are copied; entries past those
            // counts are not part of the layout and are not shown to Python.
            for (int i = 0; i < lay.count; ++i) breaks.append(lay.breaks[i]);
            for (int r = 0; r < lay.n_rays; ++r)
                rays.append(py::make_tuple(lay.ray_kind[r], lay.ray_dir[r]));
            py::dict d;
            d["a"] = lay.a;
            d["b"] = lay.b;
            d["h"] = lay.h;
            d["s"] = lay.s;
            d["breaks"] = breaks;
            d["rays"] = rays;
            return d;
        },
        py::arg("k_p"), py::arg("k_m"), py::arg("rho"), py::arg("z"), py::arg("zp"),
        py::arg("lam_mult"), py::arg("detour"));

    m.def(
        "real_panel_sum",
        [](double k_p, cplx k_m, double z, double zp, double rho, double t0, double t1,
           const RealArray& gx, const RealArray& gw) {
            const GaussRule g = rule_of(gx, gw);
            const KernelContext ctx = context_of(k_p, k_m, z, zp);
            SixSums s;
            // Calls the routine for real paths directly, with the rule unpacked into nodes,
            // weights and length, so exactly one panel is summed and no refinement takes place.
            real_panel_sum(RealPath{ctx, rho}, t0, t1, g.x, g.w, g.m, s);
            return six_of(s);
        },
        py::arg("k_p"), py::arg("k_m"), py::arg("z"), py::arg("zp"), py::arg("rho"),
        py::arg("t0"), py::arg("t1"), py::arg("gx"), py::arg("gw"));

    m.def(
        "detour_panel_sum",
        [](double k_p, cplx k_m, double z, double zp, double rho, double a, double h, double t0,
           double t1, const RealArray& gx, const RealArray& gw) {
            const GaussRule g = rule_of(gx, gw);
            const KernelContext ctx = context_of(k_p, k_m, z, zp);
            // A detour is described on top of a real path, which supplies the context and rho; a
            // and h are the only values the detour adds.
            const RealPath real{ctx, rho};
            SixSums s;
            detour_panel_sum(DetourPath{real, a, h}, t0, t1, g.x, g.w, g.m, s);
            return six_of(s);
        },
        py::arg("k_p"), py::arg("k_m"), py::arg("z"), py::arg("zp"), py::arg("rho"),
        py::arg("a"), py::arg("h"), py::arg("t0"), py::arg("t1"), py::arg("gx"), py::arg("gw"));

    m.def(
        "ray_panel_sum",
        [](double k_p, cplx k_m, double z, double zp, double rho, cplx lambda0, cplx d,
           int32_t kind, double t0, double t1, const RealArray& gx, const RealArray& gw) {
            const GaussRule g = rule_of(gx, gw);
            const KernelContext ctx = context_of(k_p, k_m, z, zp);
            SixSums s;
            // The record takes rho and kind after lambda0 and d, which differs from the order of
            // the Python arguments, where rho comes first.
            ray_panel_sum(RayPath{ctx, lambda0, d, rho, kind}, t0, t1, g.x, g.w, g.m, s);
            return six_of(s);
        },
        py::arg("k_p"), py::arg("k_m"), py::arg("z"), py::arg("zp"), py::arg("rho"),
        py::arg("lambda0"), py::arg("d"), py::arg("kind"), py::arg("t0"), py::arg("t1"),
        py::arg("gx"), py::arg("gw"));

    m.def(
        "adaptive_real",
        [](double k_p, cplx k_m, double z, double zp, double rho, double t0, double t1,
           double rtol, int32_t depth, const RealArray& gx, const RealArray& gw) {
            const GaussRule g = rule_of(gx, gw);
            const KernelContext ctx = context_of(k_p, k_m, z, zp);
            const RealPath real{ctx, rho};
            long count = 0;
            // The wrapper refers to real and count, both locals that outlive the call. count ends
            // as the number of panel sums the refinement took over [t0, t1], which shows how hard
            // the tolerance and depth made it work.
            const SixSums s =
                adaptive_panels(Counted<RealPath>{real, &count}, t0, t1, rtol, depth, g, nullptr);
            return py::make_tuple(six_of(s), count);
        },
        py::arg("k_p"), py::arg("k_m"), py::arg("z"), py::arg("zp"), py::arg("rho"),
        py::arg("t0"), py::arg("t1"), py::arg("rtol"), py::arg("depth"), py::arg("gx"),
        py::arg("gw"));

    m.def(
        "rotated_tail",
        [](double k_p, cplx k_m, double z, double zp, double rho, double b, double s, cplx d,
           int32_t kind, double rtol, int32_t depth, const RealArray& gx, const RealArray& gw) {
            const GaussRule g = rule_of(gx, gw);
            const KernelContext ctx = context_of(k_p, k_m, z, zp);
            // The ray starts on the real axis at b, so its lambda0 is b + 0i; d then gives the
            // direction in which it leaves the axis.
            const RayPath ray{ctx, cplx(b, 0.0), d, rho, kind};
            long count = 0;
            SixSums total;
            // ok, the sums and the count are all returned, so a test can look at a failed tail as
            // well as a finished one.
            const bool ok = rotated_tail(Counted<RayPath>{ray, &count}, b, s, rtol, depth, g, total);
            return py::make_tuple(ok, six_of(total), count);
        },
        py::arg("k_p"), py::arg("k_m"), py::arg("z"), py::arg("zp"), py::arg("rho"),
        py::arg("b"), py::arg("s"), py::arg("d"), py::arg("kind"), py::arg("rtol"),
        py::arg("depth"), py::arg("gx"), py::arg("gw"));

    // rho comes before z and zp here, while the panel and tail bindings take it after them. All
    // three are plain doubles, so positional calls that mix up the two orders are not caught.
    m.def(
        "point_plan",
        [](double k_p, cplx k_m, double rho, double z, double zp, double rtol, double lam_mult,
           int32_t depth, double detour, const RealArray& gx, const RealArray& gw) {
            const GaussRule g = rule_of(gx, gw);
            SixSums row;
            set_zero(row);
            const bool ok = point_plan(k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, g, row);
            return py::make_tuple(ok, six_of(row));
        },
        py::arg("k_p"), py::arg("k_m"), py::arg("rho"), py::arg("z"), py::arg("zp"),
        py::arg("rtol"), py::arg("lam_mult"), py::arg("depth"), py::arg("detour"), py::arg("gx"),
        py::arg("gw"));

    m.def("counted_point_plan", &counted_point_plan, py::arg("k_p"), py::arg("k_m"),
          py::arg("rho"), py::arg("z"), py::arg("zp"), py::arg("rtol"), py::arg("lam_mult"),
          py::arg("depth"), py::arg("detour"), py::arg("gx"), py::arg("gw"));

    // The per-node floor of the batch path: six_kernel and bessel_j0 at every lambda,
    // repeated, accumulated so that nothing is optimised away.  GIL released.
    m.def(
        "kernel_floor",
        [](double k_p, cplx k_m, double z, double zp, double rho, const RealArray& lam,
           int32_t repeats) {
            const auto lv = lam.unchecked<1>();
            const KernelContext ctx = context_of(k_p, k_m, z, zp);
            cplx acc(0.0, 0.0);
            {
                // The loop reads lam through the unchecked view and otherwise uses locals, so it
                // needs no Python call. The array stays alive because the caller's argument holds
                // it.
                py::gil_scoped_release release;
                SixSums k;
                for (int32_t r = 0; r < repeats; ++r) {
                    for (py::ssize_t i = 0; i < lv.shape(0); ++i) {
                        const double t = lv(i);
                        six_kernel(ctx, cplx(t, 0.0), k);
                        // The Bessel factor is computed once per node and shared by the six
                        // components. With 100 lambdas and 3 repeats the loop makes 300 six_kernel
                        // calls, 300 bessel_j0 calls and 1800 products.
                        const cplx f = bessel_j0(cplx(rho * t, 0.0));
                        // The sum runs over nodes, components and repeats without weights, so it
                        // grows with repeats and is not an integral; with repeats = 0 it stays
                        // zero.
                        for (int c = 0; c < 6; ++c) acc += cmul(k.c[c], f);
                    }
                }
            }
            return acc;
        },
        py::arg("k_p"), py::arg("k_m"), py::arg("z"), py::arg("zp"), py::arg("rho"),
        py::arg("lam"), py::arg("repeats"));

    // The setting outlasts the call and applies to later parallel regions started from this
    // thread, so a test that changes it should first read omp_get_max_threads and put that value
    // back.
    m.def("omp_set_num_threads", [](int n) { omp_set_num_threads(n); }, py::arg("n"));
    m.def("omp_get_max_threads", []() { return omp_get_max_threads(); });
}

}  // namespace nia
