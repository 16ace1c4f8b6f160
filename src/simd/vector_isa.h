// The vector builds of the hot loops and the choice among them at run time.
//
// Loops that pay for it are compiled three times (AVX-512, AVX2 with FMA, and a
// generic build); a process runs the widest its processor supports, on every
// thread, so its results never depend on the thread that computed them.  Every
// build performs the same operations in the same order; the two vector builds
// fuse the same products into multiply-adds and agree bit for bit, the generic
// build may round some of those products separately.
#pragma once

// Targets of the vector builds.
#define NIA_TARGET_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl,avx2,fma")))
#define NIA_TARGET_AVX2 __attribute__((target("avx2,fma")))

namespace nia {

enum class Isa { avx512, avx2, generic };

// The widest vector unit the processor has: 8 lanes (AVX-512), 4 (AVX2 with
// FMA) or the generic build.
inline Isa vector_isa() {
    if (!__builtin_cpu_supports("fma") || !__builtin_cpu_supports("avx2")) return Isa::generic;
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512vl"))
        return Isa::avx512;
    return Isa::avx2;
}

// Whether this processor runs build 0 (generic), 1 (AVX2 with FMA) or 2 (AVX-512).
inline bool build_runs(int build) {
    const Isa widest = vector_isa();
    return build == 0 || (build == 1 && widest != Isa::generic) ||
           (build == 2 && widest == Isa::avx512);
}

}  // namespace nia
