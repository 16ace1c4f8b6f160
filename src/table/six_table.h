// The six integrals read from a precomputed table: piecewise Chebyshev
// interpolation over a box 0 <= rho <= rho_max, 0 <= z <= z_max, zp_min <= zp <= 0.
//
// The box is cut into leaves by a binary tree of axis cuts.  A leaf either holds
// the Chebyshev coefficients of the smooth part G of its rows,
//     row(rho, z, zp) = G(rho, z, zp) * exp(-i k_p R_a) * exp(i k_m zp)
//                       * (1 + c / R_h)  +  (0, 0, 0, 0, Q5, 0),
// R_a = sqrt(rho^2 + (z + c)^2), R_h = sqrt(rho^2 + (z - zp)^2), c = 1 / kmax,
// or is marked direct (the few
// leaves at the corner rho = z = zp = 0, where the rows grow like 1/R_h and no
// polynomial follows them): its points are left to the caller.  The first two
// factors are the phase of the wave in the air (from a point c below the
// interface: the distance sqrt(rho^2 + z^2) itself has a kink along the edge
// rho = z = 0, which would put a ridge into G all along that edge; the shifted
// distance is smooth in the box and differs from it by at most c) and the phase
// and attenuation of
// the wave in the ground at normal incidence, so that G varies slowly and its size
// does not fall with depth; the third is the corner's growth.  Q5 is the
// quasi-static part of the fifth value (large lambda: gamma_p, gamma_m -> lambda),
// -(2 / (k_m^2 + k_p^2)) (2 h^2 - rho^2) / R_h^5 with h = z - zp, windowed by
// exp(-(kmax R_h)^2): it grows like 1/R_h^3 and changes sign with the direction,
// so that without it a row's largest modulus could fall far below the fifth
// value's size near the corner.
//
// A leaf's coefficients are stored in records: record (i, j, nk) holds the terms
// T_i(x) T_j(y) T_k(w), k = 0 .. nk - 1, each term six complex values (twelve
// doubles).  Terms found negligible at the build are left out, so a leaf keeps a
// ragged part of its full tensor.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/cancel_flag.h"

namespace nia {

using cplx = std::complex<double>;

// Most Chebyshev terms per axis of one leaf.
constexpr std::int32_t kTableMaxTerms = 32;
// Doubles per stored term: six complex values.
constexpr std::size_t kTermDoubles = 12;

struct SixTableData {
    double k_p = 0.0;
    cplx k_m;
    // Tree: node_dim -1 for a leaf (node_next = leaf index), else the axis cut
    // (0 rho, 1 z, 2 zp) at node_cut, children node_next (at or below the cut)
    // and node_next + 1 (above).  Node 0 is the root; children follow parents.
    std::vector<std::int32_t> node_dim, node_next;
    std::vector<double> node_cut;
    // Leaves: box (lo, hi per axis), term counts per axis, direct flag, and the
    // leaf's records leaf_rec[l] .. leaf_rec[l + 1] - 1.
    std::vector<double> leaf_lo, leaf_hi;  // 3 per leaf
    std::vector<std::int32_t> leaf_n;      // 3 per leaf
    std::vector<std::uint8_t> leaf_direct;
    std::vector<std::int64_t> leaf_rec;    // n_leaf + 1
    // Records and their terms.
    std::vector<std::int32_t> rec_i, rec_j, rec_nk;
    std::vector<std::int64_t> rec_off;  // first term of the record
    std::vector<double> coef;           // kTermDoubles per term
};

// Empty when `data` is a consistent table (every index in range, every node's
// children after it, every leaf box finite and non-empty), else what is wrong.
// Reading a table that passed never leaves its arrays.
std::string six_table_problem(const SixTableData& data);

// Rows of the points i = 0 .. n - 1 into out[6 i .. 6 i + 5].  A point in a direct
// leaf gets a NaN row and direct[i] = 1 (else 0); a point that the tree sends to a
// leaf whose box does not hold it (a point outside the table's box) gets a NaN row
// and direct[i] = 2.  The caller has checked the points.  Runs on `threads` threads
// (1: no parallel region) in the widest vector build the processor runs; polls
// `cancel` about every millisecond.  False, with nothing written, when the room of
// six_table_read_bytes could not be had; no other allocation.
//
// How: each thread takes chunks of up to kTableChunkPoints points, walks the tree
// for each (scalar), sorts the chunk's points by leaf (a counting sort over the
// leaves it touched) and reads each leaf's points W at a time, one point per vector
// lane (table_lanes.cpp).  A lane's operations do not depend on the other lanes, so a
// row does not depend on the threads, the chunks or its neighbours in a batch.
bool six_table_rows(const SixTableData& data, const double* rho, const double* z,
                    const double* zp, std::int64_t n, int threads, cplx* out,
                    std::uint8_t* direct, const CancelFlag* cancel) noexcept;

// Points one thread walks and sorts by leaf at a time: enough that a leaf of a few
// thousand receives a few dozen points of a uniform spread (vectors of 4 or 8 lanes
// mostly full), small enough for the chunk's indices (12 bytes a point) to stay in
// the second-level cache.
constexpr std::int64_t kTableChunkPoints = 65536;

// Bytes six_table_rows takes beyond its output for n points on `threads` threads:
// per thread, three indices and a copy of the coordinates per point of a chunk, a
// counter per leaf, and room for one leaf's term codes and products.
std::size_t six_table_read_bytes(const SixTableData& data, std::int64_t n, int threads) noexcept;

// How far a read goes (benchmarks time each stage): the tree walk and the sort by
// leaf only (out untouched), also the tensor sums (out holds the smooth part G of
// each row), or the whole row.
enum class ReadStages { walk, sums, rows };

enum class ReadOutcome { done, no_room, build_not_run };

// six_table_rows in build 0 (generic), 1 (AVX2 with FMA) or 2 (AVX-512), up to
// `stages`; build_not_run when the processor cannot run the build.
ReadOutcome six_table_rows_in_build(int build, ReadStages stages, const SixTableData& data,
                                    const double* rho, const double* z, const double* zp,
                                    std::int64_t n, int threads, cplx* out,
                                    std::uint8_t* direct, const CancelFlag* cancel) noexcept;

}  // namespace nia
