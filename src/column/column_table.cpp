#include "column/column_table.h"

#include <cmath>
#include <limits>
#include <new>

#include "kernel/contour_shape.h"
#include "special/bessel_j0.h"
#include "special/hankel0.h"

namespace nia {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;          // one period of J0(rho lambda) is 2 pi / rho
constexpr double kSeventh = 1.0 / 7.0;                // the detour is cut at its sevenths
constexpr double kTailFirstStep = 0.3535533905932738; // sqrt(2)/4: first tail step times (rho + dz)
constexpr double kTailLength = 84.8528137423857;      // 60 sqrt(2): e^-60 along a 45-degree ray, times (rho + dz)
constexpr double kRayRe = 0.7071067811865476;         // Re exp(i pi/4)
constexpr double kRayIm = 0.7071067811865475;         // Im exp(i pi/4)
// Multiples f of k_p and |Re k_m| cut into the detour (u = D + D f): the branch
// points and points around them, so the sub-panels crowd where gamma bends.
constexpr double kBranchOffsets[5] = {0.0, -0.15, 0.15, -0.4, 0.4};

// First tail step: the smaller of sqrt(2)/4 / (rho + dz) and b (b on equality
// or NaN).
double first_tail_step(double rho_plus_dz, double b) {
    const double v = kTailFirstStep / rho_plus_dz;
    return (v < b) ? v : b;
}

// Ascending insertion sort; NaN entries stay where the comparisons leave them.
void sort_ascending(std::vector<double>& e) {
    for (std::size_t i = 1; i < e.size(); ++i) {
        const double x = e[i];
        std::size_t j = i;
        while (j > 0 && e[j - 1] > x) {
            e[j] = e[j - 1];
            --j;
        }
        e[j] = x;
    }
}

// Collapses runs of equal entries to one (exact equality).
void drop_repeats(std::vector<double>& e) {
    if (e.empty()) return;
    std::size_t kept = 1;
    for (std::size_t i = 1; i < e.size(); ++i)
        if (!(e[i] == e[kept - 1])) e[kept++] = e[i];
    e.resize(kept);
}

// Room for `count` more entries; a count no list can hold fails at once, as the
// growth would fail later.
template <class List>
void reserve_more(List& list, double count) {
    const double total = static_cast<double>(list.size()) + count;
    if (!(total < static_cast<double>(list.max_size()))) {
        if (std::isnan(count)) return;  // NaN edges: no estimate, grow as needed
        throw std::bad_alloc();
    }
    list.reserve(static_cast<std::size_t>(total));
}

// Edges of the detour section [0, a]: 0, a, the sevenths, then the branch-point
// candidates, sorted and without repeats.  The sevenths round as (i a)(1/7)
// here; the batch path rounds them as a c_j with c_j = j (1/7) in double.
void detour_edges(double a, double k_p, cplx k_m, std::vector<double>& edges) {
    edges.clear();
    edges.push_back(0.0);
    edges.push_back(a);
    for (int i = 1; i <= 6; ++i) edges.push_back((static_cast<double>(i) * a) * kSeventh);
    const double branch[2] = {k_p, std::fabs(k_m.real())};
    for (double d : branch)
        for (double f : kBranchOffsets) {
            const double u = std::fma(d, f, d);
            if (u > 0.0 && u < a) edges.push_back(u);
        }
    sort_ascending(edges);
    drop_repeats(edges);
}

// Longest refined piece: one period 2 pi / rho of J0(rho lambda), unlimited at rho = 0.
double period_limit(double rho) {
    return (rho > 0.0) ? kTwoPi / rho : std::numeric_limits<double>::infinity();
}

// Length of the refined piece that starts at `last` on the way to edge e: the
// gap, at most maxlen, and at most `last` itself when it is positive (a NaN gap
// stays NaN).
double refine_step(double last, double e, double maxlen) {
    double step = e - last;
    step = (maxlen < step) ? maxlen : step;
    if (last > 0.0) step = (last < step) ? last : step;
    return step;
}

// Number of pieces refine_edges makes of `edges`, without making them: the
// doubling steps from a small positive left end are walked one by one (at most
// about 2100 of them), the steps of one period maxlen that follow are counted
// in closed form, with one piece to spare for the rounding of their sum.  An
// interval that does not run forwards (reversed, empty or NaN) is one piece.
double refined_piece_count(const std::vector<double>& edges, double rho) {
    const double maxlen = period_limit(rho);
    double pieces = 0.0;
    for (std::size_t i = 1; i < edges.size(); ++i) {
        const double e = edges[i];
        double last = edges[i - 1];
        for (;;) {
            const double step = refine_step(last, e, maxlen);
            if (step == maxlen && last >= 0.0 && std::isfinite(maxlen)) {
                // Every later step is one period too (the left end only grows):
                // the rest in closed form, one piece spare for rounding.
                pieces += std::ceil((e - last) / maxlen) + 1.0;
                break;
            }
            const double x = last + step;
            if (!(x < e)) {
                pieces += 1.0;
                break;
            }
            pieces += 1.0;
            last = x;
        }
    }
    return pieces;
}

}  // namespace

double column_table_nodes(double rho, double k_p, cplx k_m, double dz, double lam_mult,
                          std::int32_t p, std::int32_t n) {
    const SectionEnds ends = section_ends(k_p, k_m, lam_mult, dz);
    const double rho_plus_dz = rho + dz;
    if (!(first_tail_step(rho_plus_dz, ends.b) > 0.0)) return 0.0;  // no table is built
    std::vector<double> edges;
    detour_edges(ends.a, k_p, k_m, edges);
    double pieces = refined_piece_count(edges, rho);
    edges.assign({ends.a, ends.b});
    pieces += refined_piece_count(edges, rho);
    tail_edges(rho_plus_dz, ends.b, edges);
    const double rays = (rho == 0.0) ? 1.0 : 2.0;
    pieces += rays * static_cast<double>(edges.size() - 1);
    return pieces * std::ldexp(1.0, p) * static_cast<double>(n);
}

void ColumnTable::release() {
    AlignedDoubles().swap(term_im);
    AlignedDoubles().swap(term_re);
    AlignedDoubles().swap(gm_im);
    AlignedDoubles().swap(gm_re);
    AlignedDoubles().swap(gp_im);
    AlignedDoubles().swap(gp_re);
    AlignedComplex().swap(factors);
    AlignedComplex().swap(nodes);
    AlignedDoubles().swap(param_weights);
    AlignedDoubles().swap(params);
    std::vector<double>().swap(refined);
    std::vector<double>().swap(edges);
}

void refine_edges(const std::vector<double>& edges, double rho, std::vector<double>& refined) {
    refined.clear();
    if (edges.empty()) return;
    const double maxlen = period_limit(rho);

    // Pieces limited by maxlen plus one per edge; the doubling from a small left
    // end adds at most a few thousand more and grows the list as it goes.
    double estimate = 1.0;
    for (std::size_t i = 1; i < edges.size(); ++i)
        estimate += std::fabs(edges[i] - edges[i - 1]) / maxlen + 1.0;
    reserve_more(refined, estimate);

    refined.push_back(edges[0]);
    for (std::size_t i = 1; i < edges.size(); ++i) {
        const double e = edges[i];
        for (;;) {
            const double last = refined.back();
            const double x = last + refine_step(last, e, maxlen);
            // Stop on x >= e, and on a NaN comparison: a NaN edge ends its piece.
            if (!(x < e)) break;
            refined.push_back(x);
        }
        refined.push_back(e);
    }
}

void panel_gauss_nodes(const std::vector<double>& edges, std::int32_t p, const double* gx,
                       const double* gw, std::int32_t n, AlignedDoubles& params,
                       AlignedDoubles& weights, const CancelFlag* cancel) {
    params.clear();
    weights.clear();
    if (edges.size() < 2 || n < 1) return;
    const std::int64_t nsub = std::int64_t{1} << p;
    const double count = static_cast<double>(edges.size() - 1) * static_cast<double>(nsub) *
                         static_cast<double>(n);
    reserve_more(params, count);
    reserve_more(weights, count);
    const double inv_nsub = 1.0 / static_cast<double>(nsub);
    // Nodes laid since the last look at the flag: a real section of 40 million
    // nodes takes about 0.4 s to lay.
    std::size_t since_check = kNodesPerCancelCheck;
    for (std::size_t e = 0; e + 1 < edges.size(); ++e) {
        const double e0 = edges[e], e1 = edges[e + 1];
        const double step = (e1 - e0) * inv_nsub;
        for (std::int64_t j = 0; j < nsub; ++j) {
            if (since_check >= kNodesPerCancelCheck) {
                if (cancelled(cancel)) return;
                since_check = 0;
            }
            since_check += static_cast<std::size_t>(n);
            const double lo = std::fma(step, static_cast<double>(j), e0);
            const double hi = (j == nsub - 1) ? e1 : std::fma(step, static_cast<double>(j + 1), e0);
            const double half = (hi - lo) * 0.5;
            const double mid = std::fma(hi, 0.5, lo * 0.5);
            for (std::int32_t k = 0; k < n; ++k) {
                params.push_back(std::fma(half, gx[k], mid));
                weights.push_back(half * gw[k]);
            }
        }
    }
}

bool tail_edges(double rho_plus_dz, double b, std::vector<double>& edges) {
    edges.clear();
    double v = first_tail_step(rho_plus_dz, b);
    // A step that is not positive never reaches T: no tail can be laid.
    if (!(v > 0.0)) return false;
    const double t_end = kTailLength / rho_plus_dz;
    edges.push_back(0.0);
    // v doubles every pass, so the loop ends (at the latest when the edge
    // reaches infinity, which is not below any T).
    while (t_end > edges.back()) {
        edges.push_back(edges.back() + v);
        v *= 2.0;
    }
    return true;
}

void build_column_table(double rho, double k_p, cplx k_m, double dz, double lam_mult,
                        std::int32_t p, double detour, const double* gx, const double* gw,
                        std::int32_t n, ColumnTable& table, const CancelFlag* cancel) {
    std::vector<double>& edges = table.edges;
    std::vector<double>& refined = table.refined;
    AlignedDoubles& ts = table.params;
    AlignedDoubles& ws = table.param_weights;
    AlignedComplex& nodes = table.nodes;
    AlignedComplex& factors = table.factors;
    edges.clear();
    nodes.clear();
    factors.clear();

    const SectionEnds ends = section_ends(k_p, k_m, lam_mult, dz);
    const double a = ends.a, b = ends.b;
    const double rho_plus_dz = rho + dz;

    // Without a tail (first step not positive) the column has no finite rule.
    table.tail_laid = first_tail_step(rho_plus_dz, b) > 0.0;
    if (!table.tail_laid) return;

    const double h = detour_height(a, detour, rho, NanHeight::floor);

    // Room for every section at once: the count never falls short of the nodes
    // laid, so the lists are never moved to a larger block (a copy of up to
    // 1.3 GB that no flag could interrupt).  The reserve_more of each section
    // below then finds the room there; it grows the lists only for a count
    // that could not be made (NaN edges).
    const double all_nodes = column_table_nodes(rho, k_p, k_m, dz, lam_mult, p, n);
    if (std::isfinite(all_nodes)) {
        reserve_more(nodes, all_nodes);
        reserve_more(factors, all_nodes);
    }

    detour_edges(a, k_p, k_m, edges);
    refine_edges(edges, rho, refined);
    panel_gauss_nodes(refined, p, gx, gw, n, ts, ws, cancel);
    if (cancelled(cancel)) return;

    const double inv_a = 1.0 / a;
    reserve_more(nodes, static_cast<double>(ts.size()));
    reserve_more(factors, static_cast<double>(ts.size()));
    for (std::size_t i = 0; i < ts.size(); ++i) {
        if (i % kNodesPerCancelCheck == 0 && cancelled(cancel)) return;
        const double t = ts[i], w = ws[i];
        const double phi = (t * kPi) * inv_a;
        const double s = std::sin(phi), c = std::cos(phi);
        const double y = s * h;
        const cplx j0 = bessel_j0(cplx(t * rho, y * rho));
        // w J0(rho lambda) lambda'(t), lambda'(t) = 1 + i h (pi/a) cos phi
        const double slope = (c * kPi) * (inv_a * (h * w));
        nodes.push_back(cplx(t, y));
        factors.push_back(cmul(j0, cplx(w, slope)));
    }

    // Real section [a, b], run backwards when b < a.
    edges.clear();
    edges.push_back(a);
    edges.push_back(b);
    refine_edges(edges, rho, refined);
    panel_gauss_nodes(refined, p, gx, gw, n, ts, ws, cancel);
    if (cancelled(cancel)) return;
    reserve_more(nodes, static_cast<double>(ts.size()));
    reserve_more(factors, static_cast<double>(ts.size()));
    for (std::size_t i = 0; i < ts.size(); ++i) {
        if (i % kNodesPerCancelCheck == 0 && cancelled(cancel)) return;
        const double t = ts[i], w = ws[i];
        const cplx j0 = bessel_j0(cplx(t * rho, 0.0));
        nodes.push_back(cplx(t, 0.0));
        factors.push_back(cplx(w * j0.real(), w * j0.imag()));
    }

    // Tails from b along exp(+-i pi/4); their edges are not refined.
    tail_edges(rho_plus_dz, b, edges);
    panel_gauss_nodes(edges, p, gx, gw, n, ts, ws, cancel);
    if (cancelled(cancel)) return;
    if (rho == 0.0) {
        // J0(0) = 1: one ray into the upper half-plane, factor w d.
        reserve_more(nodes, static_cast<double>(ts.size()));
        reserve_more(factors, static_cast<double>(ts.size()));
        for (std::size_t i = 0; i < ts.size(); ++i) {
        if (i % kNodesPerCancelCheck == 0 && cancelled(cancel)) return;
            const double t = ts[i], w = ws[i];
            nodes.push_back(cplx(std::fma(t, kRayRe, b), kRayIm * t));
            factors.push_back(cplx(kRayRe * w, kRayIm * w));
        }
        return;
    }
    // J0 = (H0^(1) + H0^(2)) / 2: H0^(1) decays on the upper ray, H0^(2) on the lower.
    reserve_more(nodes, 2.0 * static_cast<double>(ts.size()));
    reserve_more(factors, 2.0 * static_cast<double>(ts.size()));
    for (std::size_t i = 0; i < ts.size(); ++i) {
        if (i % kNodesPerCancelCheck == 0 && cancelled(cancel)) return;
        const double t = ts[i], w = ws[i];
        const cplx lambda(std::fma(t, kRayRe, b), t * kRayIm);
        const cplx h1 = guarded_hankel0(1, cplx(rho * lambda.real(), rho * lambda.imag()));
        nodes.push_back(lambda);
        factors.push_back(cmul(h1, cplx((w * kRayRe) * 0.5, (w * kRayIm) * 0.5)));
    }
    for (std::size_t i = 0; i < ts.size(); ++i) {
        if (i % kNodesPerCancelCheck == 0 && cancelled(cancel)) return;
        const double t = ts[i], w = ws[i];
        const cplx lambda(std::fma(t, kRayRe, b), -(kRayIm * t));
        const cplx h2 = guarded_hankel0(2, cplx(rho * lambda.real(), rho * lambda.imag()));
        nodes.push_back(lambda);
        factors.push_back(cmul(h2, cplx((kRayRe * w) * 0.5, -((kRayIm * w) * 0.5))));
    }
}

}  // namespace nia
