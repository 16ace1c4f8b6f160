// Reading the six integrals from a piecewise Chebyshev table (six_table.h).
#include "table/six_table.h"

#include "special/complex_ops.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace nia {

namespace {

// Points one thread takes between two looks at the cancellation flag: about a
// millisecond of table reads.
constexpr std::int64_t kPointsPerBlock = 1024;

// T_0 .. T_{n-1} at x in [-1, 1] by the three-term recurrence.
inline void chebyshev_terms(double x, std::int32_t n, double* t) noexcept {
    t[0] = 1.0;
    if (n > 1) t[1] = x;
    const double two_x = 2.0 * x;
    for (std::int32_t k = 2; k < n; ++k) t[k] = two_x * t[k - 1] - t[k - 2];
}

// The leaf's position of v on [lo, hi], mapped onto [-1, 1].
inline double unit_coordinate(double v, double lo, double hi) noexcept {
    return ((v - lo) - (hi - v)) / (hi - lo);
}

void nan_row(cplx* row) noexcept {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    for (int c = 0; c < 6; ++c) row[c] = cplx(nan, nan);
}

// One point's row; returns 0 (a row), 1 (direct leaf) or 2 (outside its leaf).
int point_row(const SixTableData& d, double rho, double z, double zp, cplx* row) noexcept {
    const double at[3] = {rho, z, zp};
    std::int32_t node = 0;
    while (d.node_dim[node] >= 0) {
        const std::int32_t dim = d.node_dim[node];
        node = d.node_next[node] + (at[dim] > d.node_cut[node] ? 1 : 0);
    }
    const std::int32_t leaf = d.node_next[node];
    const double* lo = &d.leaf_lo[3 * static_cast<std::size_t>(leaf)];
    const double* hi = &d.leaf_hi[3 * static_cast<std::size_t>(leaf)];
    for (int a = 0; a < 3; ++a)
        if (!(at[a] >= lo[a] && at[a] <= hi[a])) return 2;
    if (d.leaf_direct[leaf]) return 1;

    const std::int32_t* n = &d.leaf_n[3 * static_cast<std::size_t>(leaf)];
    double tx[kTableMaxTerms], ty[kTableMaxTerms], tw[kTableMaxTerms];
    chebyshev_terms(unit_coordinate(rho, lo[0], hi[0]), n[0], tx);
    chebyshev_terms(unit_coordinate(z, lo[1], hi[1]), n[1], ty);
    chebyshev_terms(unit_coordinate(zp, lo[2], hi[2]), n[2], tw);

    double acc[kTermDoubles] = {};
    for (std::int64_t r = d.leaf_rec[leaf]; r < d.leaf_rec[leaf + 1]; ++r) {
        const double* c = &d.coef[kTermDoubles * static_cast<std::size_t>(d.rec_off[r])];
        double inner[kTermDoubles] = {};
        const std::int32_t nk = d.rec_nk[r];
        for (std::int32_t k = 0; k < nk; ++k, c += kTermDoubles)
            for (std::size_t q = 0; q < kTermDoubles; ++q) inner[q] += c[q] * tw[k];
        const double w = tx[d.rec_i[r]] * ty[d.rec_j[r]];
        for (std::size_t q = 0; q < kTermDoubles; ++q) acc[q] += w * inner[q];
    }

    // exp(-i k_p R_a) exp(i k_m zp) = exp(-Im k_m zp) e^(i (Re k_m zp - k_p R_a)),
    // times the corner's growth 1 + c / R_h.
    const CornerTerms corner = corner_terms(d.k_p, d.k_m, rho, z, zp);
    const double phase = d.k_m.real() * zp - d.k_p * corner.air;
    const double size = std::exp(-d.k_m.imag() * zp) * corner.growth;
    const double fr = size * std::cos(phase), fi = size * std::sin(phase);
    for (int c = 0; c < 6; ++c) {
        const double gr = acc[2 * c], gi = acc[2 * c + 1];
        row[c] = cplx(gr * fr - gi * fi, gr * fi + gi * fr);
    }
    row[4] += corner.q5;
    return 0;
}

}  // namespace

CornerTerms corner_terms(double k_p, cplx k_m, double rho, double z, double zp) noexcept {
    // S = k_m^2 + k_p^2; the fifth row value's quasi-static part is
    // -(2 / S) d^2/dh^2 (1 / R_h) = -(2 / S) (2 h^2 - rho^2) / R_h^5, h = z - zp.
    const double kmax = std::max(k_p, std::abs(k_m));
    const double h = z - zp;
    const double r = std::hypot(rho, h);
    const double l = 1.0 / kmax;
    const cplx s = k_m * k_m + cplx(k_p * k_p, 0.0);
    const double window = std::exp(-(r / l) * (r / l));
    const double r2 = r * r;
    const double shape = (2.0 * h * h - rho * rho) / (r2 * r2 * r) * window;
    const cplx q5 = cdiv(cplx(-2.0 * shape, 0.0), s);
    return CornerTerms{std::hypot(rho, z + l), 1.0 + l / r, q5};
}

void six_table_rows(const SixTableData& data, const double* rho, const double* z,
                    const double* zp, std::int64_t n, int threads, cplx* out,
                    std::uint8_t* direct, const CancelFlag* cancel) noexcept {
    const std::int64_t blocks = (n + kPointsPerBlock - 1) / kPointsPerBlock;
#pragma omp parallel for num_threads(threads) if (threads > 1) schedule(dynamic, 1)
    for (std::int64_t b = 0; b < blocks; ++b) {
        if (cancelled(cancel)) continue;
        const std::int64_t end = std::min(n, (b + 1) * kPointsPerBlock);
        for (std::int64_t i = b * kPointsPerBlock; i < end; ++i) {
            const int kind = point_row(data, rho[i], z[i], zp[i], out + 6 * i);
            if (kind != 0) nan_row(out + 6 * i);
            direct[i] = static_cast<std::uint8_t>(kind);
        }
    }
}

}  // namespace nia
