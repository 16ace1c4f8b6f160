// A SixTable's arrays, as NumPy passes them, copied into the core's record and their
// whole structure checked (six_table_problem): the one way a binding makes a table
// to read.
#pragma once

#include <pybind11/complex.h>
#include <pybind11/numpy.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "binding/aligned_array.h"
#include "table/six_table.h"

namespace nia {

template <class T>
using TableArray = pybind11::array_t<T, pybind11::array::c_style | pybind11::array::forcecast>;

// std::invalid_argument "inconsistent table: ..." when the arrays do not make a table.
inline SixTableData checked_table_data(
    double k_p, cplx k_m, const TableArray<std::int32_t>& node_dim,
    const TableArray<double>& node_cut, const TableArray<std::int32_t>& node_next,
    const TableArray<double>& leaf_lo, const TableArray<double>& leaf_hi,
    const TableArray<std::int32_t>& leaf_n, const TableArray<std::uint8_t>& leaf_direct,
    const TableArray<std::int64_t>& leaf_rec, const TableArray<std::int32_t>& rec_i,
    const TableArray<std::int32_t>& rec_j, const TableArray<std::int32_t>& rec_nk,
    const TableArray<std::int64_t>& rec_off, const TableArray<double>& coef) {
    SixTableData d;
    d.k_p = k_p;
    d.k_m = k_m;
    d.node_dim = copied_1d(node_dim, "node_dim");
    d.node_cut = copied_1d(node_cut, "node_cut");
    d.node_next = copied_1d(node_next, "node_next");
    d.leaf_lo = copied_1d(leaf_lo, "leaf_lo");
    d.leaf_hi = copied_1d(leaf_hi, "leaf_hi");
    d.leaf_n = copied_1d(leaf_n, "leaf_n");
    d.leaf_direct = copied_1d(leaf_direct, "leaf_direct");
    d.leaf_rec = copied_1d(leaf_rec, "leaf_rec");
    d.rec_i = copied_1d(rec_i, "rec_i");
    d.rec_j = copied_1d(rec_j, "rec_j");
    d.rec_nk = copied_1d(rec_nk, "rec_nk");
    d.rec_off = copied_1d(rec_off, "rec_off");
    d.coef = copied_1d(coef, "coef");
    const std::string problem = six_table_problem(d);
    if (!problem.empty()) throw std::invalid_argument("inconsistent table: " + problem);
    return d;
}

}  // namespace nia
