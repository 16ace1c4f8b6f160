// The leaf loop of the table reader in its three builds (table_lanes.cpp), called by
// the driver (table_read.cpp) with the points of one leaf.
#pragma once

#include <cstddef>
#include <cstdint>

#include "table/six_table.h"

namespace nia {
namespace table_detail {

// What every batch of a call shares.
struct ReadContext {
    const SixTableData* data;
    const double* rho;
    const double* z;
    const double* zp;
    cplx* out;
    ReadStages stages;
    double shift;  // c = 1 / kmax: the air's distance is taken from c below the interface
    cplx q5_scale; // -2 / (k_m^2 + k_p^2): Q5 = q5_scale * shape
};

// A leaf's kept terms in storage order, when its records' terms lie one after the
// other from `first` (as the build stores them): term t is T_i T_j T_k with (i, j)
// those of record r0 + (code[t] >> kTermCodeShift) and k = code[t] & kTermCodeK.
// Records per leaf are at most kTableMaxTerms^2 = 2^10 and k < 2^5: a code fits 15 bits.
// `products` is room for the leaf loop's T_i T_j per record: kLeafProductDoubles.
struct LeafTerms {
    const std::uint16_t* code;  // null: the records' terms are not in one run
    std::int32_t count;
    std::int64_t first;
    double* products;
};
constexpr int kTermCodeShift = 5;
constexpr std::uint16_t kTermCodeK = (1u << kTermCodeShift) - 1;
static_assert(kTableMaxTerms <= (1 << kTermCodeShift), "k must fit the code's low bits");
static_assert(kTableMaxTerms * kTableMaxTerms <= (1 << (16 - kTermCodeShift)),
              "a leaf's records must fit the code's high bits");
// Most terms of one leaf, and the room for T_i T_j of every record on 8 lanes.
constexpr std::size_t kLeafMaxTerms =
    static_cast<std::size_t>(kTableMaxTerms) * kTableMaxTerms * kTableMaxTerms;
constexpr std::size_t kLeafProductDoubles =
    8 * static_cast<std::size_t>(kTableMaxTerms) * kTableMaxTerms;

// The points of one leaf: copies of their coordinates, and their places in ctx.out.
struct LeafPoints {
    const double* rho;
    const double* z;
    const double* zp;
    const std::int32_t* idx;
    std::int32_t count;
};

// The rows (or, at ReadStages::sums, the smooth parts G) of the points, all inside
// the box of `leaf`, a leaf with terms (not direct), into ctx.out, W points per vector: 8 (AVX-512), 4 (AVX2) or 2 (generic).  The
// terms are summed in storage order either way (through `terms` or record by
// record), so a row's bits do not depend on how the leaf's terms are stored.
void leaf_rows_avx512(const ReadContext& ctx, std::int32_t leaf, const LeafTerms& terms,
                      const LeafPoints& points) noexcept;
void leaf_rows_avx2(const ReadContext& ctx, std::int32_t leaf, const LeafTerms& terms,
                      const LeafPoints& points) noexcept;
void leaf_rows_generic(const ReadContext& ctx, std::int32_t leaf, const LeafTerms& terms,
                      const LeafPoints& points) noexcept;

}  // namespace table_detail
}  // namespace nia
