// near_interface_six_columns: members grouped in columns of one rho, each column
// evaluated from its own fixed quadrature table.
#include <omp.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <complex>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "column/column_table.h"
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
    build_column_table(job.rho[c], job.k_p, job.k_m, column_dz(job, c), job.lam_mult, job.p,
                       job.detour, job.gx, job.gw, job.n, table);
    finish_column_table(cplx(job.k_p, 0.0), job.k_m, table);
}

// Failure recorded inside a parallel region; raised after it.
enum Failure : int { kNone = 0, kOutOfMemory = 1, kOther = 2 };

// Small phase: one whole column per iteration.  After a failure the remaining
// columns are abandoned (each iteration checks the flag first).
void small_phase(const ColumnJob& job, const std::vector<std::int64_t>& small, int threads,
                 std::atomic<int>& failure) {
    const std::int64_t count = static_cast<std::int64_t>(small.size());
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
    for (std::int64_t s = 0; s < count; ++s) {
        if (failure.load(std::memory_order_relaxed) != kNone) continue;
        try {
            const std::int64_t c = small[s];
            ColumnTable table;
            build_and_finish(job, c, table);
            SixSums rows[kMemberGroup];
            const std::int64_t end = job.offsets[c + 1];
            for (std::int64_t k = job.offsets[c]; k < end; k += kMemberGroup) {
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
    }
}

// Big phase: each big column's table is built on the calling thread, then its
// members are spread over the team.
void big_phase(const ColumnJob& job, const std::vector<std::int64_t>& big, int threads,
               std::atomic<int>& failure) {
    for (const std::int64_t c : big) {
        if (failure.load(std::memory_order_relaxed) != kNone) return;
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
        const std::int64_t first = job.offsets[c], end = job.offsets[c + 1];
        const ColumnTable& finished = table;
        // Groups of kMemberGroup members, kMemberChunk members per dynamic chunk.
        const std::int64_t groups = (end - first + kMemberGroup - 1) / kMemberGroup;
#pragma omp parallel for num_threads(threads) schedule(dynamic, kMemberChunk / kMemberGroup)
        for (std::int64_t g = 0; g < groups; ++g) {
            const std::int64_t k = first + g * kMemberGroup;
            const std::int64_t count = std::min<std::int64_t>(kMemberGroup, end - k);
            SixSums rows[kMemberGroup];
            column_member_rows(finished, static_cast<std::size_t>(count), job.z + k, job.zp + k,
                               rows);
            for (std::int64_t m = 0; m < count; ++m) write_row(job, k + m, rows[m]);
        }
    }
}

py::array_t<cplx> near_interface_six_columns(double k_p, cplx k_m, RealArray rho,
                                             IndexArray offsets, RealArray z, RealArray zp,
                                             double lam_mult, std::int32_t p, double detour,
                                             std::int32_t n_threads, RealArray gx,
                                             RealArray gw) {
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
    const std::int64_t share = (n_members + threads - 1) / threads;  // G = ceil(M / T)
    std::vector<std::int64_t> small, big;
    for (std::int64_t c = 0; c < n_columns; ++c) {
        const std::int64_t members = off[c + 1] - off[c];
        if (members == 0) continue;
        (members <= share ? small : big).push_back(c);
    }
    // Small columns largest first (most members; equal counts by column index),
    // so that the last columns handed out are short and the threads finish
    // together.  Each column writes only its own rows, so the order changes no value.
    std::sort(small.begin(), small.end(), [off](std::int64_t a, std::int64_t b) {
        const std::int64_t ma = off[a + 1] - off[a], mb = off[b + 1] - off[b];
        return ma != mb ? ma > mb : a < b;
    });

    const ColumnJob job{k_p,     k_m,      rv,     off,
                        zv,      zpv,      lam_mult, p,
                        detour,  gx.data(), gw.data(), static_cast<std::int32_t>(gx.shape(0)),
                        reinterpret_cast<char*>(result.mutable_data()), result.strides(0),
                        result.strides(1)};
    std::atomic<int> failure{kNone};
    {
        py::gil_scoped_release release;
        small_phase(job, small, threads, failure);
        if (failure.load() == kNone) big_phase(job, big, threads, failure);
    }
    if (failure.load() == kOutOfMemory) {
        PyErr_SetString(PyExc_MemoryError, "out of memory while building a column table");
        throw py::error_already_set();
    }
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
