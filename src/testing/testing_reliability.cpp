// Test-only access to the pieces that keep calls safe: the table size known
// before a build, the memory budget, and the batch loop with and without a
// cancellation flag (for the cost of looking at it).
#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <stdexcept>

#include "column/column_table.h"
#include "column/table_memory.h"
#include "testing/testing_bindings.h"
#include "point/adaptive_panels.h"
#include "kernel/panel_sums.h"
#include "point/point_plan.h"

namespace py = pybind11;

namespace nia {

namespace {

using RealArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Rows of point_plan over the triples on the calling thread, with a live (never
// raised) cancellation flag or with none; NaN rows where a tail failed.
py::array_t<cplx> plan_rows(double k_p, cplx k_m, const RealArray& rho, const RealArray& z,
                            const RealArray& zp, double rtol, double lam_mult, std::int32_t depth,
                            double detour, const RealArray& gx, const RealArray& gw,
                            bool with_flag) {
    if (gx.ndim() != 1 || gw.ndim() != 1 || gx.shape(0) != gw.shape(0) || gx.shape(0) < 1)
        throw std::invalid_argument("bad Gauss rule");
    const py::ssize_t n = rho.size();
    if (z.size() != n || zp.size() != n)
        throw std::invalid_argument("rho, z and zp must have the same length");
    py::array_t<cplx> out({n, py::ssize_t{6}});
    cplx* o = out.mutable_data();
    const GaussRule rule{gx.data(), gw.data(), static_cast<std::int32_t>(gx.shape(0))};
    const double *r = rho.data(), *zz = z.data(), *zzp = zp.data();
    CancelFlag flag{false};
    const CancelFlag* cancel = with_flag ? &flag : nullptr;
    {
        py::gil_scoped_release release;
        for (py::ssize_t i = 0; i < n; ++i) {
            SixSums row;
            if (!point_plan(k_p, k_m, r[i], zz[i], zzp[i], rtol, lam_mult, depth, detour, rule,
                            row, cancel))
                for (cplx& v : row.c) v = cplx(std::nan(""), std::nan(""));
            for (int c = 0; c < 6; ++c) o[6 * i + c] = row.c[c];
        }
    }
    return out;
}

// A real path that counts its panel sums, notes the deepest stack address it
// was called at, and raises the cancellation flag after `stop_after` sums.
struct ProbePath {
    const RealPath& inner;
    long* count;
    const char** deepest;
    CancelFlag* flag;
    long stop_after;
};

void panel_sum(const ProbePath& p, double t0, double t1, const GaussRule& g, SixSums& out) {
    if (++*p.count >= p.stop_after) p.flag->store(true, std::memory_order_relaxed);
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    if (here < *p.deepest) *p.deepest = here;
    panel_sum(p.inner, t0, t1, g, out);
}

// The adaptive rule with rtol < 0 (refine everything) and an unbounded depth
// over [1, 2] of a real path, stopped by the flag after `stop_after` panel sums.
// The first descent runs down the left edge as deep as the rule goes.  Returns
// the panel sums made and the bytes of stack the recursion took.
py::tuple deep_refinement(long stop_after, const RealArray& gx, const RealArray& gw) {
    const GaussRule rule{gx.data(), gw.data(), static_cast<std::int32_t>(gx.shape(0))};
    const KernelContext ctx{0.1, -0.1, make_medium_pair(1.0, cplx(2.0, -0.1))};
    const RealPath real{ctx, 1.0};
    long count = 0;
    CancelFlag flag{false};
    const char* top = static_cast<const char*>(__builtin_frame_address(0));
    const char* deepest = top;
    {
        py::gil_scoped_release release;
        const ProbePath probe{real, &count, &deepest, &flag, stop_after};
        adaptive_panels(probe, 1.0, 2.0, -1.0, 1000000, rule, nullptr, &flag);
    }
    return py::make_tuple(count, static_cast<long>(top - deepest));
}

}  // namespace

void register_reliability_testing(py::module_& m) {
    m.def("column_table_nodes", &column_table_nodes,
          "Node count of a column table, known before it is built (may exceed it by a few "
          "pieces' worth).",
          py::arg("rho"), py::arg("k_p"), py::arg("k_m"), py::arg("dz"), py::arg("lam_mult"),
          py::arg("p"), py::arg("n"));
    m.def("table_memory_budget", &table_memory_budget,
          "Bytes the column tables of one call may take at once.");
    m.def("table_bytes_per_node", []() { return kTableBytesPerNode; });
    m.def("max_bisections", []() { return kMaxBisections; });
    m.def("deep_refinement", &deep_refinement,
          "(panel sums, stack bytes used) of a refinement that goes as deep as it can.",
          py::arg("stop_after"), py::arg("gx"), py::arg("gw"));
    m.def("plan_rows", &plan_rows,
          "point_plan over triples on one thread, with or without a cancellation flag.",
          py::arg("k_p"), py::arg("k_m"), py::arg("rho"), py::arg("z"), py::arg("zp"),
          py::arg("rtol"), py::arg("lam_mult"), py::arg("depth"), py::arg("detour"),
          py::arg("gx"), py::arg("gw"), py::arg("with_flag"));
}

}  // namespace nia
