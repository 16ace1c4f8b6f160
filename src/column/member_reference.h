// The two forms of member evaluation, and the floor loop for benchmarks:
//   - the block-staged evaluation (the AVX-512 and generic builds of
//     evaluate_member and evaluate_members run it): per member and 64-node block the exponents,
//     the block maximum, then e^x and the sine-cosine stored for the whole
//     block, then the block sums read back from memory.  Its rows are the rows
//     evaluate_member and evaluate_members give, bit for bit, in each build.
//   - the one-pass evaluation (the AVX2 build runs it): per block the
//     exponents and the skip test, then one pass that forms E and adds
//     term * E into the lane sums, E never leaving registers; the same rows.
//   - the floor (benchmarks only): the least work any evaluation of one member does, one pass
//     over the nodes, eight at a time, forming the exponent and the phase,
//     e^x and the sine-cosine (the same routines) and the six complex
//     multiply-adds into lane accumulators, with no block maximum, no skip and
//     no per-block combining.  Its sums agree with the rows up to rounding.
#pragma once

#include <cstddef>

#include "column/column_table.h"

namespace nia {

// Lists 7 to 12 of a finished table of N nodes, wherever they are stored.
struct MemberLists {
    const double* gp_re;
    const double* gp_im;
    const double* gm_re;
    const double* gm_im;
    const double* term_re;  // 6 N entries, component-major
    const double* term_im;
    std::size_t n_nodes;
};

MemberLists member_lists(const ColumnTable& table);

// Block-staged rows of `count` members, several members per pass as in
// evaluate_members_in_build (0 generic, 1 AVX2, 2 AVX-512).  False (out
// untouched) when the processor cannot run the build.
bool staged_members_in_build(int build, const MemberLists& lists, std::size_t count,
                             const double* z, const double* zp, SixSums* out) noexcept;

// One-pass rows of `count` members on a finished table of N nodes in one build
// (any build, whichever form evaluate_members uses there).  False when the
// processor cannot run the build.
bool fused_members_in_build(int build, const ColumnTable& table, std::size_t N,
                            std::size_t count, const double* z, const double* zp,
                            SixSums* out) noexcept;

// The floor loop for one member; N need not be a multiple of eight (the last
// nodes are padded with zero terms).  False when the processor cannot run the build.
bool floor_member_in_build(int build, const MemberLists& lists, double z, double zp,
                           SixSums& out) noexcept;

}  // namespace nia
