// Fixed quadrature table of one column (members sharing one rho) and the
// evaluation of every member from it.
//
// The table holds N complex nodes lambda_i with node factors c_i (Gauss weight,
// Bessel or Hankel factor and path derivative folded in) along the contour
//   sine detour [0, a]  ->  real axis [a, b]  ->  ray(s) at +-45 degrees from b,
// every contour piece cut into 2^p sub-panels of the caller's Gauss rule.
// finish_column_table adds, per node, the two vertical wavenumbers and the six
// kernel components without their decay factor, already times c_i; a member
// (z, zp) is then the sum over nodes of term_k,i exp(zp gamma_m,i - z gamma_p,i).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "column/aligned_vector.h"
#include "kernel/cancel_flag.h"
#include "kernel/six_kernel.h"
#include "special/complex_ops.h"

namespace nia {

// Complex lists of a table, as AlignedDoubles (see aligned_vector.h).
typedef std::vector<cplx, CacheLineAllocator<cplx>> AlignedComplex;

struct ColumnTable {
    std::vector<double> edges;         // 1: working edge list of the section being built
    std::vector<double> refined;       // 2: the edges after refine_edges
    AlignedDoubles params;             // 3: path parameter t of each node of the section
    AlignedDoubles param_weights;      // 4: sub-panel half-length times w_k, per entry of 3
    AlignedComplex nodes;              // 5: lambda_i, all sections in contour order
    AlignedComplex factors;            // 6: c_i, one per node
    AlignedDoubles gp_re;              // 7: Re gamma_p,i
    AlignedDoubles gp_im;              // 8: Im gamma_p,i
    AlignedDoubles gm_re;              // 9: Re gamma_m,i
    AlignedDoubles gm_im;              // 10: Im gamma_m,i
    AlignedDoubles term_re;            // 11: Re term k of node i at k N + i (component-major)
    AlignedDoubles term_im;            // 12: Im term k of node i at k N + i

    // False when no tail can be laid from b (its first step is not positive:
    // lam_mult <= 0, or k_p = k_m = 0); the column's rows are then NaN.
    bool tail_laid = true;

    ColumnTable() = default;
    ColumnTable(const ColumnTable&) = delete;
    ColumnTable& operator=(const ColumnTable&) = delete;
    ~ColumnTable() { release(); }

    // Frees the storage of lists 12 down to 7, then 6, 5, 4, 3, 2, 1.
    void release();
};

// Edges of one section cut so that no piece is longer than one period 2 pi / rho
// of J0(rho lambda) (no limit for rho = 0) nor than its own positive left end.
void refine_edges(const std::vector<double>& edges, double rho, std::vector<double>& refined);

// Gauss nodes and weights on the parameter axis: every piece of `edges` split
// into 2^p equal sub-panels, each carrying the n-point rule (gx, gw).  A raised
// cancellation flag stops it early (the lists then hold a prefix).
void panel_gauss_nodes(const std::vector<double>& edges, std::int32_t p, const double* gx,
                       const double* gw, std::int32_t n, AlignedDoubles& params,
                       AlignedDoubles& weights, const CancelFlag* cancel = nullptr);

// Parameter edges 0, v, 3v, 7v, ... of a tail ray from b, up to the first one
// >= T = 60 sqrt(2) / (rho + dz), with v = min(sqrt(2)/4 / (rho + dz), b).
// Returns false (and leaves `edges` empty) when v is not positive: no tail
// can be laid.
bool tail_edges(double rho_plus_dz, double b, std::vector<double>& edges);

// Fills lists 1 to 6 of an empty table for one column: rho, the media, the
// smallest z - zp of its members (dz), lam_mult, p and the requested detour height.
// Lists 5 and 6 get room for every section's nodes at once (the count of
// column_table_nodes), so that they are never copied while they grow.  A
// raised cancellation flag stops the build early, leaving the table unfinished.
void build_column_table(double rho, double k_p, cplx k_m, double dz, double lam_mult,
                        std::int32_t p, double detour, const double* gx, const double* gw,
                        std::int32_t n, ColumnTable& table, const CancelFlag* cancel = nullptr);

// Lists 7 to 12 from the nodes and node factors (stopped early, leaving the
// table unfinished, when the cancellation flag is raised).  The lists are sized
// without being written first (see CacheLineAllocator): the loop that fills them
// touches their pages a few thousand nodes at a time between looks at the flag.
void finish_column_table(cplx k_p, cplx k_m, ColumnTable& table,
                         const CancelFlag* cancel = nullptr);

// The node count N that build_column_table gives for these arguments, or a
// little more (a piece or two per section for the rounding of the refined
// edges), found without building anything: 0 when no tail can be laid,
// infinite when the table would be (an infinite section end).  The detour
// height does not change the count.
double column_table_nodes(double rho, double k_p, cplx k_m, double dz, double lam_mult,
                          std::int32_t p, std::int32_t n);

// Bytes a table holds per node at its largest: lists 5 and 6 (16 + 16), lists 7
// to 10 (4 x 8), lists 11 and 12 (12 x 8), and the parameter scratch of lists 3
// and 4 (8 + 8) of the section being built.
constexpr double kTableBytesPerNode = 176.0;

// One member's six sums from a finished table of N nodes (out overwritten).
// Reads lists 7 to 12 only; many threads may call it on one table at once.
void evaluate_member(const ColumnTable& table, std::size_t N, double z, double zp,
                     SixSums& out) noexcept;

// evaluate_member through one build of the block loops: 0 generic, 1 AVX2 with
// FMA, 2 AVX-512.  False (out untouched) when the processor cannot run it.  For
// tests: every build gives the same values.
bool evaluate_member_in_build(int build, const ColumnTable& table, std::size_t N, double z,
                              double zp, SixSums& out) noexcept;

// The six sums of `count` members (z[m], zp[m]) from a finished table of N
// nodes into out[0 .. count-1], several members per pass over the table so
// that they share its loads.  Each row is bit for bit the row evaluate_member
// gives for that member alone.
void evaluate_members(const ColumnTable& table, std::size_t N, std::size_t count,
                      const double* z, const double* zp, SixSums* out) noexcept;

// evaluate_members through one build (as evaluate_member_in_build).
bool evaluate_members_in_build(int build, const ColumnTable& table, std::size_t N,
                               std::size_t count, const double* z, const double* zp,
                               SixSums* out) noexcept;

// Rows of `count` members: evaluate_members on a table with a tail, NaN otherwise.
void column_member_rows(const ColumnTable& table, std::size_t count, const double* z,
                        const double* zp, SixSums* out) noexcept;

// A member's result row: evaluate_member on a table with a tail, NaN otherwise.
void column_member_row(const ColumnTable& table, double z, double zp, SixSums& out) noexcept;

// The vectorised exponential and sine-cosine of the exponent blocks, over n
// values (n at most 64), as member evaluation uses them.  For tests.
void block_exp(const double* x, double* y, int n) noexcept;
void block_sincos(const double* phi, double* s, double* c, int n) noexcept;

}  // namespace nia
