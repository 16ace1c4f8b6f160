// The two loop forms of member evaluation that run in production, for the
// dispatch in member_eval.cpp and for the tests that hold them equal:
//   - the block-staged evaluation (member_staged.cpp; the AVX-512 and generic
//     builds run it): per member and 64-node block the exponents, the block
//     maximum, then e^x and the sine-cosine stored for the whole block, then
//     the block sums read back from memory;
//   - the one-pass evaluation (member_one_pass.cpp; the AVX2 build runs it):
//     per block the exponents and the skip test, then one pass that forms E
//     and adds term * E into the lane sums, E never leaving registers.
// Both give the rows of evaluate_member and evaluate_members, bit for bit, in
// each build.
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

}  // namespace nia
