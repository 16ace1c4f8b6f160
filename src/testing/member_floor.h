// The floor loop of member evaluation (benchmarks only; see member_floor.cpp).
#pragma once

#include "column/member_forms.h"

namespace nia {

// The floor loop for one member; N need not be a multiple of eight (the last
// nodes are padded with zero terms).  False when the processor cannot run the
// build (0 generic, 1 AVX2, 2 AVX-512).
bool floor_member_in_build(int build, const MemberLists& lists, double z, double zp,
                           SixSums& out) noexcept;

}  // namespace nia
