// near_interface_accel._tables: column tables, their node count and grid sums
// over them, the cut route's tables and rows, and the reader of SixTable's
// tables (registered from six_table_module.cpp).  Converts and checks the
// arguments, releases the interpreter lock and calls the cores of src/column,
// src/grid and src/route.
#include <omp.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "column/column_table.h"
#include "column/table_memory.h"
#include "grid/grid_sums.h"
#include "route/cut_route.h"
#include "binding/aligned_array.h"
#include "binding/batch_rows.h"
#include "binding/call_guard.h"
#include "binding/shared_ledger.h"
#include "binding/table_claim.h"
#include "package/six_table_module.h"

namespace py = pybind11;

namespace nia {

namespace {

using RealArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

constexpr std::uint32_t kMaxColumnP = 20;  // 2^p sub-panels per piece: the table grows as 2^p
constexpr double kGridScratchBytes = 24.0 * 1024 * 1024;  // one thread's chunk factors and sums
constexpr double kLiveIndexBytes = 8.0;                   // per table node: its live-list entry

constexpr const char* kModuleDoc =
    R"(Column tables: their node count and grid sums over them; the cut route's tables and rows; the batch path with a thread cap; the reader of SixTable's tables.  The compiled core of near_interface_accel.six_grid, of the chunked fills' work estimate and of six_integrals at large rho kmax.)";

constexpr const char* kColumnNodesDoc =
    R"(Node count of the column table built for each (rho[i], dz[i]) with these media, lam_mult, p and an n-point Gauss rule (or a little more: a piece or two per section for the rounding of the refined edges); 0 when no tail can be laid, inf for an infinite table.  rho and dz are float64 arrays of one shape; the result has that shape.)";

constexpr const char* kTableRoomDoc =
    R"(Bytes of column tables that a call on `threads` threads could hold now: the memory the process has left (the system's available memory, a control group's limit, an address-space limit), less the margin kept back from tables and less what the running calls of the process (grid and column calls alike) hold; inf when no limit can be read.)";

double table_room(std::int32_t threads) {
    const double stacks = static_cast<double>(std::max(threads, 1) - 1) *
                          static_cast<double>(thread_stack_bytes());
    const double budget = table_memory_budget();
    return std::max(0.0, budget - table_memory_margin(budget, stacks) - table_bytes_reserved());
}

constexpr const char* kGridRowsDoc =
    R"(The six integrals over the product grid rho x z x zp into `out`, a C-contiguous complex128 array of shape (len(rho), len(z), len(zp), 6), from one column table per rho (smallest separation min z - max zp).  Arguments are checked as near_interface_six_columns checks the flattened grid.  Returns (GEMM flops, GEMM thread CPU seconds, live table nodes).)";

py::array_t<double> column_nodes(const RealArray& rho_in, double k_p, cplx k_m,
                                 const RealArray& dz_in, double lam_mult, std::int32_t p,
                                 std::int32_t n) {
    const RealArray rho = aligned(rho_in), dz = aligned(dz_in);
    if (rho.ndim() != dz.ndim()) throw std::invalid_argument("rho and dz must have one shape");
    for (py::ssize_t d = 0; d < rho.ndim(); ++d)
        if (rho.shape(d) != dz.shape(d)) throw std::invalid_argument("rho and dz must have one shape");
    if (static_cast<std::uint32_t>(p) > kMaxColumnP)
        throw std::invalid_argument("column p out of range");
    py::array_t<double> nodes(std::vector<py::ssize_t>(rho.shape(), rho.shape() + rho.ndim()));
    const double* r = rho.data();
    const double* d = dz.data();
    double* out = nodes.mutable_data();
    const py::ssize_t size = rho.size();
    {
        py::gil_scoped_release release;
        for (py::ssize_t i = 0; i < size; ++i)
            out[i] = column_table_nodes(r[i], k_p, k_m, d[i], lam_mult, p, n);
    }
    return nodes;
}


using ResultArray = py::array_t<cplx, py::array::c_style>;

// Team size of a call: OpenMP's count, lowered by n_threads > 0.  In a child forked
// after the team started, or without room for the threads' stacks, the work runs on
// this thread alone.
int call_threads(std::int32_t n_threads) {
    int threads = omp_get_max_threads();
    if (n_threads > 0 && n_threads < threads) threads = n_threads;
    return usable_threads(std::max(threads, 1));
}

std::tuple<double, double, double> grid_rows_call(double k_p, cplx k_m, const RealArray& rho_in, const RealArray& z_in,
                    const RealArray& zp_in, double lam_mult, std::int32_t p, double detour,
                    const RealArray& gx_in, const RealArray& gw_in, std::int32_t n_threads,
                    ResultArray out) {
    const RealArray rho = aligned(rho_in), z = aligned(z_in), zp = aligned(zp_in);
    const RealArray gx = aligned(gx_in), gw = aligned(gw_in);
    // The checks of near_interface_six_columns, in its order, on the flattened
    // grid: column r holds the members (z_a, zp_b), a-major.
    if (rho.ndim() != 1 || z.ndim() != 1 || zp.ndim() != 1)
        throw std::invalid_argument("rho, offsets, z and zp must be 1-D");
    if (gx.ndim() != 1 || gw.ndim() != 1 || gx.shape(0) != gw.shape(0) || gx.shape(0) == 0)
        throw std::invalid_argument("bad Gauss rule");
    if (static_cast<std::uint32_t>(p) > kMaxColumnP)
        throw std::invalid_argument("column p out of range");
    const std::size_t n_rho = static_cast<std::size_t>(rho.shape(0));
    const std::size_t n_z = static_cast<std::size_t>(z.shape(0));
    const std::size_t n_zp = static_cast<std::size_t>(zp.shape(0));
    const double* rv = rho.data();
    const double* zv = z.data();
    const double* zpv = zp.data();
    if (n_z > 0 && n_zp > 0 && n_rho > 0) {
        // Member (z_a, zp_b) of column r is refused when z_a < 0 or NaN or zp_b > 0,
        // or when rho_r < 0 or NaN or (z_a - zp_b) + rho_r is not positive; the
        // last is smallest at min z - max zp (rounding is monotone), and NaN
        // whenever some zp is NaN.  The package finds which member fails first.
        double z_lo = zv[0], zp_hi = zpv[0];
        bool zp_nan = false;
        for (std::size_t a = 0; a < n_z; ++a) {
            if (!(zv[a] >= 0.0)) throw std::invalid_argument("need z >= 0 >= zp");
            z_lo = std::min(z_lo, zv[a]);
        }
        for (std::size_t b = 0; b < n_zp; ++b) {
            if (zpv[b] > 0.0) throw std::invalid_argument("need z >= 0 >= zp");
            zp_nan = zp_nan || std::isnan(zpv[b]);
            if (!std::isnan(zpv[b])) zp_hi = std::isnan(zp_hi) ? zpv[b] : std::max(zp_hi, zpv[b]);
        }
        for (std::size_t r = 0; r < n_rho; ++r)
            if (zp_nan || !(rv[r] >= 0.0) || !((z_lo - zp_hi) + rv[r] > 0.0))
                throw std::invalid_argument("need R > 0");
    }
    const py::ssize_t want[4] = {static_cast<py::ssize_t>(n_rho), static_cast<py::ssize_t>(n_z),
                                 static_cast<py::ssize_t>(n_zp), 6};
    // Taken without conversion (a converted copy would receive the rows).
    bool out_ok = out.ndim() == 4 && out.writeable() && (out.flags() & kNumpyAlignedFlag);
    for (int d = 0; out_ok && d < 4; ++d) out_ok = out.shape(d) == want[d];
    if (!out_ok)
        throw std::invalid_argument(
            "out must be an aligned, writeable complex128 array of shape "
            "(len(rho), len(z), len(zp), 6)");

    const int threads = call_threads(n_threads);

    CancelFlag cancel{false};
    const GridJob job{k_p,      k_m,   zv,     n_z,      zpv,      n_zp,
                      lam_mult, p,     detour, gx.data(), gw.data(),
                      static_cast<std::int32_t>(gx.shape(0)), &cancel};
    GridStats stats;
    if (n_rho == 0 || n_z == 0 || n_zp == 0) return {0.0, 0.0, 0.0};

    // Every table of the call is held until its products are done, each with its
    // live-node index; the threads' scratch comes on top.
    TablesHeld need;
    need.bytes = static_cast<double>(threads) * kGridScratchBytes;
    for (std::size_t r = 0; r < n_rho; ++r) {
        const double nodes = grid_table_nodes(job, rv[r]);
        if (!std::isfinite(nodes)) continue;
        need.bytes += nodes * (kTableBytesPerNode + kLiveIndexBytes);
        ++need.tables;
        need.largest = std::max(need.largest, nodes * kTableBytesPerNode);
    }
    TableReservation reservation;
    claim_table_memory(reservation, need, threads);

    cplx* rows = static_cast<cplx*>(out.mutable_data());
    bool out_of_memory = false;
    for (bool again = true; again;) {
        cancel.store(false, std::memory_order_relaxed);
        stats = GridStats{};
        SigintGuard sigint(cancel);
        {
            py::gil_scoped_release release;
            try {
                grid_rows(job, rv, n_rho, threads, rows, stats);
            } catch (const std::bad_alloc&) {
                out_of_memory = true;
            }
        }
        again = sigint.finish();  // throws what Python's SIGINT handler raises
        if (out_of_memory) raise_memory_error("out of memory while building a column table");
    }
    return {stats.gemm_flops, stats.gemm_seconds, stats.live_nodes};
}


using IndexArray = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

constexpr const char* kRouteNodesDoc =
    R"(Node count of the cut route's table laid for tol for each (rho[i], dz[i]) (dz the largest z - zp of a column's members) with these media and the Gauss rule (gx, gw).  rho and dz are float64 arrays of one shape; the result has that shape.  Raises ValueError, before any table is laid, for media, a tol or a rho kmax that route_rows refuses, a dz that is not finite and >= 0, and for a table of more than 2^20 nodes (found without counting further).  The heights' growths are route_rows' check, on the members.)";

constexpr const char* kRouteRowsDoc =
    R"(The six integrals along the cut route (a hairpin around each vertical branch cut; the two halves along the imaginary axis cancel), laid for tol (each panel's rule error bound a small share of tol, each section ending where its factor has decayed below tol), for columns of members (z, zp) sharing one rho: column c holds the members offsets[c] .. offsets[c+1]-1.  Needs k_p > 0, Re k_m > 0 >= Im k_m, |Re k_m - k_p| >= 1e-4 k_p unless k_m = k_p, z >= 0 >= zp, all finite, 1e-15 <= tol <= 0.1, and per column 1 <= rho kmax <= 1e7, z^2 k_p / (2 rho) <= 64 and zp^2 |k_m| / (2 rho) <= 64 at its highest z and deepest zp (the growths along the two hairpins; with one medium dz^2 k / (2 rho) <= 64, dz the largest z - zp), and a table of at most 2^20 nodes.  Returns the (len(z), 6) complex128 rows.  Raises ValueError, before any table is laid, for arguments outside these ranges (naming the range), MemoryError when the tables do not fit in memory, KeyboardInterrupt on Ctrl-C.)";

// Smallest separation of the two vertical branch cuts, over k_p, that the route lays:
// at 1e-4 its rows lose a factor 30 against 1e-13 at 1e-3 (the package sends 5e-4
// and more, where they hold 1e-13 at rho kmax 300).
constexpr double kRouteCutSeparation = 1e-4;

void check_media(double k_p, cplx k_m) {
    if (!(std::isfinite(k_p) && k_p > 0.0))
        throw std::invalid_argument("the cut route needs a finite k_p > 0");
    if (!(std::isfinite(k_m.real()) && std::isfinite(k_m.imag()) && k_m.real() > 0.0 &&
          k_m.imag() <= 0.0))
        throw std::invalid_argument("the cut route needs a finite k_m with Re k_m > 0 >= Im k_m");
    // Cuts on (nearly) one vertical line: the hairpin at k_p would run along the cut of
    // k_m, or beside it, where the two hairpins' near-singular parts cancel.
    const bool one_medium = k_m.real() == k_p && k_m.imag() == 0.0;
    if (!one_medium && !(std::abs(k_m.real() - k_p) >= kRouteCutSeparation * k_p))
        throw std::invalid_argument("the cut route needs |Re k_m - k_p| >= 1e-4 k_p unless k_m = k_p");
}

// Tolerances the route lays panels for: below 1e-15 no row is that accurate in double
// precision; above 0.1 the panel bounds lose their meaning.
constexpr double kRouteTolMin = 1e-15;
constexpr double kRouteTolMax = 0.1;

void check_tol(double tol) {
    if (!(tol >= kRouteTolMin && tol <= kRouteTolMax))
        throw std::invalid_argument("the cut route needs 1e-15 <= tol <= 0.1");
}

// A column the route can lay a table for: 1 <= rho kmax <= 1e7, and each hairpin's
// growth exponent at most 64.  Along the hairpin at k_p only gamma_p jumps, so only the
// field point's decay factor rises there, by up to e^(z^2 k_p / (2 rho)); along the
// hairpin at k_m only gamma_m jumps, and only the source's rises, by up to
// e^(zp^2 |k_m| / (2 rho)); with one medium both jump along its one hairpin, and the
// whole height rises, e^(dz^2 k / (2 rho)).  The growths taken are those of the column's
// highest z and deepest zp (the package sends 16 and less; beyond 64 a side rises by
// more than e^64 before it decays), whatever the whole height's dz^2 kmax / (2 rho),
// which on a strong contrast runs to hundreds where each hairpin's stays small.  The table is laid for the whole height dz on both
// hairpins (its panels and ends are those of the larger rise), so its panel count grows
// with dz and without bound as rho kmax -> 0: route_table_nodes caps it at 2^20.
// Beyond rho kmax = 1e7 the Hankel arguments near 2^25.5, where their evaluation is
// flagged less accurate (and from 2^51 fails), and the rounding of rho k alone moves
// the phase by 1e-9.
constexpr double kRouteMinRhoK = 1.0;
constexpr double kRouteMaxRhoK = 1e7;
constexpr double kRouteMaxGrowth = 64.0;

void check_route_distance(double rho, double kmax) {
    if (!(std::isfinite(rho) && rho > 0.0))
        throw std::invalid_argument("the cut route needs finite rho > 0");
    if (!(rho * kmax >= kRouteMinRhoK && rho * kmax <= kRouteMaxRhoK))
        throw std::invalid_argument("the cut route needs 1 <= rho kmax <= 1e7");
}

// top: the column's largest z, deep: its largest -zp, dz: its largest z - zp.
void check_route_column(double rho, double top, double deep, double dz, double k_p, cplx k_m) {
    const double kmax = std::max(k_p, std::abs(k_m));
    check_route_distance(rho, kmax);
    const bool one_medium = k_m.real() == k_p && k_m.imag() == 0.0;
    const double growth_p = (one_medium ? dz * dz : top * top) * k_p / (2.0 * rho);
    const double growth_m = (one_medium ? dz * dz : deep * deep) * std::abs(k_m) / (2.0 * rho);
    if (!(growth_p <= kRouteMaxGrowth && growth_m <= kRouteMaxGrowth))
        throw std::invalid_argument(
            "the cut route needs z^2 k_p / (2 rho) <= 64 and zp^2 |k_m| / (2 rho) <= 64 "
            "(dz^2 k / (2 rho) <= 64 with one medium)");
}

// Node count of a checked column's table; ValueError beyond kRouteMaxNodes.
std::size_t checked_route_nodes(double rho, double k_p, cplx k_m, double dz,
                                const GaussRule& rule, double tol) {
    const std::size_t nodes = route_table_nodes(rho, k_p, k_m, dz, rule, tol);
    if (nodes > kRouteMaxNodes) {
        char msg[200];
        std::snprintf(msg, sizeof msg,
                      "the cut route's table at rho = %.6g would hold more than 2^20 nodes "
                      "(media or column far outside the route's range)", rho);
        throw std::invalid_argument(msg);
    }
    return nodes;
}

GaussRule checked_rule(const RealArray& gx, const RealArray& gw) {
    if (gx.ndim() != 1 || gw.ndim() != 1 || gx.shape(0) != gw.shape(0) || gx.shape(0) == 0 ||
        gx.shape(0) > 4096)
        throw std::invalid_argument("bad Gauss rule");
    return GaussRule{gx.data(), gw.data(), static_cast<std::int32_t>(gx.shape(0))};
}

py::array_t<double> route_nodes(const RealArray& rho_in, double k_p, cplx k_m,
                                const RealArray& dz_in, const RealArray& gx_in,
                                const RealArray& gw_in, double tol) {
    const RealArray rho = aligned(rho_in), dz = aligned(dz_in);
    const RealArray gx = aligned(gx_in), gw = aligned(gw_in);
    if (rho.ndim() != dz.ndim()) throw std::invalid_argument("rho and dz must have one shape");
    for (py::ssize_t d = 0; d < rho.ndim(); ++d)
        if (rho.shape(d) != dz.shape(d)) throw std::invalid_argument("rho and dz must have one shape");
    check_media(k_p, k_m);
    check_tol(tol);
    const GaussRule rule = checked_rule(gx, gw);
    py::array_t<double> nodes(std::vector<py::ssize_t>(rho.shape(), rho.shape() + rho.ndim()));
    const double* r = rho.data();
    const double* d = dz.data();
    double* out = nodes.mutable_data();
    const double kmax = std::max(k_p, std::abs(k_m));
    for (py::ssize_t i = 0; i < rho.size(); ++i) {
        check_route_distance(r[i], kmax);
        if (!(std::isfinite(d[i]) && d[i] >= 0.0))
            throw std::invalid_argument("the cut route needs a finite dz >= 0");
        out[i] = static_cast<double>(checked_route_nodes(r[i], k_p, k_m, d[i], rule, tol));
    }
    return nodes;
}

ResultArray route_rows(double k_p, cplx k_m, const RealArray& rho_in, const IndexArray& offsets_in,
                       const RealArray& z_in, const RealArray& zp_in, const RealArray& gx_in,
                       const RealArray& gw_in, double tol, std::int32_t n_threads) {
    const RealArray rho = aligned(rho_in), z = aligned(z_in), zp = aligned(zp_in);
    const IndexArray offsets = aligned(offsets_in);
    const RealArray gx = aligned(gx_in), gw = aligned(gw_in);
    if (rho.ndim() != 1 || offsets.ndim() != 1 || z.ndim() != 1 || zp.ndim() != 1)
        throw std::invalid_argument("rho, offsets, z and zp must be 1-D");
    check_media(k_p, k_m);
    check_tol(tol);
    const GaussRule rule = checked_rule(gx, gw);
    const std::int64_t n_cols = rho.shape(0), n = z.shape(0);
    if (zp.shape(0) != n) throw std::invalid_argument("z and zp must have one length");
    if (offsets.shape(0) != n_cols + 1) throw std::invalid_argument("offsets must have len(rho) + 1 entries");
    const std::int64_t* off = offsets.data();
    if (off[0] != 0 || off[n_cols] != n)
        throw std::invalid_argument("offsets must run from 0 to len(z)");
    for (std::int64_t c = 0; c < n_cols; ++c)
        if (off[c + 1] < off[c]) throw std::invalid_argument("offsets must not decrease");
    const double* rv = rho.data();
    const double* zv = z.data();
    const double* zpv = zp.data();
    for (std::int64_t c = 0; c < n_cols; ++c)
        if (!(std::isfinite(rv[c]) && rv[c] > 0.0))
            throw std::invalid_argument("the cut route needs finite rho > 0");
    for (std::int64_t k = 0; k < n; ++k)
        if (!(std::isfinite(zv[k]) && std::isfinite(zpv[k]) && zv[k] >= 0.0 && zpv[k] <= 0.0))
            throw std::invalid_argument("the cut route needs finite z >= 0 >= zp");
    // Each column's largest z - zp sets its table's extent, its largest z and -zp the
    // growth along each hairpin; every table's size is known before the first is laid.
    std::vector<double> dz_max(static_cast<std::size_t>(n_cols), 0.0);
    for (std::int64_t c = 0; c < n_cols; ++c) {
        double top = 0.0, deep = 0.0;
        for (std::int64_t k = off[c]; k < off[c + 1]; ++k) {
            dz_max[c] = std::max(dz_max[c], zv[k] - zpv[k]);
            top = std::max(top, zv[k]);
            deep = std::max(deep, -zpv[k]);
        }
        check_route_column(rv[c], top, deep, dz_max[c], k_p, k_m);
        if (off[c + 1] > off[c]) checked_route_nodes(rv[c], k_p, k_m, dz_max[c], rule, tol);
    }

    ResultArray out({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(6)});
    cplx* rows = static_cast<cplx*>(out.mutable_data());
    const int threads = call_threads(n_threads);

    CancelFlag cancel{false};
    for (bool again = true; again;) {
        cancel.store(false, std::memory_order_relaxed);
        bool out_of_memory = false;
        SigintGuard sigint(cancel);
        {
            py::gil_scoped_release release;
#pragma omp parallel num_threads(threads) if (threads > 1)
            {
                RouteTable table;  // one per thread, reused column after column
                constexpr std::int64_t kMemberBlock = 64;  // members summed per call
#pragma omp for schedule(dynamic, 1)
                for (std::int64_t c = 0; c < n_cols; ++c) {
                    if (cancel.load(std::memory_order_relaxed) || off[c + 1] == off[c]) continue;
                    try {
                        build_route_table(rv[c], k_p, k_m, dz_max[c], rule, tol, table);
                    } catch (const std::bad_alloc&) {
#pragma omp atomic write
                        out_of_memory = true;
                        continue;
                    }
                    SixSums sums[kMemberBlock];
                    for (std::int64_t k0 = off[c]; k0 < off[c + 1]; k0 += kMemberBlock) {
                        if (cancel.load(std::memory_order_relaxed)) break;
                        const std::int64_t m = std::min(kMemberBlock, off[c + 1] - k0);
                        route_members(table, static_cast<std::size_t>(m), zv + k0, zpv + k0, sums);
                        for (std::int64_t k = 0; k < m; ++k)
                            for (int j = 0; j < 6; ++j) rows[6 * (k0 + k) + j] = sums[k].c[j];
                    }
                }
            }
        }
        again = sigint.finish();
        if (out_of_memory) raise_memory_error("out of memory while building a cut route table");
    }
    return out;
}

constexpr const char* kBatchRowsDoc =
    R"(near_interface_six_batch on at most n_threads threads (<= 0: OpenMP's count, never raised above it): the same checks, messages and loop, and rows identical to it at any thread count.)";

py::array_t<cplx> batch_rows(double k_p, cplx k_m, const RealArray& rho, const RealArray& z,
                             const RealArray& zp, double rtol, double lam_mult,
                             std::int32_t depth, double detour, const RealArray& gx,
                             const RealArray& gw, std::int32_t n_threads) {
    return six_batch_rows(k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw,
                          call_threads(n_threads));
}

}  // namespace

}  // namespace nia

PYBIND11_MODULE(_tables, m, py::multiple_interpreters::not_supported()) {
    m.doc() = nia::kModuleDoc;
    nia::share_table_ledger();
    m.def("column_nodes", &nia::column_nodes, nia::kColumnNodesDoc, py::arg("rho"),
          py::arg("k_p"), py::arg("k_m"), py::arg("dz"), py::arg("lam_mult"), py::arg("p"),
          py::arg("n"));
    m.def("table_room", &nia::table_room, nia::kTableRoomDoc, py::arg("threads"));
    m.def("grid_rows", &nia::grid_rows_call, nia::kGridRowsDoc, py::arg("k_p"), py::arg("k_m"),
          py::arg("rho"), py::arg("z"), py::arg("zp"), py::arg("lam_mult"), py::arg("p"),
          py::arg("detour"), py::arg("gx"), py::arg("gw"), py::arg("n_threads"), py::arg("out").noconvert());
    m.def("route_nodes", &nia::route_nodes, nia::kRouteNodesDoc, py::arg("rho"), py::arg("k_p"),
          py::arg("k_m"), py::arg("dz"), py::arg("gx"), py::arg("gw"), py::arg("tol"));
    m.def("route_rows", &nia::route_rows, nia::kRouteRowsDoc, py::arg("k_p"), py::arg("k_m"),
          py::arg("rho"), py::arg("offsets"), py::arg("z"), py::arg("zp"), py::arg("gx"),
          py::arg("gw"), py::arg("tol"), py::arg("n_threads"));
    m.def("batch_rows", &nia::batch_rows, nia::kBatchRowsDoc, py::arg("k_p"), py::arg("k_m"),
          py::arg("rho"), py::arg("z"), py::arg("zp"), py::arg("rtol"), py::arg("lam_mult"),
          py::arg("depth"), py::arg("detour"), py::arg("gx"), py::arg("gw"),
          py::arg("n_threads"));
    nia::register_six_table(m);
}
