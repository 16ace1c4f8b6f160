// The batch path's checks and OpenMP loop (see batch_rows.h).
#include "binding/batch_rows.h"

#include <omp.h>

#include <stdexcept>

#include "binding/aligned_array.h"
#include "binding/call_guard.h"
#include "point/point_plan.h"

namespace py = pybind11;

namespace nia {

py::array_t<std::complex<double>> six_batch_rows(
    double k_p, std::complex<double> k_m, const BatchRealArray& rho_in,
    const BatchRealArray& z_in, const BatchRealArray& zp_in, double rtol, double lam_mult,
    std::int32_t depth, double detour, const BatchRealArray& gx_in,
    const BatchRealArray& gw_in, int threads) {
    const BatchRealArray rho = aligned(rho_in), z = aligned(z_in), zp = aligned(zp_in);
    const BatchRealArray gx = aligned(gx_in), gw = aligned(gw_in);
    // unchecked<1>() raises the dimension message as std::domain_error.
    const auto rho_v = rho.unchecked<1>();
    const auto z_v = z.unchecked<1>();
    const auto zp_v = zp.unchecked<1>();
    const py::ssize_t n = rho_v.shape(0);
    if (z_v.shape(0) != n || zp_v.shape(0) != n)
        throw std::invalid_argument("rho, z and zp must have the same length");
    if (gx.ndim() != 1 || gw.ndim() != 1 || gx.shape(0) != gw.shape(0) || gx.shape(0) < 1)
        throw std::invalid_argument("bad Gauss rule");
    for (py::ssize_t i = 0; i < n; ++i) {
        if (!(z_v(i) >= 0.0)) throw std::invalid_argument("need z >= 0 >= zp");
        if (zp_v(i) > 0.0) throw std::invalid_argument("need z >= 0 >= zp");
        if (!(rho_v(i) >= 0.0)) throw std::invalid_argument("need R > 0");
        if (!((z_v(i) - zp_v(i)) + rho_v(i) > 0.0)) throw std::invalid_argument("need R > 0");
    }

    py::array_t<std::complex<double>> result({n, static_cast<py::ssize_t>(6)});
    auto out = result.mutable_unchecked<2>();
    const GaussRule rule{gx.data(), gw.data(), static_cast<int32_t>(gx.shape(0))};
    unsigned char failed = 0;  // any thread may store 1; read only after the region
    CancelFlag cancel{false};  // raised by SIGINT while the call runs
    auto one_row = [&](py::ssize_t i) {
        if (cancelled(&cancel)) return;
        SixSums row;
        if (point_plan(k_p, k_m, rho_v(i), z_v(i), zp_v(i), rtol, lam_mult, depth, detour, rule,
                       row, &cancel)) {
            for (py::ssize_t c = 0; c < 6; ++c) out(i, c) = row.c[c];
        } else if (!cancelled(&cancel)) {
#pragma omp atomic write
            failed = 1;
        }
    };
    // Runs again only when a SIGINT cut it short and the program's own handler
    // chose to go on.
    for (bool again = true; again;) {
        failed = 0;
        cancel.store(false, std::memory_order_relaxed);
        SigintGuard sigint(cancel);
        {
            py::gil_scoped_release release;
            if (threads > 1) {
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
                for (py::ssize_t i = 0; i < n; ++i) one_row(i);
            } else {
                for (py::ssize_t i = 0; i < n; ++i) one_row(i);
            }
        }
        again = sigint.finish();  // throws what Python's SIGINT handler raises
    }
    if (failed) throw std::runtime_error("rotated tail did not go quiet inside the panel budget");
    return result;
}

}  // namespace nia
