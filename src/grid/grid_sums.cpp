#include "grid/grid_sums.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "column/column_table.h"
#include "grid/complex_gemm.h"
#include "grid/decay_factors.h"

namespace nia {

namespace {

constexpr std::size_t kTileHeights = 128;  // z (or zp) values per product tile: the tile's sums
                                           // (6 x 128 x 128) stay 1.5 MB
// Both factors of one chunk take at most this much, so that they are still in the
// L2 cache when the GEMM reads them (measured at 32 x 32 heights: 1 MB chunks cut
// the non-GEMM time by a quarter against 16 MB and raised the GEMM's rate from 56
// to 68 GFLOP/s).
constexpr double kChunkBytes = 1.0 * 1024 * 1024;
constexpr std::size_t kMaxChunkNodes = 4096;  // the GEMM's inner dimension gains nothing beyond
constexpr std::size_t kMinChunkNodes = 256;   // nor holds its speed below
constexpr std::size_t kMinPartNodes = 16384;  // live nodes worth a partial sum of their own
constexpr std::size_t kItemsPerRho = 8;       // node parts split a rho's products into at least
                                              // this many items when it has fewer tiles
constexpr double kDeadExponent = -746.0;  // e^x is 0 below about -745.13: such nodes add nothing

// One rho's finished table and the nodes that take part.
struct RhoTable {
    ColumnTable table;
    // Indices of the nodes some member does not skip (a table's list, see aligned_vector.h).
    std::vector<std::size_t, CacheLineAllocator<std::size_t>> live;
    bool undefined = false;         // no value: the rows are NaN
    std::size_t parts = 1;          // node parts of each tile (fixed by the sizes alone)
};

// A tile of heights: z values a0 .. a0+na-1 with zp values b0 .. b0+nb-1.
struct Tile {
    std::size_t a0, na, b0, nb;
};

double thread_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

std::size_t tile_count(std::size_t n) { return (n + kTileHeights - 1) / kTileHeights; }

Tile tile_of(const GridJob& job, std::size_t t) {
    const std::size_t tb = tile_count(job.n_zp);
    const std::size_t ia = t / tb, ib = t % tb;
    const std::size_t a0 = ia * kTileHeights, b0 = ib * kTileHeights;
    return {a0, std::min(kTileHeights, job.n_z - a0), b0, std::min(kTileHeights, job.n_zp - b0)};
}

// Nodes per chunk for a tile: both factors within kChunkBytes, a multiple of 64.
std::size_t chunk_nodes(const Tile& tile) {
    const double per_node = 16.0 * static_cast<double>(6 * tile.na + tile.nb);
    std::size_t c = static_cast<std::size_t>(kChunkBytes / per_node);
    c = std::clamp(c, kMinChunkNodes, kMaxChunkNodes);
    return c - c % 64;
}

// Largest exponent of node i over the grid, separable because the decay is
// zp Re gamma_m - z Re gamma_p: max_b zp_b Re gm + max_a (-z_a Re gp).  NaN
// parts give NaN (the node is kept).
struct HeightRange {
    double z_lo, z_hi, zp_lo, zp_hi;
};

HeightRange height_range(const GridJob& job) {
    HeightRange h{job.z[0], job.z[0], job.zp[0], job.zp[0]};
    for (std::size_t a = 1; a < job.n_z; ++a) {
        h.z_lo = std::min(h.z_lo, job.z[a]);
        h.z_hi = std::max(h.z_hi, job.z[a]);
    }
    for (std::size_t b = 1; b < job.n_zp; ++b) {
        h.zp_lo = std::min(h.zp_lo, job.zp[b]);
        h.zp_hi = std::max(h.zp_hi, job.zp[b]);
    }
    return h;
}

double largest_exponent(const HeightRange& h, double gp_re, double gm_re) {
    const double from_zp = (gm_re >= 0.0) ? h.zp_hi * gm_re : h.zp_lo * gm_re;
    const double from_z = (gp_re >= 0.0) ? -(h.z_lo * gp_re) : -(h.z_hi * gp_re);
    return from_zp + from_z;
}

// Builds and finishes rho's table and lists its live nodes.  A cancelled build
// leaves the entry half done; the caller discards the call.
void prepare(const GridJob& job, double rho, double dz, const HeightRange& heights,
             std::size_t tiles, RhoTable& entry) {
    if (!std::isfinite(grid_table_nodes(job, rho))) {
        entry.undefined = true;
        return;
    }
    ColumnTable& t = entry.table;
    build_column_table(rho, job.k_p, job.k_m, dz, job.lam_mult, job.p, job.detour, job.gx, job.gw,
                       job.n, t, job.cancel);
    if (cancelled(job.cancel)) return;
    finish_column_table(cplx(job.k_p, 0.0), job.k_m, t, job.cancel);
    if (cancelled(job.cancel)) return;
    if (!t.tail_laid) {
        entry.undefined = true;
        return;
    }
    const std::size_t n = t.nodes.size();
    entry.live.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // 40 million nodes take about 0.1 s: the flag is read as in the table loops.
        if (i % kNodesPerCancelCheck == 0 && cancelled(job.cancel)) return;
        // Kept unless below the threshold for every member (a NaN exponent is kept).
        if (!(largest_exponent(heights, t.gp_re[i], t.gm_re[i]) < kDeadExponent))
            entry.live.push_back(i);
    }
    const std::size_t wanted = (kItemsPerRho + tiles - 1) / tiles;
    const std::size_t room = std::max<std::size_t>(1, entry.live.size() / kMinPartNodes);
    entry.parts = std::max<std::size_t>(1, std::min(wanted, room));
}

// Per-thread scratch of the products, reused across items.
struct Scratch {
    std::vector<double> gp_re, gp_im, gm_re, gm_im, term_re, term_im;  // one chunk, gathered
    std::vector<cplx> left;   // 6 na rows of the chunk: row k na + a holds term_k e^{-z_a gp}
    std::vector<cplx> right;  // nb rows: row b holds e^{zp_b gm}
    std::vector<cplx> sums;   // 6 na x nb: S_k[a, b] at (k na + a) nb + b

    void size_for(std::size_t chunk, std::size_t na, std::size_t nb) {
        for (auto* v : {&gp_re, &gp_im, &gm_re, &gm_im}) v->resize(chunk);
        term_re.resize(6 * chunk);
        term_im.resize(6 * chunk);
        left.resize(6 * na * chunk);
        right.resize(nb * chunk);
        sums.resize(6 * na * nb);
    }
};

// The sums of one tile over live nodes [lo, hi) of one table into scratch.sums.
// Returns false when cancelled.
bool tile_part_sums(const GridJob& job, const RhoTable& entry, const Tile& tile, std::size_t lo,
                    std::size_t hi, Scratch& s, GridStats& stats) {
    const ColumnTable& t = entry.table;
    const std::size_t n_nodes = t.nodes.size();
    const std::size_t chunk = chunk_nodes(tile);
    s.size_for(chunk, tile.na, tile.nb);
    const std::size_t m = 6 * tile.na;
    if (lo == hi) {
        std::fill(s.sums.begin(), s.sums.end(), cplx(0.0, 0.0));
        return true;
    }
    bool first = true;
    for (std::size_t c0 = lo; c0 < hi; c0 += chunk) {
        if (cancelled(job.cancel)) return false;
        const std::size_t cn = std::min(chunk, hi - c0);
        for (std::size_t j = 0; j < cn; ++j) {
            const std::size_t i = entry.live[c0 + j];
            s.gp_re[j] = t.gp_re[i];
            s.gp_im[j] = t.gp_im[i];
            s.gm_re[j] = t.gm_re[i];
            s.gm_im[j] = t.gm_im[i];
            for (int k = 0; k < 6; ++k) {
                s.term_re[k * cn + j] = t.term_re[k * n_nodes + i];
                s.term_im[k * cn + j] = t.term_im[k * n_nodes + i];
            }
        }
        for (std::size_t b = 0; b < tile.nb; ++b)
            decay_factors(s.gm_re.data(), s.gm_im.data(), job.zp[tile.b0 + b], cn,
                          s.right.data() + b * cn);
        for (std::size_t a = 0; a < tile.na; ++a)
            decay_term_rows(s.gp_re.data(), s.gp_im.data(), -job.z[tile.a0 + a],
                            s.term_re.data(), s.term_im.data(), cn, s.left.data() + a * cn,
                            tile.na * cn);
        const double t0 = thread_seconds();
        complex_gemm_abt(m, tile.nb, cn, s.left.data(), cn, s.right.data(), cn, !first,
                         s.sums.data(), tile.nb);
        stats.gemm_seconds += thread_seconds() - t0;
        stats.gemm_flops += 8.0 * static_cast<double>(m * tile.nb * cn);
        first = false;
    }
    return true;
}

// Writes tile sums (6 na x nb) into the rows of rho r.
void scatter(const GridJob& job, std::size_t r, const Tile& tile, const cplx* sums, cplx* out) {
    for (std::size_t a = 0; a < tile.na; ++a)
        for (std::size_t b = 0; b < tile.nb; ++b) {
            cplx* row = out + ((r * job.n_z + tile.a0 + a) * job.n_zp + tile.b0 + b) * 6;
            for (std::size_t k = 0; k < 6; ++k) row[k] = sums[(k * tile.na + a) * tile.nb + b];
        }
}

void write_nan_rows(const GridJob& job, std::size_t r, cplx* out) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const std::size_t per_rho = job.n_z * job.n_zp * 6;
    std::fill(out + r * per_rho, out + (r + 1) * per_rho, cplx(nan, nan));
}

// Failure recorded inside a parallel region; rethrown after it.
enum Failure : int { kNone = 0, kOutOfMemory = 1, kOther = 2 };

void record(std::atomic<int>& failure, int what) {
    int expected = kNone;
    failure.compare_exchange_strong(expected, what, std::memory_order_relaxed);
}

}  // namespace

double grid_dz(const GridJob& job) {
    double z_lo = job.z[0], zp_hi = job.zp[0];
    for (std::size_t a = 1; a < job.n_z; ++a) z_lo = std::min(z_lo, job.z[a]);
    for (std::size_t b = 1; b < job.n_zp; ++b) zp_hi = std::max(zp_hi, job.zp[b]);
    return z_lo - zp_hi;
}

double grid_table_nodes(const GridJob& job, double rho) {
    // As the column path: a NaN or infinite wavenumber makes the vertical
    // wavenumbers NaN or infinite at every node, an infinite section end an
    // infinite table; the integrals have no value either way.
    const bool media_finite =
        std::isfinite(job.k_p) && std::isfinite(job.k_m.real()) && std::isfinite(job.k_m.imag());
    if (!media_finite) return std::numeric_limits<double>::quiet_NaN();
    return column_table_nodes(rho, job.k_p, job.k_m, grid_dz(job), job.lam_mult, job.p, job.n);
}

bool grid_rows(const GridJob& job, const double* rho, std::size_t n_rho, int threads, cplx* out,
               GridStats& stats) {
    if (n_rho == 0 || job.n_z == 0 || job.n_zp == 0) return true;
    blas_single_threaded();
    const double dz = grid_dz(job);
    const HeightRange heights = height_range(job);
    const std::size_t tiles = tile_count(job.n_z) * tile_count(job.n_zp);
    std::vector<std::unique_ptr<RhoTable>> entries(n_rho);
    for (auto& e : entries) e = std::make_unique<RhoTable>();
    std::atomic<int> failure{kNone};
    const std::int64_t n_rho_signed = static_cast<std::int64_t>(n_rho);

    // Tables, one rho per iteration.
#pragma omp parallel for if (threads > 1) num_threads(threads) schedule(dynamic, 1)
    for (std::int64_t r = 0; r < n_rho_signed; ++r) {
        if (failure.load(std::memory_order_relaxed) != kNone || cancelled(job.cancel)) continue;
        try {
            prepare(job, rho[r], dz, heights, tiles, *entries[r]);
        } catch (const std::bad_alloc&) {
            record(failure, kOutOfMemory);
        } catch (const std::length_error&) {
            record(failure, kOutOfMemory);
        } catch (...) {
            record(failure, kOther);
        }
    }
    if (failure.load() == kOutOfMemory) throw std::bad_alloc();
    if (failure.load() != kNone) throw std::runtime_error("grid table build failed");
    if (cancelled(job.cancel)) return false;

    // Work items (rho, tile, part), rho-major.  A tile of one part writes its
    // rows directly; parts of one tile keep their sums for the fixed-order
    // reduction below, so the rows never depend on the thread count.
    struct Item {
        std::size_t r, tile, part;
    };
    std::vector<Item> items;
    std::vector<std::vector<cplx>> partial;  // per item with parts > 1, in item order
    std::vector<std::size_t> partial_of;     // item -> index in partial (or none)
    constexpr std::size_t kNoPartial = static_cast<std::size_t>(-1);
    for (std::size_t r = 0; r < n_rho; ++r) {
        if (entries[r]->undefined) {
            write_nan_rows(job, r, out);
            continue;
        }
        for (std::size_t t = 0; t < tiles; ++t)
            for (std::size_t q = 0; q < entries[r]->parts; ++q) {
                items.push_back({r, t, q});
                partial_of.push_back(entries[r]->parts > 1 ? partial.size() : kNoPartial);
                if (entries[r]->parts > 1) {
                    const Tile tile = tile_of(job, t);
                    partial.emplace_back(6 * tile.na * tile.nb);
                }
            }
    }

    const std::int64_t n_items = static_cast<std::int64_t>(items.size());
#pragma omp parallel if (threads > 1) num_threads(threads)
    {
        Scratch scratch;
        GridStats mine;
#pragma omp for schedule(dynamic, 1)
        for (std::int64_t it = 0; it < n_items; ++it) {
            if (failure.load(std::memory_order_relaxed) != kNone || cancelled(job.cancel))
                continue;
            try {
                const Item& item = items[it];
                const RhoTable& entry = *entries[item.r];
                const Tile tile = tile_of(job, item.tile);
                const std::size_t live = entry.live.size();
                const std::size_t lo = live * item.part / entry.parts;
                const std::size_t hi = live * (item.part + 1) / entry.parts;
                if (!tile_part_sums(job, entry, tile, lo, hi, scratch, mine)) continue;
                const std::size_t slot = partial_of[it];
                if (slot == kNoPartial)
                    scatter(job, item.r, tile, scratch.sums.data(), out);
                else
                    std::copy(scratch.sums.begin(), scratch.sums.begin() +
                              static_cast<std::ptrdiff_t>(partial[slot].size()),
                              partial[slot].begin());
            } catch (const std::bad_alloc&) {
                record(failure, kOutOfMemory);
            } catch (...) {
                record(failure, kOther);
            }
        }
#pragma omp critical(nia_grid_stats)
        {
            stats.gemm_flops += mine.gemm_flops;
            stats.gemm_seconds += mine.gemm_seconds;
        }
    }
    if (failure.load() == kOutOfMemory) throw std::bad_alloc();
    if (failure.load() != kNone) throw std::runtime_error("grid products failed");
    if (cancelled(job.cancel)) return false;

    // Parts of a tile added in part order.
    for (std::size_t first = 0; first < items.size();) {
        const std::size_t slot = partial_of[first];
        if (slot == kNoPartial) {
            ++first;
            continue;
        }
        const Item& item = items[first];
        const std::size_t parts = entries[item.r]->parts;
        std::vector<cplx>& total = partial[slot];
        for (std::size_t q = 1; q < parts; ++q) {
            const std::vector<cplx>& more = partial[slot + q];
            for (std::size_t i = 0; i < total.size(); ++i) total[i] += more[i];
        }
        scatter(job, item.r, tile_of(job, item.tile), total.data(), out);
        first += parts;
    }
    for (const auto& e : entries)
        if (!e->undefined) stats.live_nodes += static_cast<double>(e->live.size());
    return true;
}

}  // namespace nia
