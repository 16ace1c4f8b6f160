#include "route/cut_route.h"

#include <algorithm>
#include <cmath>

#include "special/hankel0.h"

namespace nia {

namespace {

// Share of tol that the rule's error bound on one panel may take: a section holds
// up to a few dozen panels, and the bounds are estimates.
constexpr double kPanelShare = 1e-2;
// Every hairpin ends where its Hankel factor has decayed to kPanelShare tol
// (e^-(ln(1/tol) + 4.6)), and never further than e^-40 (4e-18), below the rounding
// of any row.
constexpr double kLogPanelShare = 4.605170185988091;  // ln(1/kPanelShare)
constexpr double kMaxEndExponent = 40.0;
// Graded panels [a, ratio a] grow by at most this ratio and at least by 5/4.
constexpr double kMaxRatio = 16.0;
constexpr double kMinRatio = 1.25;
// Largest span of an exponential's exponent over one panel, and of a hairpin's
// Gaussian e^(-u^2) in u, whatever the remainder bound allows (it allows 22 to
// 16-point rules at 1e-8).
constexpr double kMaxSpan = 16.0;
// Hairpin panels in sigma, away from the features that are refined explicitly: the
// kernel varies on the scale of the square root of the smaller wavenumber; a feature
// at half that distance from the hairpin bounds a panel's length through the rule's
// Bernstein ellipse.
constexpr double kHairpinFeature = 0.5;
// The grading towards a hairpin's start goes at most
// kMaxHalvings deep.
constexpr int kMaxHalvings = 60;

// The panel layout for a requested tol and a Gauss rule of n points, each length
// chosen so that the rule's error bound on a panel is at most kPanelShare tol of
// the panel's integral:
// - a function analytic inside the Bernstein ellipse of parameter r around the
//   panel is integrated with an error of order r^(-2n); r = (kPanelShare tol)^(-1/(2n)).
//   A singular point at distance a to the left of the panel [a, ratio a] lies on the
//   ellipse with d = (r + 1/r)/2 = 1 + 2 / (ratio - 1); one at distance delta beside
//   the panel's middle on the ellipse with b = (r - 1/r)/2 = 2 delta / length.
// - an exponential e^(kappa t) over a panel of length L has the remainder
//   L^(2n+1) (n!)^4 / ((2n+1) ((2n)!)^3) |kappa|^(2n) times its largest modulus,
//   against an integral of at least that modulus over |kappa|: span = |kappa| L with
//   span^(2n+1) c_n <= kPanelShare tol.  A hairpin's Gaussian e^(-rho sigma^2) is
//   bounded likewise in u = sqrt(rho) sigma through its derivatives' bound, and the
//   decay factor's e^(a sigma) as an exponential.
struct RouteLayout {
    double end;    // sections end where the factor has decayed by e^-end
    double ratio;  // graded panels [a, ratio a]
    double b;      // panel length at most 2 delta / b beside a feature delta away
    double span;   // largest |kappa| L of an exponential over one panel
    double gauss;  // largest length in u of a panel of e^(-u^2)
    double slack;  // 2^(1/(2n+1)) - 1: (1 + slack)^(2n+1) = 2
};

RouteLayout route_layout(const GaussRule& rule, double tol) {
    RouteLayout lay;
    const double n = rule.m;
    const double q = tol * kPanelShare;
    const double r = std::pow(q, -1.0 / (2.0 * n));
    const double d = 0.5 * (r + 1.0 / r);
    lay.b = 0.5 * (r - 1.0 / r);
    lay.ratio = std::clamp(1.0 + 2.0 / (d - 1.0), kMinRatio, kMaxRatio);
    const double log_c = 4.0 * std::lgamma(n + 1.0) - std::log(2.0 * n + 1.0) -
                         3.0 * std::lgamma(2.0 * n + 1.0);
    lay.span = std::min(kMaxSpan, std::exp((std::log(q) - log_c) / (2.0 * n + 1.0)));
    // e^(-u^2): its 2n-th derivative is at most 1.0865 2^n sqrt((2n)!) (Cramer's bound
    // on Hermite functions), against a section integral of sqrt(pi)/2.
    const double log_d = std::log(1.0865) + n * std::log(2.0) + 0.5 * std::lgamma(2.0 * n + 1.0);
    lay.gauss = std::min(kMaxSpan, std::exp((std::log(q) - log_c - log_d) / (2.0 * n + 1.0)));
    lay.slack = std::exp2(1.0 / (2.0 * n + 1.0)) - 1.0;
    lay.end = std::min(kMaxEndExponent, std::log(1.0 / tol) + kLogPanelShare);
    return lay;
}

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

// The pole of T2 (k_m^2 gamma_p + k_p^2 gamma_m = 0) on its continuation:
// lambda^2 = k_p^2 k_m^2 / (k_p^2 + k_m^2).
cplx t2_pole(const MediumPair& md) { return csqrt(cdiv(cmul(md.k_p2, md.k_m2), md.k_m2 + md.k_p2)); }

// Where the integrand along a hairpin at k has decayed by e^-end: the Hankel factor
// gives e^(-rho sigma^2), the decay factor of the side whose root flips can grow like
// e^(a sigma) with a = dz sqrt(2 |k| + sigma^2); solve rho s^2 - a s = end, twice.
double hairpin_end(double rho, double k_abs, double dz, double end) {
    double s = std::sqrt(end / rho);
    for (int pass = 0; pass < 2; ++pass) {
        const double a = dz * std::sqrt(2.0 * k_abs + s * s);
        s = (a + std::sqrt(a * a + 4.0 * rho * end)) / (2.0 * rho);
    }
    return s;
}

int hairpins(double rho, double k_p, cplx k_m, double dz, const RouteLayout& lay,
             Hairpin out[2]) {
    const double kmin = smaller_wavenumber(k_p, k_m);
    const double k_abs[2] = {k_p, std::abs(k_m)};
    // The pole of T2 lies about k_p |k_p/k_m|^2 / 2 from k_p; the two branch points
    // |k_m - k_p| apart.
    const double split = std::abs(k_m - cplx(k_p, 0.0));
    const double pole = 0.5 * k_p * (k_p / std::abs(k_m)) * (k_p / std::abs(k_m));
    const double near[2] = {std::min({k_p, pole, split}), std::min(std::abs(k_m), split)};
    const bool one_medium = k_m.real() == k_p && k_m.imag() == 0.0;
    const int count = one_medium ? 1 : 2;
    // Features of a hairpin (sigma of a point lambda on its map: sigma^2 = i (lambda - k)):
    // the pole of T2, whose continuation across the cut at k_p comes close to the
    // hairpin for strongly lossy grounds, and the other branch point.
    const cplx pole_lambda = t2_pole(make_medium_pair(k_p, k_m));
    for (int h = 0; h < count; ++h) {
        Hairpin& hp = out[h];
        hp.k = h == 0 ? cplx(k_p, 0.0) : k_m;
        hp.flips = one_medium ? 3 : h + 1;
        hp.end = hairpin_end(rho, k_abs[h], dz, lay.end);
        // The Hankel factor's Gaussian e^(-rho sigma^2) times the decay factor, whose
        // largest rate along the hairpin is dz sqrt(2 |k| + sigma^2).  The 2n-th
        // derivative of a product is bounded by the sum of the two factors' rates to
        // that power, so the panel length is budgeted by the sum: 1/cap = sqrt(rho) /
        // gauss + rate / span.  (Each factor's cap alone let a panel where both are
        // near their cap err by up to 2^(2n+1) times the share.)  Where the smaller
        // rate is below lay.slack of the larger, the sum's bound is within twice the
        // larger's alone, and the larger's cap stands.
        const double rate = dz * std::sqrt(2.0 * k_abs[h] + hp.end * hp.end);
        const double by_gauss = lay.gauss / std::sqrt(rho);
        double smooth = by_gauss;
        if (rate > 0.0) {
            const double by_rate = lay.span / rate;
            const double lo = std::min(by_gauss, by_rate), hi = std::max(by_gauss, by_rate);
            smooth = lo < lay.slack * hi ? lo : lo / (1.0 + lo / hi);
        }
        const double cap = std::min(smooth, 2.0 * kHairpinFeature * std::sqrt(kmin) / lay.b);
        hp.cap = cap;
        hp.first = std::max(std::min(std::sqrt(near[h]) / (1.0 + lay.b), cap),
                            std::ldexp(cap, -kMaxHalvings));
        if (hp.first > 0.75 * hp.end) hp.first = std::min(hp.end, cap);  // no sliver after it
        const cplx points[2] = {pole_lambda, h == 0 ? k_m : cplx(k_p, 0.0)};
        hp.n_features = 0;
        if (one_medium) continue;
        for (const cplx& q : points) {
            const cplx dl = q - hp.k;
            const cplx sg = csqrt(cplx(-dl.imag(), dl.real()));
            const Feature f{std::abs(sg.real()), std::abs(sg.imag())};
            if (f.distance < cap && f.at < hp.end + cap)
                hp.features[hp.n_features++] =
                    Feature{f.at, std::max(f.distance, std::ldexp(cap, -kMaxHalvings))};
        }
    }
    return count;
}

// The edge after e, a step on: the section's end instead when less than a quarter
// step would be left beyond (no sliver of a panel at the end).
double next_edge(double e, double step, double end) {
    const double next = e + step;
    return next > end - 0.25 * step ? std::max(next, end) : next;
}

// Panel edges of one hairpin into `edges`: 0, the graded start, then panels growing
// by the ratio up to the cap, then panels of the cap, up to the end; near a feature,
// also edges at its position plus and minus its distance times 1, 2, 4, ... up to the
// cap, so that each panel beside it is no longer than about its distance from the
// panel.  False when more than max_edges would be laid.
bool hairpin_edges(const Hairpin& hp, const RouteLayout& lay, std::size_t max_edges,
                   std::vector<double>& edges) {
    edges.clear();
    edges.push_back(0.0);
    edges.push_back(hp.first);
    while (edges.back() < hp.end) {
        if (edges.size() > max_edges) return false;
        const double e = edges.back();
        edges.push_back(next_edge(e, std::min((lay.ratio - 1.0) * e, hp.cap), hp.end));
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
    return edges.size() <= max_edges;
}

std::size_t panels_of(const std::vector<double>& edges) {
    return edges.size() < 2 ? 0 : edges.size() - 1;
}

// Appends (t, w) for every Gauss node t of every panel between consecutive edges,
// with its weight w (the panel's half-length times the rule's weight).
void append_nodes(const std::vector<double>& edges, const GaussRule& rule, std::vector<double>& s,
                  std::vector<double>& w) {
    for (std::size_t e = 0; e + 1 < edges.size(); ++e) {
        const double lo = edges[e], hi = edges[e + 1];
        const double half = (hi - lo) * 0.5, mid = hi * 0.5 + lo * 0.5;
        for (int k = 0; k < rule.m; ++k) {
            s.push_back(mid + half * rule.x[k]);
            w.push_back(half * rule.w[k]);
        }
    }
}

// The kernel's six components at one node without the decay factor (heights 0, so
// that it is 1 and num = 2 lambda), times the node's factor, stored as node i of the
// table.
void store_node(RouteTable& t, std::size_t i, const MediumPair& md, cplx lambda, cplx gp,
                cplx gm, cplx factor) {
    SixSums shape;
    six_terms_of(md, cplx(2.0 * lambda.real(), 2.0 * lambda.imag()), gp, gm, shape);
    t.gp_re[i] = gp.real();
    t.gp_im[i] = gp.imag();
    t.gm_re[i] = gm.real();
    t.gm_im[i] = gm.imag();
    for (int c = 0; c < 6; ++c) {
        const cplx v = cmul(shape.c[c], factor);
        t.term_re[c * t.padded + i] = v.real();
        t.term_im[c * t.padded + i] = v.imag();
    }
}

}  // namespace

std::size_t route_table_nodes(double rho, double k_p, cplx k_m, double dz_max,
                              const GaussRule& rule, double tol) {
    const RouteLayout lay = route_layout(rule, tol);
    // Each panel gives 2 m nodes (both sides of a hairpin).
    const std::size_t per_panel = 2 * static_cast<std::size_t>(rule.m);
    const std::size_t max_panels = kRouteMaxNodes / per_panel + 1;
    std::vector<double> edges;
    std::size_t panels = 0;
    Hairpin hp[2];
    const int count = hairpins(rho, k_p, k_m, dz_max, lay, hp);
    for (int h = 0; h < count; ++h) {
        if (panels > max_panels || !hairpin_edges(hp[h], lay, max_panels + 1, edges))
            return kRouteMaxNodes + 1;
        panels += panels_of(edges);
    }
    return panels > max_panels ? kRouteMaxNodes + 1 : std::min(panels * per_panel, kRouteMaxNodes + 1);
}

void build_route_table(double rho, double k_p, cplx k_m, double dz_max, const GaussRule& rule,
                       double tol, RouteTable& table) {
    const MediumPair md = make_medium_pair(k_p, k_m);
    const RouteLayout lay = route_layout(rule, tol);
    constexpr std::size_t kNoLimit = ~std::size_t{0};

    // Node pairs (s, w) of each hairpin; `at` marks where each starts.
    table.s.clear();
    table.w.clear();
    std::size_t at[3] = {0, 0, 0};
    Hairpin hp[2];
    const int count = hairpins(rho, k_p, k_m, dz_max, lay, hp);
    for (int h = 0; h < count; ++h) {
        at[h] = table.s.size();
        hairpin_edges(hp[h], lay, kNoLimit, table.edges);
        append_nodes(table.edges, rule, table.s, table.w);
    }
    const std::size_t pairs = table.s.size();
    at[count] = pairs;

    // Hankel arguments rho lambda, lambda = k - i sigma^2, evaluated a block at a time.
    table.zr.resize(pairs);
    table.zi.resize(pairs);
    table.hr.resize(pairs);
    table.hi.resize(pairs);
    for (int h = 0; h < count; ++h)
        for (std::size_t i = at[h]; i < at[h + 1]; ++i) {
            const double sigma = table.s[i];
            table.zr[i] = rho * hp[h].k.real();
            table.zi[i] = rho * (hp[h].k.imag() - sigma * sigma);
        }
    guarded_hankel0_nodes(2, table.zr.data(), table.zi.data(), static_cast<int>(pairs),
                          table.hr.data(), table.hi.data());

    // The lists: 2 nodes per pair, zero nodes up to a multiple of kRouteLanes (their
    // decay factor is e^0 = 1 and their terms are 0).
    table.nodes = 2 * pairs;
    table.padded = (table.nodes + kRouteLanes - 1) / kRouteLanes * kRouteLanes;
    for (std::vector<double>* v : {&table.gp_re, &table.gp_im, &table.gm_re, &table.gm_im})
        v->assign(table.padded, 0.0);
    table.term_re.assign(6 * table.padded, 0.0);
    table.term_im.assign(6 * table.padded, 0.0);

    // Hairpins: lambda = k - i sigma^2; H0^(2)(rho lambda)/2 times dlambda =
    // -2 i sigma dsigma; the right side minus the left side.
    for (int h = 0; h < count; ++h) {
        const cplx k = hp[h].k;
        const int flips = hp[h].flips;
        for (std::size_t i = at[h]; i < at[h + 1]; ++i) {
            const double sigma = table.s[i];
            const cplx lambda(k.real(), k.imag() - sigma * sigma);
            // sqrt(i (lambda + k)), continuous across the cut.
            const cplx ru = csqrt(cplx(-(k.imag() + lambda.imag()), k.real() + lambda.real()));
            const cplx f = cmul(cplx(table.hr[i], table.hi[i]), cplx(0.0, -sigma * table.w[i]));
            // The gamma that does not jump here is one value on both sides.
            const cplx gp_off = (flips & 1) ? cplx() : vertical_gamma(lambda, md.k_p);
            const cplx gm_off = (flips & 2) ? cplx() : vertical_gamma(lambda, md.k_m);
            for (int side = 0; side < 2; ++side) {
                // The root sqrt(i (k - lambda)) is -i sigma on the right side, +i sigma on the left.
                const double sign = side == 0 ? 1.0 : -1.0;
                const cplx g = cmul(ru, cplx(0.0, -sign * sigma));
                store_node(table, 2 * i + side, md, lambda, (flips & 1) ? g : gp_off,
                           (flips & 2) ? g : gm_off, f * sign);
            }
        }
    }
}

}  // namespace nia
