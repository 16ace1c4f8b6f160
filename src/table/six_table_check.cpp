// The consistency check of a table's arrays (six_table.h): everything the reader
// relies on, so that no array a caller passes can send a read outside its arrays,
// into a cycle or down an unbounded path.  One pass over each array; every sum of
// a count and an offset is compared as a difference against the array's length,
// in 64 bits, so that no crafted value can overflow past a bound.
#include "table/six_table.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace nia {

namespace {

bool finite3(const double* v) noexcept {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

std::string tree_problem(const SixTableData& d, std::int64_t n_node, std::int64_t n_leaf) {
    // The root's box is the leaves' bounding box; every other node's box is its
    // parent's halved at the parent's cut, which must be the midpoint the build
    // takes, 0.5 (lo + hi), strictly inside.  A leaf's stored box must be the box
    // its path makes: the leaves then tile the root's box without gaps or overlap.
    double root_lo[3], root_hi[3];
    for (int a = 0; a < 3; ++a) {
        root_lo[a] = d.leaf_lo[a];
        root_hi[a] = d.leaf_hi[a];
    }
    for (std::int64_t l = 0; l < n_leaf; ++l) {
        const double* lo = &d.leaf_lo[3 * static_cast<std::size_t>(l)];
        const double* hi = &d.leaf_hi[3 * static_cast<std::size_t>(l)];
        if (!(finite3(lo) && finite3(hi))) return "a leaf's box is not finite";
        for (int a = 0; a < 3; ++a) {
            if (!(lo[a] < hi[a])) return "a leaf's box is empty";
            root_lo[a] = std::fmin(root_lo[a], lo[a]);
            root_hi[a] = std::fmax(root_hi[a], hi[a]);
        }
    }
    // Per node: its depth (-1 until its parent is visited) and its box.  Children
    // follow their parents, so one pass in index order visits every parent first.
    std::vector<std::int32_t> depth(static_cast<std::size_t>(n_node), -1);
    std::vector<double> box(6 * static_cast<std::size_t>(n_node));
    std::vector<std::uint8_t> leaf_seen(static_cast<std::size_t>(n_leaf), 0);
    depth[0] = 0;
    for (int a = 0; a < 3; ++a) {
        box[a] = root_lo[a];
        box[3 + a] = root_hi[a];
    }
    std::int64_t leaves_reached = 0;
    for (std::int64_t i = 0; i < n_node; ++i) {
        const std::size_t si = static_cast<std::size_t>(i);
        if (depth[si] < 0) return "a node is reached by no path from the root";
        const double* lo = &box[6 * si];
        const double* hi = lo + 3;
        const std::int32_t dim = d.node_dim[si];
        const std::int64_t next = d.node_next[si];
        if (dim == -1) {
            if (next < 0 || next >= n_leaf) return "a node names a missing leaf";
            const std::size_t sl = static_cast<std::size_t>(next);
            if (leaf_seen[sl]) return "a leaf is reached by two paths";
            leaf_seen[sl] = 1;
            ++leaves_reached;
            for (int a = 0; a < 3; ++a)
                if (d.leaf_lo[3 * sl + a] != lo[a] || d.leaf_hi[3 * sl + a] != hi[a])
                    return "a leaf's box is not the box its path of cuts makes";
            continue;
        }
        if (dim < 0 || dim > 2) return "a node's axis is out of range";
        // Both children i < next and next + 1 < n_node, compared without a sum.
        if (next <= i || next > n_node - 2) return "a node's children are out of range";
        if (depth[si] >= kTableMaxDepth) return "the tree is deeper than a build makes";
        const double cut = d.node_cut[si];
        if (!(cut == 0.5 * (lo[dim] + hi[dim]) && lo[dim] < cut && cut < hi[dim]))
            return "a node's cut is not the midpoint of its box";
        for (std::int64_t c = next; c <= next + 1; ++c) {
            const std::size_t sc = static_cast<std::size_t>(c);
            if (depth[sc] >= 0) return "a node is reached by two paths";
            depth[sc] = depth[si] + 1;
            double* child = &box[6 * sc];
            for (int a = 0; a < 6; ++a) child[a] = lo[a];
            // Child `next` holds the points at or below the cut, `next + 1` those above.
            if (c == next) child[3 + dim] = cut;
            else child[dim] = cut;
        }
    }
    if (leaves_reached != n_leaf) return "a leaf is reached by no path from the root";
    return {};
}

std::string record_problem(const SixTableData& d, std::int64_t n_leaf, std::int64_t n_rec,
                           std::int64_t n_term) {
    // Records follow their leaves in order and their terms follow the records in
    // order: record r starts where record r - 1 ends, and the last ends at n_term.
    if (d.leaf_rec[0] != 0 || d.leaf_rec[static_cast<std::size_t>(n_leaf)] != n_rec)
        return "the leaves' records do not cover the records";
    std::int64_t term = 0;
    for (std::int64_t l = 0; l < n_leaf; ++l) {
        const std::size_t sl = static_cast<std::size_t>(l);
        const std::int64_t first = d.leaf_rec[sl], end = d.leaf_rec[sl + 1];
        if (end < first || end > n_rec) return "the leaves' records decrease";
        const std::int32_t* n = &d.leaf_n[3 * sl];
        for (int a = 0; a < 3; ++a)
            if (!(n[a] >= 1 && n[a] <= kTableMaxTerms)) return "a leaf's term count is out of range";
        if (d.leaf_direct[sl] > 1) return "a leaf's direct flag is neither 0 nor 1";
        if (d.leaf_direct[sl] == 1 && end != first) return "a direct leaf holds terms";
        if (d.leaf_direct[sl] == 0 && end == first) return "a leaf holds no terms";
        std::int64_t last_ij = -1;  // records of a leaf come in increasing (i, j)
        for (std::int64_t r = first; r < end; ++r) {
            const std::size_t sr = static_cast<std::size_t>(r);
            const std::int32_t i = d.rec_i[sr], j = d.rec_j[sr], nk = d.rec_nk[sr];
            if (!(i >= 0 && i < n[0] && j >= 0 && j < n[1] && nk >= 1 && nk <= n[2]))
                return "a record is out of range";
            const std::int64_t ij = static_cast<std::int64_t>(i) * kTableMaxTerms + j;
            if (ij <= last_ij) return "a leaf's records repeat or are out of order";
            last_ij = ij;
            if (d.rec_off[sr] != term || nk > n_term - term)
                return "a record's terms are not the ones after the record before it";
            term += nk;
        }
    }
    if (term != n_term) return "the records do not cover the terms";
    return {};
}

}  // namespace

std::string six_table_problem(const SixTableData& d) {
    const std::int64_t n_node = static_cast<std::int64_t>(d.node_dim.size());
    const std::int64_t n_leaf = static_cast<std::int64_t>(d.leaf_direct.size());
    const std::int64_t n_rec = static_cast<std::int64_t>(d.rec_i.size());
    if (d.node_next.size() != d.node_dim.size() || d.node_cut.size() != d.node_dim.size())
        return "the tree's arrays differ in length";
    if (d.leaf_lo.size() != 3 * d.leaf_direct.size() || d.leaf_hi.size() != d.leaf_lo.size() ||
        d.leaf_n.size() != d.leaf_lo.size() || d.leaf_rec.size() != d.leaf_direct.size() + 1)
        return "the leaves' arrays differ in length";
    // A binary tree of n_leaf leaves has n_leaf - 1 cuts.
    if (n_leaf < 1 || n_node != 2 * n_leaf - 1) return "the tree's and the leaves' counts disagree";
    if (d.rec_j.size() != d.rec_i.size() || d.rec_nk.size() != d.rec_i.size() ||
        d.rec_off.size() != d.rec_i.size())
        return "the records' arrays differ in length";
    if (d.coef.size() % kTermDoubles != 0) return "the terms' array has a partial term";
    const std::int64_t n_term = static_cast<std::int64_t>(d.coef.size() / kTermDoubles);
    if (!(std::isfinite(d.k_p) && std::isfinite(d.k_m.real()) && std::isfinite(d.k_m.imag())))
        return "the media are not finite";
    std::string problem = tree_problem(d, n_node, n_leaf);
    if (problem.empty()) problem = record_problem(d, n_leaf, n_rec, n_term);
    if (!problem.empty()) return problem;
    for (double c : d.coef)
        if (!std::isfinite(c)) return "a term is not finite";
    return {};
}

}  // namespace nia
