// near_interface_six_columns: members grouped in columns of one rho, each column
// evaluated from its own fixed quadrature table.
#include <omp.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "column/column_table.h"
#include "column/table_memory.h"
#include "binding/aligned_array.h"
#include "binding/call_guard.h"
#include "binding/table_claim.h"
#include "module/entry_points.h"

namespace py = pybind11;

namespace nia {

namespace {

using RealArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
using IndexArray = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

constexpr std::uint32_t kMaxColumnP = 20;  // 2^p sub-panels per piece: the table grows as 2^p
constexpr int kMemberChunk = 32;           // members per dynamic chunk of a big column
constexpr int kMemberGroup = 4;            // members evaluated together, sharing the table's loads

constexpr const char* kColumnsDoc =
    R"(six_columns over CONCATENATED columns -> (n, 6) complex. Column c owns members offsets[c]..offsets[c+1], all at rho[c]; the answer keeps the members' order. Parallel over columns, and over the MEMBERS of any column too big to be a unit, so a whole fill's grouping belongs in ONE call. `n_threads` <= 0 takes OpenMP's own count and is never raised above it. No rtol: the fixed rule's resolution is `p` and its extents the e^{-60} dead range.)";

// Read-only inputs of one call, shared by every thread.
struct ColumnJob {
    double k_p;
    cplx k_m;
    const double* rho;
    const std::int64_t* offsets;
    const double* z;
    const double* zp;
    double lam_mult;
    std::int32_t p;
    double detour;
    const double* gx;
    const double* gw;
    std::int32_t n;
    char* out;             // result base
    py::ssize_t row_step;  // result strides in bytes
    py::ssize_t col_step;
    const CancelFlag* cancel;  // raised by SIGINT while the call runs
    const double* dz = nullptr;  // per column: the smallest z - zp of its members
};

void write_row(const ColumnJob& job, std::int64_t k, const SixSums& row) {
    char* at = job.out + k * job.row_step;
    for (int c = 0; c < 6; ++c)
        *reinterpret_cast<cplx*>(at + c * job.col_step) = row.c[c];
}

// Smallest z - zp of column c (the first member's, replaced by any smaller one).
double column_dz(const ColumnJob& job, std::int64_t c) {
    const std::int64_t first = job.offsets[c], end = job.offsets[c + 1];
    double dz = job.z[first] - job.zp[first];
    for (std::int64_t k = first + 1; k < end; ++k) {
        const double d = job.z[k] - job.zp[k];
        if (d < dz) dz = d;
    }
    return dz;
}

void build_and_finish(const ColumnJob& job, std::int64_t c, ColumnTable& table) {
    build_column_table(job.rho[c], job.k_p, job.k_m, job.dz[c], job.lam_mult, job.p,
                       job.detour, job.gx, job.gw, job.n, table, job.cancel);
    if (cancelled(job.cancel)) return;
    finish_column_table(cplx(job.k_p, 0.0), job.k_m, table, job.cancel);
}

// NaN rows for every member of column c: its integrals are undefined.
void write_nan_rows(const ColumnJob& job, std::int64_t c) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    SixSums row;
    for (cplx& v : row.c) v = cplx(nan, nan);
    for (std::int64_t k = job.offsets[c]; k < job.offsets[c + 1]; ++k) write_row(job, k, row);
}

// What one call's column tables will take, found before any is built.
struct TablePlan {
    std::vector<double> dz;           // per column: the smallest z - zp of its members
    std::vector<double> bytes;        // per column: its table's size at its largest
    std::vector<bool> undefined;      // per column: no finite table, rows NaN
};

// A column has no finite table, and its integrals no value, when a wavenumber is
// NaN or infinite (the vertical wavenumbers are then NaN or infinite at every
// node) or when a section end is infinite (the table would be infinite).  The
// batch path gives NaN rows for the same inputs.
TablePlan plan_tables(const ColumnJob& job, std::int64_t n_columns) {
    TablePlan plan{std::vector<double>(n_columns, 0.0), std::vector<double>(n_columns, 0.0),
                   std::vector<bool>(n_columns, false)};
    const bool media_finite =
        std::isfinite(job.k_p) && std::isfinite(job.k_m.real()) && std::isfinite(job.k_m.imag());
    for (std::int64_t c = 0; c < n_columns; ++c) {
        if (job.offsets[c + 1] == job.offsets[c]) continue;
        plan.dz[c] = column_dz(job, c);
        const double nodes = media_finite ? column_table_nodes(job.rho[c], job.k_p, job.k_m,
                                                               plan.dz[c], job.lam_mult, job.p,
                                                               job.n)
                                          : std::numeric_limits<double>::quiet_NaN();
        if (!std::isfinite(nodes)) {
            plan.undefined[c] = true;
            continue;
        }
        plan.bytes[c] = nodes * kTableBytesPerNode;
    }
    return plan;
}

// Largest memory the tables hold at once: the `threads` largest small tables
// (one per thread in the small phase), or the largest big table (one at a time);
// with the count of those tables and the largest of them.
TablesHeld peak_tables(const TablePlan& plan, const std::vector<std::int64_t>& small,
                       const std::vector<std::int64_t>& big, int threads) {
    std::vector<double> sizes;
    sizes.reserve(small.size());
    for (const std::int64_t c : small) sizes.push_back(plan.bytes[c]);
    const std::size_t held = std::min<std::size_t>(sizes.size(), static_cast<std::size_t>(threads));
    std::partial_sort(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(held), sizes.end(),
                      std::greater<double>());
    TablesHeld small_peak;
    for (std::size_t i = 0; i < held; ++i) {
        small_peak.bytes += sizes[i];
        if (sizes[i] > 0.0) ++small_peak.tables;  // an undefined column builds no table
    }
    small_peak.largest = held > 0 ? sizes[0] : 0.0;
    TablesHeld big_peak;
    for (const std::int64_t c : big) big_peak.bytes = std::max(big_peak.bytes, plan.bytes[c]);
    big_peak.tables = big_peak.bytes > 0.0 ? 1 : 0;
    big_peak.largest = big_peak.bytes;
    return small_peak.bytes >= big_peak.bytes ? small_peak : big_peak;
}

// Failure recorded inside a parallel region; raised after it.
enum Failure : int { kNone = 0, kOutOfMemory = 1, kOther = 2 };

// Small phase: one whole column per iteration.  After a failure the remaining
// columns are abandoned (each iteration checks the flag first).
void small_phase(const ColumnJob& job, const std::vector<std::int64_t>& small, int threads,
                 std::atomic<int>& failure) {
    const std::int64_t count = static_cast<std::int64_t>(small.size());
    auto one_column = [&](std::int64_t s) {
        if (failure.load(std::memory_order_relaxed) != kNone || cancelled(job.cancel)) return;
        try {
            const std::int64_t c = small[s];
            ColumnTable table;
            build_and_finish(job, c, table);
            SixSums rows[kMemberGroup];
            const std::int64_t end = job.offsets[c + 1];
            for (std::int64_t k = job.offsets[c]; k < end; k += kMemberGroup) {
                if (cancelled(job.cancel)) break;
                const std::int64_t count = std::min<std::int64_t>(kMemberGroup, end - k);
                column_member_rows(table, static_cast<std::size_t>(count), job.z + k,
                                   job.zp + k, rows);
                for (std::int64_t m = 0; m < count; ++m) write_row(job, k + m, rows[m]);
            }
        } catch (const std::bad_alloc&) {
            failure.store(kOutOfMemory, std::memory_order_relaxed);
        } catch (const std::length_error&) {  // a list longer than any allocation
            failure.store(kOutOfMemory, std::memory_order_relaxed);
        } catch (...) {
            failure.store(kOther, std::memory_order_relaxed);
        }
    };
    if (threads > 1) {
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
        for (std::int64_t s = 0; s < count; ++s) one_column(s);
    } else {
        for (std::int64_t s = 0; s < count; ++s) one_column(s);
    }
}

// Big phase: each big column's table is built on the calling thread, then its
// members are spread over the team.
void big_phase(const ColumnJob& job, const std::vector<std::int64_t>& big, int threads,
               std::atomic<int>& failure) {
    for (const std::int64_t c : big) {
        if (failure.load(std::memory_order_relaxed) != kNone || cancelled(job.cancel)) return;
        ColumnTable table;
        try {
            build_and_finish(job, c, table);
        } catch (const std::bad_alloc&) {
            failure.store(kOutOfMemory, std::memory_order_relaxed);
            return;
        } catch (const std::length_error&) {
            failure.store(kOutOfMemory, std::memory_order_relaxed);
            return;
        } catch (...) {
            failure.store(kOther, std::memory_order_relaxed);
            return;
        }
        if (cancelled(job.cancel)) return;
        const std::int64_t first = job.offsets[c], end = job.offsets[c + 1];
        const ColumnTable& finished = table;
        // Groups of kMemberGroup members, kMemberChunk members per dynamic chunk.
        const std::int64_t groups = (end - first + kMemberGroup - 1) / kMemberGroup;
        auto one_group = [&](std::int64_t g) {
            if (cancelled(job.cancel)) return;
            const std::int64_t k = first + g * kMemberGroup;
            const std::int64_t count = std::min<std::int64_t>(kMemberGroup, end - k);
            SixSums rows[kMemberGroup];
            column_member_rows(finished, static_cast<std::size_t>(count), job.z + k, job.zp + k,
                               rows);
            for (std::int64_t m = 0; m < count; ++m) write_row(job, k + m, rows[m]);
        };
        if (threads > 1) {
#pragma omp parallel for num_threads(threads) schedule(dynamic, kMemberChunk / kMemberGroup)
            for (std::int64_t g = 0; g < groups; ++g) one_group(g);
        } else {
            for (std::int64_t g = 0; g < groups; ++g) one_group(g);
        }
    }
}

py::array_t<cplx> near_interface_six_columns(double k_p, cplx k_m, RealArray rho,
                                             IndexArray offsets, RealArray z, RealArray zp,
                                             double lam_mult, std::int32_t p, double detour,
                                             std::int32_t n_threads, RealArray gx,
                                             RealArray gw) {
    rho = aligned(rho);
    offsets = aligned(offsets);
    z = aligned(z);
    zp = aligned(zp);
    gx = aligned(gx);
    gw = aligned(gw);
    if (rho.ndim() != 1 || offsets.ndim() != 1 || z.ndim() != 1 || zp.ndim() != 1)
        throw std::invalid_argument("rho, offsets, z and zp must be 1-D");
    const std::int64_t n_columns = rho.shape(0);
    if (offsets.shape(0) != n_columns + 1)
        throw std::invalid_argument("offsets must have len(rho) + 1 entries");
    const std::int64_t n_members = z.shape(0);
    if (zp.shape(0) != n_members) throw std::invalid_argument("z and zp must have the same length");
    const std::int64_t* off = offsets.data();
    if (off[0] != 0 || off[n_columns] != n_members)
        throw std::invalid_argument("offsets must span 0 .. len(z)");
    for (std::int64_t c = 0; c < n_columns; ++c)
        if (off[c + 1] < off[c]) throw std::invalid_argument("offsets must be non-decreasing");
    if (gx.ndim() != 1 || gw.ndim() != 1 || gx.shape(0) != gw.shape(0) || gx.shape(0) == 0)
        throw std::invalid_argument("bad Gauss rule");
    if (static_cast<std::uint32_t>(p) > kMaxColumnP)
        throw std::invalid_argument("column p out of range");
    const double* rv = rho.data();
    const double* zv = z.data();
    const double* zpv = zp.data();
    for (std::int64_t c = 0; c < n_columns; ++c) {
        for (std::int64_t k = off[c]; k < off[c + 1]; ++k) {
            if (!(zv[k] >= 0.0)) throw std::invalid_argument("need z >= 0 >= zp");
            if (zpv[k] > 0.0) throw std::invalid_argument("need z >= 0 >= zp");
            if (!(rv[c] >= 0.0)) throw std::invalid_argument("need R > 0");
            if (!((zv[k] - zpv[k]) + rv[c] > 0.0)) throw std::invalid_argument("need R > 0");
        }
    }

    py::array_t<cplx> result({static_cast<py::ssize_t>(n_members), py::ssize_t{6}});

    int threads = omp_get_max_threads();
    if (n_threads > 0 && n_threads < threads) threads = n_threads;
    if (threads < 1) threads = 1;
    // In a child forked after the team started, or without room for the
    // threads' stacks, the loops run on this thread alone (outside any parallel
    // region); the split below then puts every column in the small list.
    threads = usable_threads(threads);
    const std::int64_t share = (n_members + threads - 1) / threads;  // G = ceil(M / T)
    CancelFlag cancel{false};
    ColumnJob job{k_p,     k_m,      rv,     off,
                  zv,      zpv,      lam_mult, p,
                  detour,  gx.data(), gw.data(), static_cast<std::int32_t>(gx.shape(0)),
                  reinterpret_cast<char*>(result.mutable_data()), result.strides(0),
                  result.strides(1), &cancel};

    // Every table's size is known from its column before anything is built:
    // refuse at once a call whose tables cannot be held, and give NaN rows to
    // columns without a finite table.
    const TablePlan plan = plan_tables(job, n_columns);
    job.dz = plan.dz.data();
    std::vector<std::int64_t> small, big;
    for (std::int64_t c = 0; c < n_columns; ++c) {
        const std::int64_t members = off[c + 1] - off[c];
        if (members == 0) continue;
        if (plan.undefined[c]) {
            write_nan_rows(job, c);
            continue;
        }
        (members <= share ? small : big).push_back(c);
    }
    // Small columns largest first, by members times table nodes (equal work by
    // column index), so that the last columns handed out are short and the
    // threads finish together.  Each column writes only its own rows, so the
    // order changes no value.
    std::sort(small.begin(), small.end(), [&](std::int64_t a, std::int64_t b) {
        const double wa = static_cast<double>(off[a + 1] - off[a]) * plan.bytes[a];
        const double wb = static_cast<double>(off[b + 1] - off[b]) * plan.bytes[b];
        return wa != wb ? wa > wb : a < b;
    });
    const TablesHeld need = peak_tables(plan, small, big, threads);
    TableReservation reservation;
    claim_table_memory(reservation, need, threads);

    std::atomic<int> failure{kNone};
    // Runs again only when a SIGINT cut it short and the program's own handler
    // chose to go on.
    for (bool again = true; again;) {
        failure.store(kNone);
        cancel.store(false, std::memory_order_relaxed);
        SigintGuard sigint(cancel);
        {
            py::gil_scoped_release release;
            small_phase(job, small, threads, failure);
            if (failure.load() == kNone) big_phase(job, big, threads, failure);
        }
        again = sigint.finish();  // throws what Python's SIGINT handler raises
    }
    if (failure.load() == kOutOfMemory)
        raise_memory_error("out of memory while building a column table (the call's tables "
                           "need " + gigabytes(need.bytes) + " at once)");
    if (failure.load() == kOther)
        throw std::runtime_error("column evaluation failed");
    return result;
}

}  // namespace

void register_columns(py::module_& m) {
    m.def("near_interface_six_columns", &near_interface_six_columns, kColumnsDoc,
          py::arg("k_p"), py::arg("k_m"), py::arg("rho"), py::arg("offsets"), py::arg("z"),
          py::arg("zp"), py::arg("lam_mult"), py::arg("p"), py::arg("detour"),
          py::arg("n_threads"), py::arg("gx"), py::arg("gw"));
}

}  // namespace nia
