// Test access to the column tables: edges, nodes and node factors of one column,
// and member evaluation on a built table or on hand-made table lists.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "column/column_table.h"
#include "column/member_forms.h"
#include "testing/member_floor.h"
#include "testing/testing_bindings.h"

namespace py = pybind11;

namespace nia {

namespace {

using RealArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
using ComplexArray = py::array_t<cplx, py::array::c_style | py::array::forcecast>;

// RealArray's flags force C order and doubles, so the data is contiguous and one range covers it.
// An array of more than one dimension is flattened row by row.
std::vector<double> to_vector(const RealArray& a) {
    return std::vector<double>(a.data(), a.data() + a.size());
}

// The allocator is a template parameter so that vectors with their own allocator, such as aligned
// ones, convert too. The values are copied, so the array stays valid after the vector is gone.
template <class T, class A>
py::array_t<T> to_array(const std::vector<T, A>& v) {
    py::array_t<T> out(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), out.mutable_data());
    return out;
}

// The builders receive bare pointers and one count taken from gx, so the weights must match it in
// length. pybind11 turns the exception into a Python ValueError.
void check_rule(const RealArray& gx, const RealArray& gw) {
    if (gx.ndim() != 1 || gw.ndim() != 1 || gx.size() != gw.size() || gx.size() == 0)
        throw std::invalid_argument("bad Gauss rule");
}

// Both ends are allowed, so p = 0 and p = 20 pass.
void check_p(std::int32_t p) {
    if (p < 0 || p > 20) throw std::invalid_argument("column p out of range");
}

// Stops after the build step without calling finish_column_table, so a test sees the nodes and
// factors as they were laid.
py::dict column_table(double rho, double k_p, cplx k_m, double dz, double lam_mult,
                      std::int32_t p, double detour, RealArray gx, RealArray gw) {
    check_rule(gx, gw);
    check_p(p);
    ColumnTable table;
    build_column_table(rho, k_p, k_m, dz, lam_mult, p, detour, gx.data(), gw.data(),
                       static_cast<std::int32_t>(gx.size()), table);
    py::dict d;
    d["nodes"] = to_array(table.nodes);
    d["factors"] = to_array(table.factors);
    d["tail_laid"] = table.tail_laid;
    return d;
}

// column_member_row for each member (z[k], zp[k]) of a finished table, as (M, 6) rows.
py::array_t<cplx> member_rows(const ColumnTable& table, const RealArray& z, const RealArray& zp) {
    // Callers must have finished the table and checked that z and zp have equal lengths, since the
    // loop runs over z alone. Flat indexing lets either array have any shape, and the result still
    // has one row per member.
    py::array_t<cplx> out({z.size(), py::ssize_t{6}});
    cplx* o = out.mutable_data();
    SixSums row;
    for (py::ssize_t k = 0; k < z.size(); ++k) {
        // One row buffer serves all members, so it is copied out before the next call overwrites
        // it.
        column_member_row(table, z.data()[k], zp.data()[k], row);
        std::copy(row.c, row.c + 6, o + 6 * k);
    }
    return out;
}

py::array_t<cplx> column_rows(double rho, double k_p, cplx k_m, double dz, double lam_mult,
                              std::int32_t p, double detour, RealArray gx, RealArray gw,
                              RealArray z, RealArray zp) {
    check_rule(gx, gw);
    check_p(p);
    // Checked before the table is built, because member_rows takes its count from z and would read
    // past a shorter zp.
    if (z.size() != zp.size()) throw std::invalid_argument("z and zp must have the same length");
    ColumnTable table;
    build_column_table(rho, k_p, k_m, dz, lam_mult, p, detour, gx.data(), gw.data(),
                       static_cast<std::int32_t>(gx.size()), table);
    // The steps have a fixed order: the build fills nodes and factors, finishing derives from them
    // the lists that the member loops read, and only then can rows be formed. k_p is real here but
    // goes in as a complex number with zero imaginary part.
    finish_column_table(cplx(k_p, 0.0), k_m, table);
    return member_rows(table, z, zp);
}

// evaluate_member on a table whose lists 7 to 12 are given directly:
// gamma_p, gamma_m of N nodes and the (6, N) terms.
py::array_t<cplx> evaluate_member_lists(ComplexArray gamma_p, ComplexArray gamma_m,
                                        ComplexArray terms, double z, double zp) {
    const py::ssize_t n = gamma_p.size();
    // Only the total size of terms is checked, not its shape. In C order a (6, N) array puts value
    // k of node i at k * n + i, so with n = 100 value 2 of node 5 is entry 205.
    if (gamma_m.size() != n || terms.size() != 6 * n)
        throw std::invalid_argument("need N gamma_p, N gamma_m and (6, N) terms");
    ColumnTable table;
    // The member loops read real and imaginary parts from separate lists, so each complex input is
    // split into two pushes.
    for (py::ssize_t i = 0; i < n; ++i) {
        table.gp_re.push_back(gamma_p.data()[i].real());
        table.gp_im.push_back(gamma_p.data()[i].imag());
        table.gm_re.push_back(gamma_m.data()[i].real());
        table.gm_im.push_back(gamma_m.data()[i].imag());
    }
    for (py::ssize_t i = 0; i < 6 * n; ++i) {
        table.term_re.push_back(terms.data()[i].real());
        table.term_im.push_back(terms.data()[i].imag());
    }
    SixSums row;
    // The node count is passed explicitly because table.nodes stays empty here: neither the build
    // nor the finishing step has run on this table.
    evaluate_member(table, static_cast<std::size_t>(n), z, zp, row);
    py::array_t<cplx> out(6);
    std::copy(row.c, row.c + 6, out.mutable_data());
    return out;
}

// A finished table whose nodes and node factors (lists 5 and 6) are given.
void finished_table_from_nodes(const ComplexArray& nodes, const ComplexArray& factors, double k_p,
                               cplx k_m, const RealArray& z, const RealArray& zp,
                               ColumnTable& table) {
    // Both length checks come before the table is touched. The z and zp test is here so that each
    // function built on this helper gets it, though the members play no part in finishing the
    // table.
    if (nodes.size() != factors.size() || z.size() != zp.size())
        throw std::invalid_argument("need as many factors as nodes and zp as z");
    table.nodes.assign(nodes.data(), nodes.data() + nodes.size());
    table.factors.assign(factors.data(), factors.data() + factors.size());
    // This must follow both assignments, since it works from the nodes and factors just stored.
    finish_column_table(cplx(k_p, 0.0), k_m, table);
}

// finish_column_table and column_member_row on a table whose nodes and node
// factors (lists 5 and 6) are given: rows of members (z[k], zp[k]).
py::array_t<cplx> rows_from_nodes(ComplexArray nodes, ComplexArray factors, double k_p,
                                  cplx k_m, RealArray z, RealArray zp) {
    ColumnTable table;
    // The member loop is the same as in column_rows, so a difference between the two can only come
    // from the nodes and factors or from the finishing.
    finished_table_from_nodes(nodes, factors, k_p, k_m, z, zp, table);
    return member_rows(table, z, zp);
}

// Rows from given nodes and factors through one build of the member loops
// (0 generic, 1 AVX2, 2 AVX-512); None when the processor cannot run it.
py::object rows_in_build(ComplexArray nodes, ComplexArray factors, double k_p, cplx k_m,
                         RealArray z, RealArray zp, int build) {
    ColumnTable table;
    finished_table_from_nodes(nodes, factors, k_p, k_m, z, zp, table);
    py::array_t<cplx> out({z.size(), py::ssize_t{6}});
    cplx* o = out.mutable_data();
    SixSums row;
    for (py::ssize_t k = 0; k < z.size(); ++k) {
        // The build is tried on the first member, and a refusal drops the partly filled array.
        // With no members nothing is tried, so the result is an empty (0, 6) array even for a
        // build the processor cannot run.
        if (!evaluate_member_in_build(build, table, table.nodes.size(), z.data()[k],
                                      zp.data()[k], row))
            return py::none();
        std::copy(row.c, row.c + 6, o + 6 * k);
    }
    // The move hands the array's reference over to the returned object, so no extra reference is
    // counted in the conversion.
    return std::move(out);
}

// Rows from given nodes and factors through evaluate_members in one build, the
// members handed over in calls of `count` at a time (the last call shorter);
// None when the processor cannot run the build.
py::object member_rows_in_build(ComplexArray nodes, ComplexArray factors, double k_p, cplx k_m,
                                RealArray z, RealArray zp, int build, py::ssize_t count) {
    // k advances by count, so zero would never end the loop and a negative value would step
    // backwards.
    if (count < 1) throw std::invalid_argument("count must be positive");
    ColumnTable table;
    finished_table_from_nodes(nodes, factors, k_p, k_m, z, zp, table);
    // Holds the rows of all members, and each call writes from its own offset k. The copy into the
    // NumPy array waits until every call has succeeded.
    std::vector<SixSums> rows(static_cast<std::size_t>(z.size()));
    for (py::ssize_t k = 0; k < z.size(); k += count) {
        // The last call takes what is left: ten members with count = 4 go over as 4, 4 and 2.
        const py::ssize_t n = std::min(count, z.size() - k);
        if (!evaluate_members_in_build(build, table, table.nodes.size(),
                                       static_cast<std::size_t>(n), z.data() + k, zp.data() + k,
                                       rows.data() + k))
            return py::none();
    }
    py::array_t<cplx> out({z.size(), py::ssize_t{6}});
    cplx* o = out.mutable_data();
    for (py::ssize_t k = 0; k < z.size(); ++k) std::copy(rows[k].c, rows[k].c + 6, o + 6 * k);
    return std::move(out);
}


// Rows from given nodes and factors through the block-staged loops (one_pass
// false) or the one-pass loops in one build, `count` members per call; None
// when the processor cannot run it.
py::object form_rows_in_build(ComplexArray nodes, ComplexArray factors, double k_p, cplx k_m,
                              RealArray z, RealArray zp, int build, py::ssize_t count,
                              bool one_pass) {
    if (count < 1) throw std::invalid_argument("count must be positive");
    ColumnTable table;
    finished_table_from_nodes(nodes, factors, k_p, k_m, z, zp, table);
    // The lists are a view for the loops to read, so the table stays in scope and unchanged until
    // the last call.
    const MemberLists lists = member_lists(table);
    py::array_t<cplx> out({z.size(), py::ssize_t{6}});
    cplx* o = out.mutable_data();
    // Unlike member_rows_in_build, this buffer holds one call's rows and is reused, so each group
    // must be copied out before the next call.
    std::vector<SixSums> rows(static_cast<std::size_t>(count));
    for (py::ssize_t k = 0; k < z.size(); k += count) {
        const py::ssize_t n = std::min(count, z.size() - k);
        // The two forms take different inputs: the one-pass loops get the table and its node
        // count, the staged loops only the lists. Both write their n rows from the start of the
        // buffer.
        const bool ran =
            one_pass ? fused_members_in_build(build, table, lists.n_nodes,
                                              static_cast<std::size_t>(n), z.data() + k,
                                              zp.data() + k, rows.data())
                     : staged_members_in_build(build, lists, static_cast<std::size_t>(n),
                                               z.data() + k, zp.data() + k, rows.data());
        if (!ran)
            return py::none();
        // Row m of this call belongs to member k + m. With count = 4, the second call's row 1
        // becomes output row 5.
        for (py::ssize_t m = 0; m < n; ++m) std::copy(rows[m].c, rows[m].c + 6, o + 6 * (k + m));
    }
    return std::move(out);
}

// Sums of the floor loop for each member, from given nodes and factors; None
// when the processor cannot run the build.
py::object floor_rows_in_build(ComplexArray nodes, ComplexArray factors, double k_p, cplx k_m,
                               RealArray z, RealArray zp, int build) {
    ColumnTable table;
    finished_table_from_nodes(nodes, factors, k_p, k_m, z, zp, table);
    const MemberLists lists = member_lists(table);
    py::array_t<cplx> out({z.size(), py::ssize_t{6}});
    cplx* o = out.mutable_data();
    SixSums row;
    for (py::ssize_t k = 0; k < z.size(); ++k) {
        // The floor loop takes one member per call and never skips a block, so its sums should
        // match the other loops' rows to rounding, not bit for bit.
        if (!floor_member_in_build(build, lists, z.data()[k], zp.data()[k], row))
            return py::none();
        std::copy(row.c, row.c + 6, o + 6 * k);
    }
    return std::move(out);
}

// This clock counts only the CPU time of the calling thread, so time spent waiting or preempted is
// left out, and so is work done on other threads. Only differences between two readings have a
// meaning.
double thread_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Thread CPU seconds of the member loops on one column's table, all members
// each time, in one build, the loops taken in turn `repeats` times (the order
// rotating each round): "staged_plain" the block-staged loops on copies of
// lists 7 to 12 in ordinary std::vector storage (the evaluation as it was),
// "staged" the same loops on the table's own lists, "grouped" evaluate_members,
// "one_pass" the one-pass loops, "floor" the floor loop per member.  Also
// N and the member-blocks evaluated and skipped.  None when the processor
// cannot run the build.
py::object member_loop_times(double rho, double k_p, cplx k_m, double dz, double lam_mult,
                             std::int32_t p, double detour, RealArray gx, RealArray gw,
                             RealArray z, RealArray zp, int build, int repeats) {
    check_rule(gx, gw);
    check_p(p);
    if (z.size() != zp.size()) throw std::invalid_argument("z and zp must have the same length");
    ColumnTable table;
    build_column_table(rho, k_p, k_m, dz, lam_mult, p, detour, gx.data(), gw.data(),
                       static_cast<std::int32_t>(gx.size()), table);
    finish_column_table(cplx(k_p, 0.0), k_m, table);
    const std::size_t n = table.nodes.size();
    const std::size_t count = static_cast<std::size_t>(z.size());
    // The copies hold the same values in the same order as the table's lists, so "staged_plain"
    // and "staged" differ only in where their data is stored. The views below point into these
    // vectors, which must outlive every run.
    const std::vector<double> gpr(table.gp_re.begin(), table.gp_re.end()),
        gpi(table.gp_im.begin(), table.gp_im.end()), gmr(table.gm_re.begin(), table.gm_re.end()),
        gmi(table.gm_im.begin(), table.gm_im.end()),
        tr(table.term_re.begin(), table.term_re.end()),
        ti(table.term_im.begin(), table.term_im.end());
    const MemberLists plain{gpr.data(), gpi.data(), gmr.data(), gmi.data(), tr.data(), ti.data(), n};
    const MemberLists own = member_lists(table);
    // All loops write to this one buffer, allocated before the timing starts. The rows are
    // overwritten by each run and never returned; only the times are.
    std::vector<SixSums> rows(count);
    const double* zv = z.data();
    const double* zpv = zp.data();
    bool ok = true;
    // Runs one loop over all members. ok is only ever combined with &=, so a single refusal
    // sticks, even when it comes from one member in the middle of the floor loop.
    auto run = [&](int loop) {
        switch (loop) {
            case 0: ok &= staged_members_in_build(build, plain, count, zv, zpv, rows.data()); break;
            case 1: ok &= staged_members_in_build(build, own, count, zv, zpv, rows.data()); break;
            case 2:
                ok &= evaluate_members_in_build(build, table, n, count, zv, zpv, rows.data());
                break;
            case 3:
                ok &= fused_members_in_build(build, table, n, count, zv, zpv, rows.data());
                break;
            default:
                // The other loops take all members in one call, but the floor loop is called once
                // per member, so its time includes that call overhead.
                for (std::size_t m = 0; m < count; ++m)
                    ok &= floor_member_in_build(build, own, zv[m], zpv[m], rows[m]);
        }
    };
    constexpr int kLoops = 5;
    // The position of a name is the loop number used in the switch above and in times, so a new
    // loop has to be added in the same place in each, and counted in kLoops.
    const char* names[kLoops] = {"staged_plain", "staged", "grouped", "one_pass", "floor"};
    std::vector<std::vector<double>> times(kLoops);
    for (int r = 0; r < repeats; ++r) {
        for (int j = 0; j < kLoops; ++j) {
            // Each round starts one loop later, so no loop always runs first or always follows the
            // same start: round 0 runs 0 1 2 3 4 and round 1 runs 1 2 3 4 0. After five rounds
            // each loop has held each position once.
            const int loop = (j + r) % kLoops;
            const double t0 = thread_seconds();
            run(loop);
            // Times are stored by loop number, not by position in the round, so the rotation does
            // not mix them up.
            times[loop].push_back(thread_seconds() - t0);
            // Tested after the clock has been read, so it adds nothing to the measured time. A
            // build that cannot run ends the function on its first refused call.
            if (!ok) return py::none();
        }
    }
    // Member-blocks whose largest exponent is at least -746 (evaluated).
    std::size_t live = 0, blocks = 0;
    // The counts come from a separate pass after the timing, so the counting does not slow the
    // loops being measured. It also runs when repeats is zero, in which case the lists of times
    // are empty.
    for (std::size_t m = 0; m < count; ++m) {
        // Blocks hold 64 nodes and the last may be shorter: 150 nodes make blocks of 64, 64 and
        // 22.
        for (std::size_t base = 0; base < n; base += 64) {
            double best = -INFINITY;
            for (std::size_t i = base; i < std::min(n, base + 64); ++i) {
                // The real part of the exponent, zp * gm - z * gp, with a fused multiply-add as in
                // the floor loop, so that the count near the limit follows the same rounding.
                const double x = std::fma(zpv[m], table.gm_re[i], -(zv[m] * table.gp_re[i]));
                // The comparison is false for a NaN exponent, so a NaN leaves the running maximum
                // as it was.
                best = (x > best) ? x : best;
            }
            ++blocks;
            // Below -746, e^x is less than half the smallest subnormal double and rounds to zero,
            // so the block adds nothing to the sums. The comparison is strict: a block whose
            // maximum is exactly -746 counts as live.
            live += !(best < -746.0);
        }
    }
    py::dict d;
    // Each list keeps the order of the rounds, so entry r of every loop comes from the same round
    // and the loops can be compared pairwise.
    for (int j = 0; j < kLoops; ++j) {
        py::list l;
        for (const double t : times[j]) l.append(t);
        d[names[j]] = l;
    }
    d["nodes"] = n;
    d["live_blocks"] = live;
    d["member_blocks"] = blocks;
    return std::move(d);
}

// refine_edges works on vectors, so the edges are copied in and the refined ones copied out. The
// result's length is whatever the refinement produced.
py::array_t<double> refine_edges_py(RealArray edges, double rho) {
    std::vector<double> refined;
    refine_edges(to_vector(edges), rho, refined);
    return to_array(refined);
}

py::tuple tail_edges_py(double rho_plus_dz, double b) {
    std::vector<double> edges;
    // The edges are returned along with the flag even when it is false, so a test can look at both
    // outcomes.
    const bool laid = tail_edges(rho_plus_dz, b, edges);
    return py::make_tuple(laid, to_array(edges));
}

py::tuple panel_gauss_nodes_py(RealArray edges, std::int32_t p, RealArray gx, RealArray gw) {
    check_rule(gx, gw);
    check_p(p);
    // These vectors use the aligned type that panel_gauss_nodes fills, and to_array copies them
    // into ordinary NumPy storage.
    AlignedDoubles params, weights;
    panel_gauss_nodes(to_vector(edges), p, gx.data(), gw.data(),
                      static_cast<std::int32_t>(gx.size()), params, weights);
    return py::make_tuple(to_array(params), to_array(weights));
}

py::array_t<double> block_exp_py(RealArray x) {
    py::array_t<double> y(x.size());
    // block_exp is called on at most 64 values at a time, so longer input is cut up: 150 values
    // take calls of 64, 64 and 22. Empty input makes no call. The result is one-dimensional
    // whatever the shape of x.
    for (py::ssize_t s = 0; s < x.size(); s += 64)
        block_exp(x.data() + s, y.mutable_data() + s, static_cast<int>(std::min<py::ssize_t>(64, x.size() - s)));
    return y;
}

py::tuple block_sincos_py(RealArray phi) {
    py::array_t<double> s(phi.size()), c(phi.size());
    // Cut into pieces of 64 as in block_exp_py, with the sine and cosine written at the same
    // offset as their phase.
    for (py::ssize_t i = 0; i < phi.size(); i += 64)
        block_sincos(phi.data() + i, s.mutable_data() + i, c.mutable_data() + i,
                     static_cast<int>(std::min<py::ssize_t>(64, phi.size() - i)));
    return py::make_tuple(s, c);
}

}  // namespace

// pybind11 pairs each py::arg with a parameter by position, so changing a function's parameter
// order means changing its list here too, or keywords would reach the wrong parameter. No call
// guard is given, so every function runs with the GIL held.
void register_column_testing(py::module_& m) {
    m.def("column_table", &column_table,
          "Nodes, node factors and tail flag of one column's table (lists 5 and 6).",
          py::arg("rho"), py::arg("k_p"), py::arg("k_m"), py::arg("dz"), py::arg("lam_mult"),
          py::arg("p"), py::arg("detour"), py::arg("gx"), py::arg("gw"));
    m.def("column_rows", &column_rows,
          "Build and finish one column's table, then each member's row, on one thread.",
          py::arg("rho"), py::arg("k_p"), py::arg("k_m"), py::arg("dz"), py::arg("lam_mult"),
          py::arg("p"), py::arg("detour"), py::arg("gx"), py::arg("gw"), py::arg("z"),
          py::arg("zp"));
    m.def("evaluate_member_lists", &evaluate_member_lists,
          "evaluate_member on a table whose gamma and term lists are given.",
          py::arg("gamma_p"), py::arg("gamma_m"), py::arg("terms"), py::arg("z"), py::arg("zp"));
    m.def("rows_from_nodes", &rows_from_nodes,
          "Member rows from a table with the given nodes and node factors.", py::arg("nodes"),
          py::arg("factors"), py::arg("k_p"), py::arg("k_m"), py::arg("z"), py::arg("zp"));
    // For the functions that take a build, None is a normal result, and a test can use it to skip
    // a build that the machine lacks.
    m.def("rows_in_build", &rows_in_build,
          "rows_from_nodes through one build (0 generic, 1 AVX2, 2 AVX-512), or None.",
          py::arg("nodes"), py::arg("factors"), py::arg("k_p"), py::arg("k_m"), py::arg("z"),
          py::arg("zp"), py::arg("build"));
    m.def("member_rows_in_build", &member_rows_in_build,
          "rows_in_build through evaluate_members, `count` members per call.", py::arg("nodes"),
          py::arg("factors"), py::arg("k_p"), py::arg("k_m"), py::arg("z"), py::arg("zp"),
          py::arg("build"), py::arg("count"));
    m.def("form_rows_in_build", &form_rows_in_build,
          "member_rows_in_build through the block-staged or the one-pass loops.",
          py::arg("nodes"), py::arg("factors"), py::arg("k_p"), py::arg("k_m"), py::arg("z"),
          py::arg("zp"), py::arg("build"), py::arg("count"), py::arg("one_pass"));
    m.def("floor_rows_in_build", &floor_rows_in_build,
          "Each member's sums through the floor loop of one build, or None.", py::arg("nodes"),
          py::arg("factors"), py::arg("k_p"), py::arg("k_m"), py::arg("z"), py::arg("zp"),
          py::arg("build"));
    m.def("member_loop_times", &member_loop_times,
          "Thread CPU seconds of the member loops on one column's table, taken in turn.",
          py::arg("rho"), py::arg("k_p"), py::arg("k_m"), py::arg("dz"), py::arg("lam_mult"),
          py::arg("p"), py::arg("detour"), py::arg("gx"), py::arg("gw"), py::arg("z"),
          py::arg("zp"), py::arg("build"), py::arg("repeats"));
    // The remaining entries expose single steps of the build and of member evaluation, so a
    // failure in a whole row can be traced to one of them.
    m.def("refine_edges", &refine_edges_py, py::arg("edges"), py::arg("rho"));
    m.def("tail_edges", &tail_edges_py, "(laid, edges) of a tail from b.",
          py::arg("rho_plus_dz"), py::arg("b"));
    m.def("panel_gauss_nodes", &panel_gauss_nodes_py, py::arg("edges"), py::arg("p"),
          py::arg("gx"), py::arg("gw"));
    m.def("block_exp", &block_exp_py, "The exponential of member evaluation.", py::arg("x"));
    m.def("block_sincos", &block_sincos_py, "(sin, cos) of member evaluation.",
          py::arg("phi"));
}

}  // namespace nia
