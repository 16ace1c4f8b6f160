// _tables.TableCore: a SixTable's arrays held in the core's record, and its rows
// for arrays of points (src/table).  Converts and checks, releases the
// interpreter lock around the OpenMP loop.
#include "package/six_table_module.h"

#include <omp.h>
#include <pybind11/numpy.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "binding/aligned_array.h"
#include "binding/call_guard.h"
#include "binding/table_data.h"
#include "table/series_halves.h"
#include "table/six_table.h"

namespace py = pybind11;

namespace nia {

namespace {

// Accepts an argument of another dtype or memory layout by converting it to a C-contiguous array
// of T, so that the code below can walk data() as one flat row-major block.
template <class T>
using InArray = py::array_t<T, py::array::c_style | py::array::forcecast>;

// The reader's room (its sort of points by leaf) could not be had.
[[noreturn]] void throw_no_read_room(const SixTableData& data, py::ssize_t n, int threads) {
    // Rounds up to whole megabytes: 1 byte gives 1, 1000000 bytes give 1 and 1000001 give 2, so a
    // small need is not reported as 0 MB.
    const std::size_t mb = (six_table_read_bytes(data, n, threads) + 999999) / 1000000;
    const std::string msg = "not enough memory to read the table: its reader needs " +
                            std::to_string(mb) + " MB for " + std::to_string(n) +
                            " points on " + std::to_string(threads) +
                            " threads; read fewer points or use fewer threads";
    // error_already_set takes over the Python error that is pending, so the error must be set
    // first, and both steps need the interpreter lock held.
    PyErr_SetString(PyExc_MemoryError, msg.c_str());
    throw py::error_already_set();
}

constexpr const char* kTableCoreDoc =
    R"(A SixTable's arrays, their whole structure checked once (one path to every leaf, bounded depth, midpoint cuts, each leaf's box the one its path makes, records and terms consecutive, every index inside its array; ValueError naming what is wrong): tree (node_dim, node_cut, node_next), leaves (leaf_lo, leaf_hi, leaf_n: 3 per leaf, leaf_direct, leaf_rec), records (rec_i, rec_j, rec_nk, rec_off) and terms (coef: 12 doubles each).)";

constexpr const char* kRowsDoc =
    R"(The rows of the points (rho[i], z[i], zp[i]), which the caller has checked to lie in the table's box, and a uint8 array per point: 0 for a row read from the table, 1 for a point in a direct leaf (its row is NaN, to be computed by the caller), 2 for a point outside its leaf (NaN row).  Runs on n_threads threads (<= 0: OpenMP's count); Ctrl-C stops it.)";

// Holds one table for its whole life. The constructor does the structural checks once, and rows
// then reads the table on each call without repeating them.
class TableCore {
public:
    // All the checking happens in the member initializer: if checked_table_data throws, no
    // TableCore comes to exist, so rows can count on a table that passed.
    TableCore(double k_p, cplx k_m, const InArray<std::int32_t>& node_dim,
              const InArray<double>& node_cut, const InArray<std::int32_t>& node_next,
              const InArray<double>& leaf_lo, const InArray<double>& leaf_hi,
              const InArray<std::int32_t>& leaf_n, const InArray<std::uint8_t>& leaf_direct,
              const InArray<std::int64_t>& leaf_rec, const InArray<std::int32_t>& rec_i,
              const InArray<std::int32_t>& rec_j, const InArray<std::int32_t>& rec_nk,
              const InArray<std::int64_t>& rec_off, const InArray<double>& coef)
        : data_(checked_table_data(k_p, k_m, node_dim, node_cut, node_next, leaf_lo, leaf_hi,
                                   leaf_n, leaf_direct, leaf_rec, rec_i, rec_j, rec_nk, rec_off,
                                   coef)) {}

    // Checks the three arrays, allocates both results, then has six_table_rows fill them with the
    // interpreter lock released, repeating the pass if a Ctrl-C interrupted it and the program's
    // handler chose to continue.
    std::pair<py::array_t<cplx>, py::array_t<std::uint8_t>> rows(
        const InArray<double>& rho_in, const InArray<double>& z_in, const InArray<double>& zp_in,
        std::int32_t n_threads) const {
        // These locals own the arrays whose raw pointers are used below, so they must outlive the
        // stretch that runs without the interpreter lock.
        const InArray<double> rho = aligned(rho_in), z = aligned(z_in), zp = aligned(zp_in);
        if (rho.ndim() != 1 || z.ndim() != 1 || zp.ndim() != 1)
            throw std::invalid_argument("rho, z and zp must be 1-D");
        const py::ssize_t n = rho.shape(0);
        // The reader is given a single count for three raw pointers, so a shorter array would be
        // read past its end.
        if (z.shape(0) != n || zp.shape(0) != n)
            throw std::invalid_argument("rho, z and zp must have one length");
        // Both arrays are created while the lock is still held, since making a Python object needs
        // it. Their contents start uninitialized and are filled by the reader.
        py::array_t<cplx> out({n, static_cast<py::ssize_t>(6)});
        py::array_t<std::uint8_t> kind(n);
        int threads = omp_get_max_threads();
        // n_threads can only lower OpenMP's count: with 8 available, 3 gives 3, while 20, 0 and -1
        // all give 8.
        if (n_threads > 0 && n_threads < threads) threads = n_threads;
        threads = usable_threads(std::max(threads, 1));
        CancelFlag cancel{false};
        for (bool again = true; again;) {
            // A flag left raised by the previous pass would stop this one at once, so it is
            // lowered before the guard can raise it again.
            cancel.store(false, std::memory_order_relaxed);
            SigintGuard sigint(cancel);
            // Declared outside the inner block because the result is judged only after the lock
            // has been taken back.
            bool read = false;
            {
                py::gil_scoped_release release;
                read = six_table_rows(data_, rho.data(), z.data(), zp.data(), n, threads,
                                      out.mutable_data(), kind.mutable_data(), &cancel);
            }
            // Must come after the block that releases the lock, because it may run Python's signal
            // handler. If that handler raises, the exception leaves from here and the memory error
            // below is not considered.
            again = sigint.finish();
            // A false result counts as lack of room only when no new pass follows; an interrupted
            // pass that will be repeated is not reported.
            if (!read && !again) throw_no_read_room(data_, n, threads);
        }
        return {out, kind};
    }

private:
    // Set by the constructor and only read afterwards. Since rows reads it without the interpreter
    // lock, a method that changed it could collide with a call in progress on another Python
    // thread.
    SixTableData data_;
};

constexpr const char* kHalfTermsDoc =
    R"(For each leaf l of coef (shape (L, n, n, n, 6), complex): the terms its series stores within budget[l], the axis along which they reach the highest degree (ties: the larger mean degree, weighted by the terms' sizes), and the terms stored within budget[l] by its series re-expanded on the lower and the upper half along that axis (maps, shape (2, n, n)): arrays of shape (L,), (L,) and (L, 2).  Runs on n_threads threads (<= 0: OpenMP's count); Ctrl-C stops it.)";

constexpr const char* kSeriesHalvesDoc =
    R"(Each leaf's series re-expanded on the lower and the upper half along axis[l] (shape (L, 2, n, n, n, 6)), for coef (shape (L, n, n, n, 6), complex) and maps (shape (2, n, n)).  Ctrl-C stops it.)";

// The leaves' series and the half maps, checked: (L, n).
std::pair<py::ssize_t, int> series_shape(const InArray<cplx>& coef, const InArray<double>& maps) {
    // The dimension count is tested first, so the later shape(i) calls ask only for axes that
    // exist. L may be 0; the three series extents must be equal.
    if (coef.ndim() != 5 || coef.shape(1) != coef.shape(2) || coef.shape(1) != coef.shape(3) ||
        coef.shape(4) != 6 || coef.shape(1) < 1 || coef.shape(1) > kTableMaxTerms)
        throw std::invalid_argument("coef must have shape (L, n, n, n, 6) with 1 <= n <= 32");
    const py::ssize_t n = coef.shape(1);
    if (maps.ndim() != 3 || maps.shape(0) != 2 || maps.shape(1) != n || maps.shape(2) != n)
        throw std::invalid_argument("maps must have shape (2, n, n)");
    // Narrowing n to int loses nothing, as the check above has bounded it by kTableMaxTerms.
    return {coef.shape(0), static_cast<int>(n)};
}

// Measures each leaf three times with the same budget: its whole series, which also decides the
// axis, then the lower and the upper half along that axis. The re-expanded halves are scratch and
// only their counts are returned.
std::tuple<py::array_t<std::int64_t>, py::array_t<std::int32_t>, py::array_t<std::int64_t>> half_terms(
    const InArray<cplx>& coef_in, const InArray<double>& budget_in, const InArray<double>& maps_in,
    std::int32_t n_threads) {
    const InArray<cplx> coef = aligned(coef_in);
    const InArray<double> budget = aligned(budget_in), maps = aligned(maps_in);
    const auto [count, n] = series_shape(coef, maps);
    if (budget.ndim() != 1 || budget.shape(0) != count)
        throw std::invalid_argument("budget must have one value per leaf");
    // Terms per leaf, n cubed, each of 6 complex values or 12 doubles. For n = 4 that is 64 terms
    // and 768 doubles, the stride from one leaf to the next.
    const std::size_t terms = static_cast<std::size_t>(n) * n * n;
    int threads = omp_get_max_threads();
    if (n_threads > 0 && n_threads < threads) threads = n_threads;
    // More threads than leaves would only add idle scratch room: 3 leaves on 8 threads use 3. The
    // inner maximum keeps one thread when there are no leaves.
    threads = usable_threads(std::max(1, std::min<int>(threads, static_cast<int>(std::max<py::ssize_t>(count, 1)))));
    py::array_t<std::int64_t> own(count);
    py::array_t<std::int32_t> axes(count);
    py::array_t<std::int64_t> out({count, static_cast<py::ssize_t>(2)});
    // Each thread's room: one half's series and the sizes of its terms.
    std::vector<double> halves(static_cast<std::size_t>(threads) * terms * 12);
    // Both scratch blocks are allocated before the parallel region, so a failed allocation throws
    // on the calling thread; an exception may not leave an OpenMP region.
    std::vector<double> sizes(static_cast<std::size_t>(threads) * terms * 2);
    const double* c = reinterpret_cast<const double*>(coef.data());
    const double* b = budget.data();
    const double* m = maps.data();
    // Raw pointers are taken while the lock is held, so that the threads work on plain memory and
    // touch no Python object.
    std::int64_t* whole = own.mutable_data();
    std::int32_t* ax = axes.mutable_data();
    std::int64_t* o = out.mutable_data();
    CancelFlag cancel{false};
    // A repeated pass starts again from the first leaf and overwrites what the interrupted one
    // wrote.
    for (bool again = true; again;) {
        cancel.store(false, std::memory_order_relaxed);
        SigintGuard sigint(cancel);
        {
            py::gil_scoped_release release;
#pragma omp parallel num_threads(threads) if (threads > 1)
            {
                const std::size_t me = static_cast<std::size_t>(omp_get_thread_num());
                // Each thread works in its own slice, so none needs a lock. For n = 4, thread 2
                // starts at double 2 * 64 * 12 = 1536.
                double* half = halves.data() + me * terms * 12;
                double* room = sizes.data() + me * terms * 2;
#pragma omp for schedule(dynamic, 1)
                for (py::ssize_t l = 0; l < count; ++l) {
                    // An OpenMP loop cannot be left with break, so after a cancellation the
                    // remaining leaves are passed over one by one. Their entries stay unwritten,
                    // but finish then throws or asks for a new pass.
                    if (cancelled(&cancel)) continue;
                    const double* leaf = c + static_cast<std::size_t>(l) * terms * 12;
                    double reach[3];
                    whole[l] = stored_terms(leaf, n, b[l], room, reach);
                    // max_element returns the first of equal values, so reaches of 5, 7, 7 choose
                    // axis 1.
                    const int axis = static_cast<int>(std::max_element(reach, reach + 3) - reach);
                    ax[l] = axis;
                    for (int h = 0; h < 2; ++h) {
                        // The second half overwrites the first in the same buffer, which is why
                        // each half must be counted before the next is made. The upper map starts
                        // n * n doubles after the lower one.
                        series_half(leaf, n, axis, m + static_cast<std::size_t>(h) * n * n, half);
                        // Row-major index into the (L, 2) result: the upper half of leaf 3 goes to
                        // entry 7. The room used for the whole series is reused here, its reach
                        // having already been turned into the axis.
                        o[2 * l + h] = stored_terms(half, n, b[l], room);
                    }
                }
            }
        }
        again = sigint.finish();
    }
    return {own, axes, out};
}

// Unlike half_terms, runs on the calling thread alone and writes each half straight into the
// result, so it needs no scratch.
py::array_t<cplx> series_halves(const InArray<cplx>& coef_in, const InArray<std::int32_t>& axis_in,
                                const InArray<double>& maps_in) {
    const InArray<cplx> coef = aligned(coef_in);
    const InArray<std::int32_t> axis = aligned(axis_in);
    const InArray<double> maps = aligned(maps_in);
    const auto [count, n] = series_shape(coef, maps);
    if (axis.ndim() != 1 || axis.shape(0) != count)
        throw std::invalid_argument("axis must have one value per leaf");
    // Every axis is checked before any work starts, because the loop below passes the values on to
    // series_half unchecked.
    for (py::ssize_t l = 0; l < count; ++l)
        if (axis.data()[l] < 0 || axis.data()[l] > 2) throw std::invalid_argument("axis must be 0, 1 or 2");
    const py::ssize_t nn = n;
    py::array_t<cplx> out({count, static_cast<py::ssize_t>(2), nn, nn, nn, static_cast<py::ssize_t>(6)});
    const std::size_t terms = static_cast<std::size_t>(n) * n * n;
    const double* c = reinterpret_cast<const double*>(coef.data());
    double* o = reinterpret_cast<double*>(out.mutable_data());
    CancelFlag cancel{false};
    for (bool again = true; again;) {
        cancel.store(false, std::memory_order_relaxed);
        SigintGuard sigint(cancel);
        {
            py::gil_scoped_release release;
            // A serial loop can test the flag in its condition and stop outright. The test is made
            // once per leaf, so a leaf that was started gets both halves. Leaf 3's upper half is
            // block 7, which for n = 4 begins at double 7 * 768 = 5376.
            for (py::ssize_t l = 0; l < count && !cancelled(&cancel); ++l)
                for (int h = 0; h < 2; ++h)
                    series_half(c + static_cast<std::size_t>(l) * terms * 12, n, axis.data()[l],
                                maps.data() + static_cast<std::size_t>(h) * n * n,
                                o + (2 * static_cast<std::size_t>(l) + h) * terms * 12);
        }
        again = sigint.finish();
    }
    return out;
}

}  // namespace

// The py::arg names pair with the C++ parameters by position only. Swapping two of the same type,
// such as leaf_lo and leaf_hi, still compiles but exchanges the keywords seen from Python.
void register_six_table(py::module_& m) {
    m.def("half_terms", &half_terms, kHalfTermsDoc, py::arg("coef"), py::arg("budget"),
          py::arg("maps"), py::arg("n_threads"));
    m.def("series_halves", &series_halves, kSeriesHalvesDoc, py::arg("coef"), py::arg("axis"),
          py::arg("maps"));
    // Plain `type` as the metaclass: the class has no static properties, and its stub
    // then describes it exactly.
    py::class_<TableCore>(m, "TableCore", kTableCoreDoc,
                          py::metaclass(reinterpret_cast<PyObject*>(&PyType_Type)))
        .def(py::init<double, cplx, const InArray<std::int32_t>&, const InArray<double>&,
                      const InArray<std::int32_t>&, const InArray<double>&, const InArray<double>&,
                      const InArray<std::int32_t>&, const InArray<std::uint8_t>&,
                      const InArray<std::int64_t>&, const InArray<std::int32_t>&,
                      const InArray<std::int32_t>&, const InArray<std::int32_t>&,
                      const InArray<std::int64_t>&, const InArray<double>&>(),
             py::arg("k_p"), py::arg("k_m"), py::arg("node_dim"), py::arg("node_cut"),
             py::arg("node_next"), py::arg("leaf_lo"), py::arg("leaf_hi"), py::arg("leaf_n"),
             py::arg("leaf_direct"), py::arg("leaf_rec"), py::arg("rec_i"), py::arg("rec_j"),
             py::arg("rec_nk"), py::arg("rec_off"), py::arg("coef"))
        .def("rows", &TableCore::rows, kRowsDoc, py::arg("rho"), py::arg("z"), py::arg("zp"),
             py::arg("n_threads"));
}

}  // namespace nia
