// The cut route: the six integrals at large rho kmax without the real axis.
//
// J0(rho lambda) = (H0^(1) + H0^(2)) / 2.  The H0^(1) half is turned from the
// positive real axis onto the positive imaginary axis (nothing singular in the
// first quadrant), the H0^(2) half onto the negative imaginary axis, which takes
// it across the vertical branch cuts lambda = k - i t below k_p and k_m: each cut
// adds a hairpin, the jump of the kernel across it.  Along all three the Hankel
// factor decays like e^(-rho t) and nothing oscillates, so nothing cancels: the
// rounding that limits the real-axis contours at large rho kmax is absent.
//   imaginary axis, lambda = +-i s:  H0^(1)(i rho s)/2 = K0(rho s)/(pi i),
//                                    H0^(2)(-i rho s)/2 = i K0(rho s)/pi
//   hairpin at k, lambda = k - i sigma^2, the root sqrt(i (k - lambda)) = -+ i sigma
//   on the right and left side, dlambda = -2 i sigma dsigma.
// Valid when no pole of the kernel lies in the fourth quadrant on the sheet of
// vertical_gamma, and useful while the field's growth along the hairpins,
// e^(dz sigma sqrt(2 |k|)), stays below the Hankel decay e^(-rho sigma^2): the
// caller chooses where to use it.
//
// A route table holds, for one rho and the largest height of a column's members,
// every node's gamma_p, gamma_m and its six terms (node weight, Hankel or K0
// factor, path derivative and the kernel's shape without the decay factor), so
// that each member costs one exponential and six products per node.
#pragma once

#include <vector>

#include "kernel/gauss_rule.h"
#include "kernel/six_kernel.h"

namespace nia {

struct RouteTable {
    std::vector<cplx> gamma_p, gamma_m;  // per node
    std::vector<cplx> terms;             // 6 per node, node-major
    // Scratch of the build: panel edges of the section being laid.
    std::vector<double> edges;
};

// Lays the route for distance rho > 0 and the members' largest z - zp (dz_max >= 0)
// into `table`, which it empties first.  Allocates; throws std::bad_alloc only.
void build_route_table(double rho, double k_p, cplx k_m, double dz_max, const GaussRule& rule,
                       RouteTable& table);

// Node count that build_route_table lays for these arguments (without allocating
// the table's lists).
std::size_t route_table_nodes(double rho, double k_p, cplx k_m, double dz_max,
                              const GaussRule& rule);

// One member's six integrals from a built table: the sum over nodes of
// exp(zp gamma_m - z gamma_p) times the node's terms.  Allocates nothing.
void route_member(const RouteTable& table, double z, double zp, SixSums& out);

}  // namespace nia
