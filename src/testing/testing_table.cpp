// Test access to SixTable's reader: rows through a chosen build of the leaf loop, up
// to a chosen stage (benchmarks time the tree walk, the sums and the factors apart),
// and the rate of multiply-adds the processor sustains in each build (the floor of
// the reader's sums).
#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "binding/aligned_array.h"
#include "binding/table_data.h"
#include "simd/lane_math.h"
#include "simd/vector_isa.h"
#include "table/six_table.h"
#include "testing/testing_bindings.h"

namespace py = pybind11;

// Vectors pass by value only between always-inlined helpers.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace nia {

namespace {

template <class T>
using InArray = py::array_t<T, py::array::c_style | py::array::forcecast>;

// Independent accumulator chains of the rate loop: more than the multiply-adds in
// flight on any current core (latency 4 to 5 cycles times 2 issued per cycle).
constexpr int kRateChains = 12;

// `rounds` rounds of kRateChains multiply-adds on W lanes (fused in the vector
// builds, a product and a sum in the generic build, as the reader's sums are); the
// sum of the chains, so that no round is optimised away.
template <int W>
NIA_ALWAYS_INLINE double rate_loop(std::int64_t rounds, double seed) {
    typedef typename detail::Lanes<W>::V V;
    V acc[kRateChains];
    for (int q = 0; q < kRateChains; ++q) acc[q] = detail::splat<V>(seed * (q + 1));
    const V a = detail::splat<V>(0.999999), b = detail::splat<V>(1e-7);
    for (std::int64_t r = 0; r < rounds; ++r) {
#pragma GCC unroll 12
        for (int q = 0; q < kRateChains; ++q) {
            if constexpr (W == 2)
                acc[q] = acc[q] * a + b;
            else
                acc[q] = detail::fma_lanes(acc[q], a, b);
        }
    }
    double s = 0.0;
    for (int q = 0; q < kRateChains; ++q)
        for (int j = 0; j < W; ++j) s += acc[q][j];
    return s;
}

NIA_TARGET_AVX512 NIA_FLATTEN double rate_avx512(std::int64_t rounds, double seed) {
    return rate_loop<8>(rounds, seed);
}
NIA_TARGET_AVX2 NIA_FLATTEN double rate_avx2(std::int64_t rounds, double seed) {
    return rate_loop<4>(rounds, seed);
}
NIA_FLATTEN double rate_generic(std::int64_t rounds, double seed) {
    return rate_loop<2>(rounds, seed);
}

// (lane multiply-adds done, checksum), or None when the processor cannot run the build.
py::object multiply_add_lanes(int build, std::int64_t rounds) {
    if (rounds < 1) throw std::invalid_argument("rounds must be positive");
    if (!build_runs(build)) return py::none();
    double s;
    int w;
    {
        py::gil_scoped_release release;
        if (build == 2) {
            s = rate_avx512(rounds, 0.5);
            w = 8;
        } else if (build == 1) {
            s = rate_avx2(rounds, 0.5);
            w = 4;
        } else {
            s = rate_generic(rounds, 0.5);
            w = 2;
        }
    }
    return py::make_tuple(static_cast<double>(rounds) * kRateChains * w, s);
}

py::object table_rows_in_build(
    double k_p, cplx k_m, const InArray<std::int32_t>& node_dim, const InArray<double>& node_cut,
    const InArray<std::int32_t>& node_next, const InArray<double>& leaf_lo,
    const InArray<double>& leaf_hi, const InArray<std::int32_t>& leaf_n,
    const InArray<std::uint8_t>& leaf_direct, const InArray<std::int64_t>& leaf_rec,
    const InArray<std::int32_t>& rec_i, const InArray<std::int32_t>& rec_j,
    const InArray<std::int32_t>& rec_nk, const InArray<std::int64_t>& rec_off,
    const InArray<double>& coef, const InArray<double>& rho, const InArray<double>& z,
    const InArray<double>& zp, int n_threads, int build, const std::string& stages) {
    const SixTableData d =
        checked_table_data(k_p, k_m, node_dim, node_cut, node_next, leaf_lo, leaf_hi, leaf_n,
                           leaf_direct, leaf_rec, rec_i, rec_j, rec_nk, rec_off, coef);
    if (rho.ndim() != 1 || z.ndim() != 1 || zp.ndim() != 1 || z.size() != rho.size() ||
        zp.size() != rho.size())
        throw std::invalid_argument("rho, z and zp must be 1-D of one length");
    ReadStages stage;
    if (stages == "walk")
        stage = ReadStages::walk;
    else if (stages == "sums")
        stage = ReadStages::sums;
    else if (stages == "rows")
        stage = ReadStages::rows;
    else
        throw std::invalid_argument("stages must be 'walk', 'sums' or 'rows'");
    if (n_threads < 1) throw std::invalid_argument("n_threads must be positive");
    const py::ssize_t n = rho.size();
    py::array_t<cplx> out({n, py::ssize_t{6}});
    py::array_t<std::uint8_t> kind(n);
    ReadOutcome outcome;
    {
        py::gil_scoped_release release;
        outcome = six_table_rows_in_build(build, stage, d, rho.data(), z.data(), zp.data(), n,
                                          n_threads, out.mutable_data(), kind.mutable_data(),
                                          nullptr);
    }
    if (outcome == ReadOutcome::build_not_run) return py::none();
    if (outcome == ReadOutcome::no_room) throw std::bad_alloc();
    return py::make_tuple(out, kind);
}

}  // namespace

void register_table_testing(py::module_& m) {
    m.def("table_rows_in_build", &table_rows_in_build,
          "SixTable's rows (and kinds, as TableCore.rows) through one build of the reader's "
          "leaf loop (0 generic, 1 AVX2, 2 AVX-512), up to `stages` ('walk': the tree walk "
          "and the sort by leaf, rows left unset; 'sums': rows hold the smooth parts G; "
          "'rows'); None when the processor cannot run the build.",
          py::arg("k_p"), py::arg("k_m"), py::arg("node_dim"), py::arg("node_cut"),
          py::arg("node_next"), py::arg("leaf_lo"), py::arg("leaf_hi"), py::arg("leaf_n"),
          py::arg("leaf_direct"), py::arg("leaf_rec"), py::arg("rec_i"), py::arg("rec_j"),
          py::arg("rec_nk"), py::arg("rec_off"), py::arg("coef"), py::arg("rho"), py::arg("z"),
          py::arg("zp"), py::arg("n_threads"), py::arg("build"), py::arg("stages") = "rows");
    m.def("multiply_add_lanes", &multiply_add_lanes,
          "Runs `rounds` rounds of independent multiply-adds in one build (0 generic: a "
          "product and a sum; 1 AVX2, 2 AVX-512: fused) and returns (lane multiply-adds "
          "done, checksum); time the call for the processor's rate.  None when the "
          "processor cannot run the build.",
          py::arg("build"), py::arg("rounds"));
}

}  // namespace nia
