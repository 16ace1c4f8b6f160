// Test access to the cut route: one column's rows through a chosen build of the
// member loop, and the table's node count as laid.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "route/cut_route.h"
#include "testing/testing_bindings.h"

namespace py = pybind11;

namespace nia {

namespace {

using RealArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The rows of one column (members z, zp at distance rho) through build 0 (generic),
// 1 (AVX2) or 2 (AVX-512) of the route's member loop, `count` members per call;
// None when the processor cannot run the build.  Arguments are not checked beyond
// their shapes: the caller passes what _tables.route_rows accepts.
py::object route_rows_in_build(double k_p, cplx k_m, double rho, RealArray z, RealArray zp,
                               RealArray gx, RealArray gw, double tol, int build,
                               py::ssize_t count) {
    if (z.ndim() != 1 || zp.ndim() != 1 || z.size() != zp.size() || z.size() == 0)
        throw std::invalid_argument("z and zp must be 1-D of one nonzero length");
    if (gx.ndim() != 1 || gw.ndim() != 1 || gx.size() != gw.size() || gx.size() == 0)
        throw std::invalid_argument("bad Gauss rule");
    if (count < 1) throw std::invalid_argument("count must be positive");
    const GaussRule rule{gx.data(), gw.data(), static_cast<std::int32_t>(gx.size())};
    double dz = 0.0;
    for (py::ssize_t k = 0; k < z.size(); ++k) dz = std::max(dz, z.data()[k] - zp.data()[k]);
    RouteTable table;
    build_route_table(rho, k_p, k_m, dz, rule, tol, table);
    py::array_t<cplx> out({z.size(), py::ssize_t{6}});
    cplx* o = out.mutable_data();
    std::vector<SixSums> rows(static_cast<std::size_t>(count));
    for (py::ssize_t k0 = 0; k0 < z.size(); k0 += count) {
        const py::ssize_t m = std::min(count, z.size() - k0);
        if (!route_members_in_build(build, table, static_cast<std::size_t>(m), z.data() + k0,
                                    zp.data() + k0, rows.data()))
            return py::none();
        for (py::ssize_t k = 0; k < m; ++k) std::copy(rows[k].c, rows[k].c + 6, o + 6 * (k0 + k));
    }
    return std::move(out);
}

}  // namespace

void register_route_testing(py::module_& m) {
    m.def("route_rows_in_build", &route_rows_in_build,
          "One column's cut-route rows through one build of the member loop (0 generic, 1 "
          "AVX2, 2 AVX-512), `count` members per call; None when the processor cannot run it.",
          py::arg("k_p"), py::arg("k_m"), py::arg("rho"), py::arg("z"), py::arg("zp"),
          py::arg("gx"), py::arg("gw"), py::arg("tol"), py::arg("build"), py::arg("count"));
}

}  // namespace nia
