#include "route/cut_route.h"

#include <algorithm>
#include <cmath>

#include "special/hankel0.h"

namespace nia {

namespace {

constexpr double kPi = 3.141592653589793;
// Every section ends where its Hankel or K0 factor has decayed by e^-40 (4e-18),
// below the rounding of any row.
constexpr double kDecayExponent = 40.0;
// Imaginary-axis panels halve this many times towards s = 0, K0's logarithmic
// point: the first panel, [0, 2^-40 / rho], weighs about 1e-12 of the section.
constexpr int kAxisHalvings = 40;
// Beyond 1/rho an axis panel is at most half its start long (geometric growth),
// holds at most e^-4 of K0's decay, and is at most this fraction of the smaller
// wavenumber, the scale on which the kernel varies along the axis.
constexpr double kAxisDecayPerPanel = 4.0;
constexpr double kAxisKernelScale = 0.25;
// Radians of the decay factor's phase per panel, on the axis and the hairpins.
constexpr double kPhasePerPanel = 2.0;
// Hairpin panels in sigma: at most this times the square root of the smaller
// wavenumber (the pole of T2 near k_p and the other branch point lie about that
// far from the real sigma axis), and at most a tenth of the hairpin.
constexpr double kHairpinScale = 0.05;
constexpr double kHairpinPanels = 10.0;
// The first hairpin panel is this fraction of the sigma of the nearest feature
// at sigma = 0 (the pole of T2 beside k_p, the other branch point); panels then
// double up to the cap.  The grading goes at most kMaxHalvings deep.
constexpr double kGradeFraction = 0.25;
constexpr int kMaxHalvings = 60;

// A point of the complex sigma plane near a hairpin where the integrand is
// singular on its continuation: panels are graded towards its real part.
struct Feature {
    double at;        // |Re sigma|
    double distance;  // |Im sigma|, its distance from the hairpin
};

struct Hairpin {
    cplx k;       // the branch point
    int flips;    // 1: gamma_p jumps across the cut, 2: gamma_m, 3: both (one medium)
    double first; // first graded edge in sigma
    double end;   // sigma where the section ends
    double cap;   // longest panel
    Feature features[2];
    int n_features;
};

double smaller_wavenumber(double k_p, cplx k_m) { return std::min(k_p, std::abs(k_m)); }

// Where the integrand along a hairpin at k has decayed by e^-40: the Hankel factor
// gives e^(-rho sigma^2), the decay factor of the side whose root flips can grow like
// e^(a sigma) with a = dz sqrt(2 |k| + sigma^2); solve rho s^2 - a s = 40, twice.
double hairpin_end(double rho, double k_abs, double dz) {
    double s = std::sqrt(kDecayExponent / rho);
    for (int pass = 0; pass < 2; ++pass) {
        const double a = dz * std::sqrt(2.0 * k_abs + s * s);
        s = (a + std::sqrt(a * a + 4.0 * rho * kDecayExponent)) / (2.0 * rho);
    }
    return s;
}

int hairpins(double rho, double k_p, cplx k_m, double dz, Hairpin out[2]) {
    const double kmin = smaller_wavenumber(k_p, k_m);
    const double k_abs[2] = {k_p, std::abs(k_m)};
    // The pole of T2 (k_m^2 gamma_p + k_p^2 gamma_m = 0) lies about k_p |k_p/k_m|^2 / 2
    // from k_p; the two branch points |k_m - k_p| apart.
    const double split = std::abs(k_m - cplx(k_p, 0.0));
    const double pole = 0.5 * k_p * (k_p / std::abs(k_m)) * (k_p / std::abs(k_m));
    const double near[2] = {std::min({k_p, pole, split}), std::min(std::abs(k_m), split)};
    const bool one_medium = k_m.real() == k_p && k_m.imag() == 0.0;
    const int count = one_medium ? 1 : 2;
    // Features of a hairpin (sigma of a point lambda on its map: sigma^2 = i (lambda - k)):
    // the pole of T2, lambda^2 = k_p^2 k_m^2 / (k_p^2 + k_m^2), whose continuation across
    // the cut at k_p comes close to the hairpin for strongly lossy grounds, and the other
    // branch point.
    const MediumPair md = make_medium_pair(k_p, k_m);
    const cplx pole_lambda = csqrt(cdiv(cmul(md.k_p2, md.k_m2), md.k_m2 + md.k_p2));
    for (int h = 0; h < count; ++h) {
        Hairpin& hp = out[h];
        hp.k = h == 0 ? cplx(k_p, 0.0) : k_m;
        hp.flips = one_medium ? 3 : h + 1;
        hp.end = hairpin_end(rho, k_abs[h], dz);
        double cap = std::min(kHairpinScale * std::sqrt(kmin), hp.end / kHairpinPanels);
        if (dz > 0.0)
            cap = std::min(cap, kPhasePerPanel / (dz * std::sqrt(2.0 * k_abs[h] + hp.end * hp.end)));
        hp.cap = cap;
        hp.first = std::max(std::min(kGradeFraction * std::sqrt(near[h]), cap),
                            std::ldexp(cap, -kMaxHalvings));
        const cplx points[2] = {pole_lambda, h == 0 ? k_m : cplx(k_p, 0.0)};
        hp.n_features = 0;
        if (one_medium) continue;
        for (const cplx& q : points) {
            const cplx d = q - hp.k;
            const cplx sg = csqrt(cplx(-d.imag(), d.real()));
            const Feature f{std::abs(sg.real()), std::abs(sg.imag())};
            if (f.distance < cap && f.at < hp.end + cap)
                hp.features[hp.n_features++] =
                    Feature{f.at, std::max(f.distance, std::ldexp(cap, -kMaxHalvings))};
        }
    }
    return count;
}

// Panel edges of the imaginary axis into `edges`.
void axis_edges(double rho, double k_p, cplx k_m, double dz, std::vector<double>& edges) {
    edges.clear();
    edges.push_back(0.0);
    for (int j = kAxisHalvings; j >= 0; --j) edges.push_back(std::ldexp(1.0, -j) / rho);
    double cap = std::min(kAxisDecayPerPanel / rho, kAxisKernelScale * smaller_wavenumber(k_p, k_m));
    if (dz > 0.0) cap = std::min(cap, kPhasePerPanel / dz);
    const double end = kDecayExponent / rho;
    while (edges.back() < end) {
        const double e = edges.back();
        edges.push_back(e + std::min(0.5 * e, cap));
    }
}

// Panel edges of one hairpin into `edges`: 0, the graded start, then doubling
// panels up to the cap, then panels of the cap, up to the end; near a feature, also
// edges at its position plus and minus its distance times 1, 2, 4, ... up to the cap,
// so that each panel beside it is no longer than about its distance from the panel.
void hairpin_edges(const Hairpin& hp, std::vector<double>& edges) {
    edges.clear();
    edges.push_back(0.0);
    edges.push_back(hp.first);
    while (edges.back() < hp.end) {
        const double e = edges.back();
        edges.push_back(e + std::min(e, hp.cap));
    }
    const double last = edges.back();
    for (int i = 0; i < hp.n_features; ++i) {
        const Feature& f = hp.features[i];
        if (f.at < last) edges.push_back(f.at);
        for (double g = f.distance; g < hp.cap; g *= 2.0) {
            if (f.at - g > 0.0 && f.at - g < last) edges.push_back(f.at - g);
            if (f.at + g < last) edges.push_back(f.at + g);
        }
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
}

std::size_t nodes_on(const std::vector<double>& edges, const GaussRule& rule) {
    return edges.size() < 2 ? 0 : (edges.size() - 1) * static_cast<std::size_t>(rule.m);
}

// node(t, w) for every Gauss node t of every panel between consecutive edges, with
// its weight w (the panel's half-length times the rule's weight).
template <class Node>
void for_each_node(const std::vector<double>& edges, const GaussRule& rule, Node node) {
    for (std::size_t e = 0; e + 1 < edges.size(); ++e) {
        const double lo = edges[e], hi = edges[e + 1];
        const double half = (hi - lo) * 0.5, mid = hi * 0.5 + lo * 0.5;
        for (int k = 0; k < rule.m; ++k) node(mid + half * rule.x[k], half * rule.w[k]);
    }
}

// The kernel's six components at one node without the decay factor (heights 0, so
// that it is 1), times the node's factor, appended to the table.
void append_node(RouteTable& t, const KernelContext& flat, cplx lambda, cplx gp, cplx gm,
                 cplx factor) {
    SixSums shape;
    six_terms(flat, lambda, gp, gm, shape);
    t.gamma_p.push_back(gp);
    t.gamma_m.push_back(gm);
    for (const cplx& v : shape.c) t.terms.push_back(cmul(v, factor));
}

}  // namespace

std::size_t route_table_nodes(double rho, double k_p, cplx k_m, double dz_max,
                              const GaussRule& rule) {
    std::vector<double> edges;
    axis_edges(rho, k_p, k_m, dz_max, edges);
    std::size_t n = 2 * nodes_on(edges, rule);
    Hairpin hp[2];
    const int count = hairpins(rho, k_p, k_m, dz_max, hp);
    for (int h = 0; h < count; ++h) {
        hairpin_edges(hp[h], edges);
        n += 2 * nodes_on(edges, rule);
    }
    return n;
}

void build_route_table(double rho, double k_p, cplx k_m, double dz_max, const GaussRule& rule,
                       RouteTable& table) {
    const KernelContext flat{0.0, 0.0, make_medium_pair(k_p, k_m)};
    const MediumPair& md = flat.media;
    // The lists keep their capacity from column to column.
    table.gamma_p.clear();
    table.gamma_m.clear();
    table.terms.clear();

    // Imaginary axis, both ways: K0(rho s)/pi (times i ds and -i ds against the
    // H0 halves' 1/(pi i) and i/pi) multiplies kernel(i s) + kernel(-i s).
    // K0(w) = (pi i / 2) H0^(1)(i w).
    axis_edges(rho, k_p, k_m, dz_max, table.edges);
    for_each_node(table.edges, rule, [&](double s, double w) {
        const cplx k0 = cmul(cplx(0.0, 0.5 * kPi), guarded_hankel0(1, cplx(0.0, rho * s)));
        const cplx factor = k0 * (w / kPi);
        for (const double sign : {1.0, -1.0}) {
            const cplx lambda(0.0, sign * s);
            append_node(table, flat, lambda, vertical_gamma(lambda, md.k_p),
                        vertical_gamma(lambda, md.k_m), factor);
        }
    });

    // Hairpins: lambda = k - i sigma^2; H0^(2)(rho lambda)/2 times dlambda =
    // -2 i sigma dsigma; the right side minus the left side.
    Hairpin hp[2];
    const int count = hairpins(rho, k_p, k_m, dz_max, hp);
    for (int h = 0; h < count; ++h) {
        hairpin_edges(hp[h], table.edges);
        const cplx k = hp[h].k;
        const int flips = hp[h].flips;
        for_each_node(table.edges, rule, [&](double sigma, double w) {
            const cplx lambda(k.real(), k.imag() - sigma * sigma);
            // sqrt(i (lambda + k)), continuous across the cut.
            const cplx ru = csqrt(cplx(-(k.imag() + lambda.imag()), k.real() + lambda.real()));
            const cplx h2 = guarded_hankel0(2, cplx(rho * lambda.real(), rho * lambda.imag()));
            const cplx f = cmul(h2, cplx(0.0, -sigma * w));
            // The gamma that does not jump here is one value on both sides.
            const cplx gp_off = (flips & 1) ? cplx() : vertical_gamma(lambda, md.k_p);
            const cplx gm_off = (flips & 2) ? cplx() : vertical_gamma(lambda, md.k_m);
            for (const double side : {1.0, -1.0}) {
                // The root sqrt(i (k - lambda)) is -i sigma on the right side, +i sigma on the left.
                const cplx g = cmul(ru, cplx(0.0, -side * sigma));
                append_node(table, flat, lambda, (flips & 1) ? g : gp_off,
                            (flips & 2) ? g : gm_off, f * side);
            }
        });
    }
}

void route_member(const RouteTable& table, double z, double zp, SixSums& out) {
    set_zero(out);
    const std::size_t n = table.gamma_p.size();
    const cplx* gp = table.gamma_p.data();
    const cplx* gm = table.gamma_m.data();
    const cplx* terms = table.terms.data();
    for (std::size_t i = 0; i < n; ++i) {
        const cplx e = cexp(cplx(zp * gm[i].real() - z * gp[i].real(),
                                 zp * gm[i].imag() - z * gp[i].imag()));
        for (int c = 0; c < 6; ++c) out.c[c] += cmul(e, terms[6 * i + c]);
    }
}

}  // namespace nia
