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

bool in_range(std::int64_t v, std::int64_t lo, std::int64_t hi) { return v >= lo && v < hi; }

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

std::string six_table_problem(const SixTableData& d) {
    const std::int64_t n_node = static_cast<std::int64_t>(d.node_dim.size());
    const std::int64_t n_leaf = static_cast<std::int64_t>(d.leaf_direct.size());
    const std::int64_t n_rec = static_cast<std::int64_t>(d.rec_i.size());
    if (n_node == 0 || d.node_next.size() != d.node_dim.size() ||
        d.node_cut.size() != d.node_dim.size())
        return "the tree's arrays differ in length";
    if (d.leaf_lo.size() != 3 * d.leaf_direct.size() || d.leaf_hi.size() != d.leaf_lo.size() ||
        d.leaf_n.size() != d.leaf_lo.size() ||
        d.leaf_rec.size() != d.leaf_direct.size() + 1)
        return "the leaves' arrays differ in length";
    if (d.rec_j.size() != d.rec_i.size() || d.rec_nk.size() != d.rec_i.size() ||
        d.rec_off.size() != d.rec_i.size())
        return "the records' arrays differ in length";
    if (d.coef.size() % kTermDoubles != 0) return "the terms' array has a partial term";
    const std::int64_t n_term = static_cast<std::int64_t>(d.coef.size() / kTermDoubles);
    for (std::int64_t i = 0; i < n_node; ++i) {
        const std::int32_t dim = d.node_dim[i];
        if (dim == -1) {
            if (!in_range(d.node_next[i], 0, n_leaf)) return "a node names a missing leaf";
        } else if (dim < 0 || dim > 2 || !std::isfinite(d.node_cut[i]) ||
                   !(d.node_next[i] > i && d.node_next[i] + 1 < n_node)) {
            return "a node's cut or children are out of range";
        }
    }
    if (d.leaf_rec[0] != 0 || d.leaf_rec[n_leaf] != n_rec) return "the leaves' records do not cover the records";
    for (std::int64_t l = 0; l < n_leaf; ++l) {
        if (d.leaf_rec[l + 1] < d.leaf_rec[l]) return "the leaves' records decrease";
        for (int a = 0; a < 3; ++a) {
            const double lo = d.leaf_lo[3 * l + a], hi = d.leaf_hi[3 * l + a];
            const std::int32_t n = d.leaf_n[3 * l + a];
            if (!(std::isfinite(lo) && std::isfinite(hi) && lo < hi)) return "a leaf's box is empty";
            if (!(n >= 1 && n <= kTableMaxTerms)) return "a leaf's term count is out of range";
        }
        for (std::int64_t r = d.leaf_rec[l]; r < d.leaf_rec[l + 1]; ++r) {
            if (!in_range(d.rec_i[r], 0, d.leaf_n[3 * l]) || !in_range(d.rec_j[r], 0, d.leaf_n[3 * l + 1]) ||
                !(d.rec_nk[r] >= 1 && d.rec_nk[r] <= d.leaf_n[3 * l + 2]) ||
                !(d.rec_off[r] >= 0 && d.rec_off[r] + d.rec_nk[r] <= n_term))
                return "a record is out of range";
        }
    }
    if (!(std::isfinite(d.k_p) && std::isfinite(d.k_m.real()) && std::isfinite(d.k_m.imag())))
        return "the media are not finite";
    for (double c : d.coef)
        if (!std::isfinite(c)) return "a term is not finite";
    return {};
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
