// The cut route: the six integrals at large rho kmax without the real axis.
//
// J0(rho lambda) = (H0^(1) + H0^(2)) / 2.  The H0^(1) half is turned from the
// positive real axis onto the positive imaginary axis (nothing singular in the
// first quadrant), the H0^(2) half onto the negative imaginary axis, which takes
// it across the vertical branch cuts lambda = k - i t below k_p and k_m: each cut
// adds a hairpin, the jump of the kernel across it.  Along the hairpins the Hankel
// factor decays like e^(-rho t) and nothing oscillates, so nothing cancels: the
// rounding that limits the real-axis contours at large rho kmax is absent.
//   imaginary axis, lambda = +-i s:  H0^(1)(i rho s)/2 = K0(rho s)/(pi i),
//                                    H0^(2)(-i rho s)/2 = i K0(rho s)/pi,
//   so the two halves add K0(rho s)/pi (kernel(i s) + kernel(-i s)) ds, which is 0:
//   vertical_gamma is even in lambda (its two roots trade places), so every
//   component, 2 lambda e times even factors, is odd.  Only the hairpins remain:
//   hairpin at k, lambda = k - i sigma^2, the root sqrt(i (k - lambda)) = -+ i sigma
//   on the right and left side, dlambda = -2 i sigma dsigma.
// Valid when no pole of the kernel lies in the fourth quadrant on the sheet of
// vertical_gamma, and useful while the field's growth along the hairpins,
// e^(dz sigma sqrt(2 |k|)), stays below the Hankel decay e^(-rho sigma^2): the
// caller chooses where to use it.
//
// The panels follow the requested tolerance and the Gauss rule's size (see
// route_layout in cut_route.cpp): each panel is laid so that the rule's own error
// bound on it is a small share of tol, and each hairpin ends where its factor has
// decayed below tol.
//
// A route table holds, for one rho and the largest height of a column's members,
// every node's gamma_p, gamma_m and its six terms (node weight, Hankel factor,
// path derivative and the kernel's shape without the decay factor) as
// lists of real and imaginary parts, padded with zero nodes to a whole number of
// kRouteLanes, so that each member costs one exponential and six products per node
// in vector lanes.
#pragma once

#include <cstddef>
#include <vector>

#include "kernel/gauss_rule.h"
#include "kernel/six_kernel.h"

namespace nia {

// Nodes per lane group of the member sums: lane j of every build adds the nodes
// j, j + 8, j + 16, ..., so that every build forms the same eight partial sums.
constexpr std::size_t kRouteLanes = 8;

// Largest table the route lays: 2^20 nodes (128 MiB of lists).  The rule's tables
// hold a few hundred to a few thousand nodes; a count beyond this comes from media
// or columns far outside what the route was measured on.
constexpr std::size_t kRouteMaxNodes = std::size_t{1} << 20;

struct RouteTable {
    std::size_t nodes = 0;   // nodes laid; the lists hold `padded` entries
    std::size_t padded = 0;  // nodes rounded up to a multiple of kRouteLanes
    std::vector<double> gp_re, gp_im, gm_re, gm_im;  // per node
    std::vector<double> term_re, term_im;            // 6 lists of `padded`, component-major
    // Scratch of the build: panel edges of the section being laid, and the Hankel
    // arguments and values of its nodes.
    std::vector<double> edges, s, w, zr, zi, hr, hi;
};

// Node count that build_route_table lays for distance rho > 0, the members'
// largest z - zp (dz_max >= 0), the Gauss rule and tol, without allocating the
// table's lists; kRouteMaxNodes + 1 when the count would exceed kRouteMaxNodes
// (found without laying more than that many).
std::size_t route_table_nodes(double rho, double k_p, cplx k_m, double dz_max,
                              const GaussRule& rule, double tol);

// Lays the route into `table`, which it empties first.  The caller has checked
// that route_table_nodes is at most kRouteMaxNodes.  Allocates; throws
// std::bad_alloc only.
void build_route_table(double rho, double k_p, cplx k_m, double dz_max, const GaussRule& rule,
                       double tol, RouteTable& table);

// Members (z[m], zp[m]), m < count, from a built table: the sum over nodes of
// exp(zp gamma_m - z gamma_p) times the node's terms, in the widest vector build
// this processor runs.  Allocates nothing.
void route_members(const RouteTable& table, std::size_t count, const double* z, const double* zp,
                   SixSums* out);

// The same in build 0 (generic), 1 (AVX2) or 2 (AVX-512); false, out untouched,
// when the processor cannot run that build.  Every build gives the same bits.
bool route_members_in_build(int build, const RouteTable& table, std::size_t count,
                            const double* z, const double* zp, SixSums* out);

}  // namespace nia
