// The six integrals over a product grid of heights: every z_a with every zp_b at
// one rho, from one column table per rho, summed by complex matrix products.
//
// The decay factor of a member splits exactly,
//   E_i(z, zp) = e^{zp gamma_m,i} e^{-z gamma_p,i},
// so the six sums of all members at one rho are six matrix products
//   S_k[a, b] = sum_i (e^{-z_a gamma_p,i} term_k,i) e^{zp_b gamma_m,i}.
// A member costs one complex exponential per z and per zp (not per member) and
// 6 complex multiply-adds per node inside the GEMM.  On the contour Re gamma >= 0,
// z >= 0 >= zp, so both factors have modulus at most 1: the split cannot overflow.
//
// The table is the one near_interface_six_columns builds for a column holding the
// whole grid (its smallest separation dz = min z - max zp); nodes whose decay is
// below e^-746 for every member of the grid are skipped, as the column path skips
// dead blocks, so that a NaN term there adds nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/cancel_flag.h"
#include "special/complex_ops.h"

namespace nia {

// Read-only inputs of one grid call, shared by every thread.  The heights are
// already checked (z >= 0 >= zp, rho >= 0, min z - max zp + rho > 0).
struct GridJob {
    double k_p;
    cplx k_m;
    const double* z;
    std::size_t n_z;
    const double* zp;
    std::size_t n_zp;
    double lam_mult;
    std::int32_t p;
    double detour;
    const double* gx;
    const double* gw;
    std::int32_t n;
    const CancelFlag* cancel;  // raised to stop the call early (partial values)
};

// What the matrix products of one call did, for benchmarks.
struct GridStats {
    double gemm_flops = 0.0;    // 8 real flops per complex multiply-add
    double gemm_seconds = 0.0;  // thread CPU time spent inside the GEMM calls
    double live_nodes = 0.0;    // table nodes that took part, summed over rho
};

// The smallest z - zp over the grid: min z - max zp.
double grid_dz(const GridJob& job);

// Largest number of table nodes of one rho's table, or NaN when its rows are
// undefined (a NaN or infinite wavenumber, or an infinite table).
double grid_table_nodes(const GridJob& job, double rho);

// Rows of every member of the grid at each of the n_rho distances, written to
// out[((r n_z + a) n_zp + b) 6 + k], component k of member (z_a, zp_b) at rho[r].
// The tables of the call are built on up to `threads` threads (one per rho at a
// time), then the products run over (rho, height tile, node part) items; the
// rows do not depend on the thread count.  Returns false when the cancellation
// flag stopped it.  Throws std::bad_alloc when a table or scratch cannot be
// allocated; nothing escapes the parallel regions otherwise.
bool grid_rows(const GridJob& job, const double* rho, std::size_t n_rho, int threads,
               cplx* out, GridStats& stats);

}  // namespace nia
