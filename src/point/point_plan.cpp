#include "point/point_plan.h"

#include <cmath>

#include "kernel/contour_shape.h"

namespace nia {

namespace {

// j/7 for j = 1..6, each the double product j * (1/7) (c_5 is one ulp below the
// double nearest 5/7).  The detour is cut at a * c_j.  The column tables cut the
// same detour at (j a) * (1/7), which can differ in the last bit: keep both as they are.
constexpr double kSevenths[6] = {0.14285714285714285, 0.2857142857142857,
                                 0.42857142857142855, 0.5714285714285714,
                                 0.7142857142857142,  0.8571428571428571};

// Breakpoints around a branch point's real part x: x first, then the pairs closing in.
constexpr double kNearBranch[5] = {1.0, 0.85, 1.15, 0.6, 1.4};
constexpr int kGroupSize = 5;

constexpr double kSqrt2 = 1.4142135623730951;  // sqrt(2) rounded to double
// e^{i pi/4} = (cos pi/4, sin pi/4), pi/4 = 0.7853981633974483 rounded to double
constexpr double kCos45 = 0.7071067811865476;
constexpr double kSin45 = 0.7071067811865475;

// Enters x * f for the five factors when the product is > 0 and not >= a (NaN never).
void add_group(double x, double a, double* breaks, int& count) {
    for (int i = 0; i < kGroupSize; ++i) {
        const double c = kNearBranch[i] * x;
        if (c > 0.0 && !(c >= a)) breaks[count++] = c;
    }
}

// Ascending insertion sort in place, then consecutive exactly equal entries collapsed.
int sort_and_collapse(double* v, int n) {
    for (int i = 1; i < n; ++i) {
        const double key = v[i];
        int j = i;
        while (j > 0 && v[j - 1] > key) {
            v[j] = v[j - 1];
            --j;
        }
        v[j] = key;
    }
    if (n == 0) return 0;
    int kept = 1;
    for (int i = 1; i < n; ++i) {
        if (!(v[i] == v[kept - 1])) v[kept++] = v[i];
    }
    return kept;
}

}  // namespace

void plan_layout(double k_p, cplx k_m, double rho, double z, double zp, double lam_mult,
                 double detour, PlanLayout& out) noexcept {
    const SectionEnds ends = section_ends(k_p, k_m, lam_mult, z - zp);
    out.a = ends.a;
    out.b = ends.b;
    out.h = detour_height(out.a, detour, rho, NanHeight::keep);
    out.ctx = KernelContext{z, zp, make_medium_pair(k_p, k_m)};

    int count = 0;
    out.breaks[count++] = 0.0;
    out.breaks[count++] = out.a;
    for (double c : kSevenths) out.breaks[count++] = out.a * c;
    add_group(k_p, out.a, out.breaks, count);
    if (kBreakSlots - count >= kGroupSize) add_group(std::fabs(k_m.real()), out.a, out.breaks, count);
    out.count = sort_and_collapse(out.breaks, count);

    out.s = kSqrt2 / ((z - zp) + rho);
    if (rho == 0.0) {  // J0(0) = 1: one ray, no Hankel factor
        out.n_rays = 1;
        out.ray_kind[0] = 0;
        out.ray_dir[0] = cplx(kCos45, kSin45);
    } else {           // H0^(1) decays above the real axis, H0^(2) below
        out.n_rays = 2;
        out.ray_kind[0] = 1;
        out.ray_dir[0] = cplx(kCos45, kSin45);
        out.ray_kind[1] = 2;
        out.ray_dir[1] = cplx(kCos45, -kSin45);
    }
}

bool point_plan(double k_p, cplx k_m, double rho, double z, double zp, double rtol,
                double lam_mult, int32_t depth, double detour, const GaussRule& rule,
                SixSums& row, const CancelFlag* cancel) noexcept {
    PlanLayout lay;
    plan_layout(k_p, k_m, rho, z, zp, lam_mult, detour, lay);
    return integrate_layout(lay, rho, rtol, depth, rule, SamePaths{}, row, cancel);
}

}  // namespace nia
