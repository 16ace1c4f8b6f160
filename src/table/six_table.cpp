// The consistency check of a piecewise Chebyshev table (six_table.h); the reading is
// in table_read.cpp and table_lanes.cpp.
#include "table/six_table.h"

#include "special/complex_ops.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace nia {

namespace {

// Half-open, so a count can be passed as `hi`: v == hi fails, and hi = 0 refuses every index.
bool in_range(std::int64_t v, std::int64_t lo, std::int64_t hi) { return v >= lo && v < hi; }

}  // namespace

// Array lengths are compared before any contents, because the loops below index parallel arrays
// with one shared counter. The first failure returns at once, so later faults go unreported.
std::string six_table_problem(const SixTableData& d) {
    const std::int64_t n_node = static_cast<std::int64_t>(d.node_dim.size());
    const std::int64_t n_leaf = static_cast<std::int64_t>(d.leaf_direct.size());
    const std::int64_t n_rec = static_cast<std::int64_t>(d.rec_i.size());
    if (n_node == 0 || d.node_next.size() != d.node_dim.size() ||
        d.node_cut.size() != d.node_dim.size())
        return "the tree's arrays differ in length";
    // `leaf_rec` has one entry more than there are leaves, so leaf_rec[l + 1] also exists for the
    // last leaf.
    if (d.leaf_lo.size() != 3 * d.leaf_direct.size() || d.leaf_hi.size() != d.leaf_lo.size() ||
        d.leaf_n.size() != d.leaf_lo.size() ||
        d.leaf_rec.size() != d.leaf_direct.size() + 1)
        return "the leaves' arrays differ in length";
    if (d.rec_j.size() != d.rec_i.size() || d.rec_nk.size() != d.rec_i.size() ||
        d.rec_off.size() != d.rec_i.size())
        return "the records' arrays differ in length";
    if (d.coef.size() % kTermDoubles != 0) return "the terms' array has a partial term";
    const std::int64_t n_term = static_cast<std::int64_t>(d.coef.size() / kTermDoubles);
    for (std::int64_t i = 0; i < n_node; ++i) {
        const std::int32_t dim = d.node_dim[i];
        // A cut's children must both have higher indices than the cut, so a walk down the tree
        // cannot cycle and ends at a leaf. With 3 nodes, a root that cuts can only have next = 1.
        if (dim == -1) {
            if (!in_range(d.node_next[i], 0, n_leaf)) return "a node names a missing leaf";
        } else if (dim < 0 || dim > 2 || !std::isfinite(d.node_cut[i]) ||
                   !(d.node_next[i] > i && d.node_next[i] + 1 < n_node)) {
            return "a node's cut or children are out of range";
        }
    }
    if (d.leaf_rec[0] != 0 || d.leaf_rec[n_leaf] != n_rec) return "the leaves' records do not cover the records";
    for (std::int64_t l = 0; l < n_leaf; ++l) {
        if (d.leaf_rec[l + 1] < d.leaf_rec[l]) return "the leaves' records decrease";
        for (int a = 0; a < 3; ++a) {
            const double lo = d.leaf_lo[3 * l + a], hi = d.leaf_hi[3 * l + a];
            const std::int32_t n = d.leaf_n[3 * l + a];
            // lo < hi also keeps the reader's division by hi - lo, which maps a point onto [-1,
            // 1], away from zero.
            if (!(std::isfinite(lo) && std::isfinite(hi) && lo < hi)) return "a leaf's box is empty";
            // The reader's per-axis Chebyshev arrays hold kTableMaxTerms entries.
            if (!(n >= 1 && n <= kTableMaxTerms)) return "a leaf's term count is out of range";
        }
        for (std::int64_t r = d.leaf_rec[l]; r < d.leaf_rec[l + 1]; ++r) {
            // i and j are indices and must stay below the leaf's counts; nk is a count and may
            // equal its limit: nk = 4 reads T_0 to T_3.
            if (!in_range(d.rec_i[r], 0, d.leaf_n[3 * l]) || !in_range(d.rec_j[r], 0, d.leaf_n[3 * l + 1]) ||
                !(d.rec_nk[r] >= 1 && d.rec_nk[r] <= d.leaf_n[3 * l + 2]) ||
                !(d.rec_off[r] >= 0 && d.rec_off[r] + d.rec_nk[r] <= n_term))
                return "a record is out of range";
        }
    }
    if (!(std::isfinite(d.k_p) && std::isfinite(d.k_m.real()) && std::isfinite(d.k_m.imag())))
        return "the media are not finite";
    // One NaN or infinite term would spread through the sums to the points of its leaf.
    for (double c : d.coef)
        if (!std::isfinite(c)) return "a term is not finite";
    return {};
}

}  // namespace nia
