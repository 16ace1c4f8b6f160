// Reading a SixTable's rows (six_table.h): the tree walk, the sort of a chunk's
// points by leaf, and the dispatch of each leaf's points to the build of the leaf
// loop (table_lanes.cpp) that the processor runs.
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <limits>
#include <memory>
#include <new>

#include "special/complex_ops.h"
#include "simd/vector_isa.h"
#include "table/six_table.h"
#include "table/table_lanes.h"

namespace nia {

namespace {

using table_detail::LeafPoints;
using table_detail::LeafTerms;
using table_detail::ReadContext;

// Points walked or read between two looks at the cancellation flag: well under a
// millisecond of either.
constexpr std::int32_t kPointsPerCancelCheck = 4096;

// Marks a point of the chunk that gets no row from its leaf.
constexpr std::int32_t kNoLeaf = -1;

using LeafRows = void (*)(const ReadContext&, std::int32_t, const LeafTerms&,
                          const LeafPoints&) noexcept;

void nan_row(cplx* row) noexcept {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    for (int c = 0; c < 6; ++c) row[c] = cplx(nan, nan);
}

// Points whose tree walks run interleaved: one level of each per step, so that the
// loads of different points overlap instead of waiting on each other.
constexpr int kWalkLanes = 8;

// The leaves of kWalkLanes points (coordinates at[axis][lane]): the cuts from the
// root down, a point on a cut going to the lower child.
inline void leaves_of(const SixTableData& d, const double (*at)[kWalkLanes],
                      std::int32_t* leaf) noexcept {
    const std::int32_t* dim = d.node_dim.data();
    const std::int32_t* next = d.node_next.data();
    const double* cut = d.node_cut.data();
    std::int32_t node[kWalkLanes] = {};
    for (bool moving = true; moving;) {
        moving = false;
#pragma GCC unroll 8
        for (int g = 0; g < kWalkLanes; ++g) {
            const std::int32_t nd = node[g];
            const std::int32_t axis = dim[nd];
            const bool inner = axis >= 0;
            const double v = at[inner ? axis : 0][g];
            const std::int32_t child = next[nd] + (v > cut[nd] ? 1 : 0);
            node[g] = inner ? child : nd;
            moving |= inner;
        }
    }
    for (int g = 0; g < kWalkLanes; ++g) leaf[g] = next[node[g]];
}

// One thread's room: the leaf of each point of a chunk, the chunk's points sorted by
// leaf (their places in the chunk and copies of their coordinates), the leaves the
// chunk touched, a counter per leaf (zero between chunks), a leaf's term codes and
// the leaf loop's products.
struct ChunkRoom {
    std::int32_t* leaf;
    std::int32_t* order;
    std::int32_t* touched;
    std::int32_t* count;
    double* rho;
    double* z;
    double* zp;
    std::uint16_t* code;
    double* products;
};

// Byte offsets of the parts of one thread's room, each on a 64-byte boundary.
struct RoomLayout {
    std::size_t products, coords, code, indices, bytes;
};

constexpr std::size_t kRoomAlign = 64;

constexpr std::size_t aligned_up(std::size_t b) {
    return (b + kRoomAlign - 1) / kRoomAlign * kRoomAlign;
}

RoomLayout room_layout(std::int64_t chunk, std::size_t n_leaf) noexcept {
    const std::size_t c = static_cast<std::size_t>(chunk);
    RoomLayout l{};
    l.products = 0;
    l.coords = aligned_up(sizeof(double) * table_detail::kLeafProductDoubles);
    l.code = l.coords + 3 * aligned_up(sizeof(double) * c);
    l.indices = l.code + aligned_up(sizeof(std::uint16_t) * table_detail::kLeafMaxTerms);
    l.bytes = l.indices + aligned_up(sizeof(std::int32_t) * (3 * c + n_leaf));
    return l;
}

ChunkRoom room_at(unsigned char* mine, const RoomLayout& l, std::int64_t chunk) noexcept {
    const std::size_t c = static_cast<std::size_t>(chunk);
    std::int32_t* index = reinterpret_cast<std::int32_t*>(mine + l.indices);
    double* coords = reinterpret_cast<double*>(mine + l.coords);
    const std::size_t stride = aligned_up(sizeof(double) * c) / sizeof(double);
    return ChunkRoom{index,
                     index + c,
                     index + 2 * c,
                     index + 3 * c,
                     coords,
                     coords + stride,
                     coords + 2 * stride,
                     reinterpret_cast<std::uint16_t*>(mine + l.code),
                     reinterpret_cast<double*>(mine + l.products)};
}

// The leaf's terms as one run of codes, or a null code when its records' terms do
// not follow each other in storage.
LeafTerms leaf_terms(const SixTableData& d, std::int32_t leaf, const ChunkRoom& room) noexcept {
    const std::int64_t r0 = d.leaf_rec[leaf], r1 = d.leaf_rec[leaf + 1];
    LeafTerms terms{room.code, 0, r0 < r1 ? d.rec_off[r0] : 0, room.products};
    for (std::int64_t r = r0; r < r1; ++r) {
        if (d.rec_off[r] != terms.first + terms.count) {
            terms.code = nullptr;
            return terms;
        }
        const std::uint16_t high =
            static_cast<std::uint16_t>((r - r0) << table_detail::kTermCodeShift);
        for (std::int32_t k = 0; k < d.rec_nk[r]; ++k)
            room.code[terms.count++] = static_cast<std::uint16_t>(high | k);
    }
    return terms;
}

// Rows of points [begin, begin + size) (size <= the room's chunk); false when cancelled.
bool read_chunk(const ReadContext& call, LeafRows leaf_rows, std::int64_t begin,
                std::int32_t size, std::uint8_t* direct, const ChunkRoom& room,
                const CancelFlag* cancel) noexcept {
    const SixTableData& d = *call.data;
    const double* rho = call.rho + begin;
    const double* z = call.z + begin;
    const double* zp = call.zp + begin;
    ReadContext ctx = call;
    ctx.out += 6 * begin;

    // The walk, kWalkLanes points at a time (a short last group repeats its last
    // point): each point's leaf, or kNoLeaf with its kind and a NaN row.
    std::int32_t n_touched = 0;
    for (std::int32_t i0 = 0; i0 < size; i0 += kWalkLanes) {
        if (i0 % kPointsPerCancelCheck == 0 && cancelled(cancel)) {
            for (std::int32_t t = 0; t < n_touched; ++t) room.count[room.touched[t]] = 0;
            return false;
        }
        const int m = size - i0 < kWalkLanes ? size - i0 : kWalkLanes;
        double at[3][kWalkLanes];
        for (int g = 0; g < kWalkLanes; ++g) {
            const std::int32_t i = i0 + (g < m ? g : m - 1);
            at[0][g] = rho[i];
            at[1][g] = z[i];
            at[2][g] = zp[i];
        }
        std::int32_t leaves[kWalkLanes];
        leaves_of(d, at, leaves);
        for (int g = 0; g < m; ++g) {
            const std::int32_t i = i0 + g, leaf = leaves[g];
            const double* lo = d.leaf_lo.data() + 3 * static_cast<std::size_t>(leaf);
            const double* hi = d.leaf_hi.data() + 3 * static_cast<std::size_t>(leaf);
            std::uint8_t kind = 0;
            for (int a = 0; a < 3; ++a)
                if (!(at[a][g] >= lo[a] && at[a][g] <= hi[a])) kind = 2;
            if (kind == 0 && d.leaf_direct[leaf]) kind = 1;
            direct[begin + i] = kind;
            if (kind != 0) {
                nan_row(ctx.out + 6 * static_cast<std::size_t>(i));
                room.leaf[i] = kNoLeaf;
                continue;
            }
            room.leaf[i] = leaf;
            if (room.count[leaf]++ == 0) room.touched[n_touched++] = leaf;
        }
    }

    // Counting sort: each touched leaf's first place, then the points in input
    // order behind it, with copies of their coordinates; afterwards count[leaf] is
    // the end of the leaf's run.
    std::int32_t place = 0;
    for (std::int32_t t = 0; t < n_touched; ++t) {
        std::int32_t& c = room.count[room.touched[t]];
        const std::int32_t run = c;
        c = place;
        place += run;
    }
    for (std::int32_t i = 0; i < size; ++i) {
        if (room.leaf[i] == kNoLeaf) continue;
        const std::int32_t at = room.count[room.leaf[i]]++;
        room.order[at] = i;
        room.rho[at] = rho[i];
        room.z[at] = z[i];
        room.zp[at] = zp[i];
    }

    // Each leaf's run, in the order the leaves were first met.
    std::int32_t start = 0, since_check = 0;
    bool stopped = false;
    for (std::int32_t t = 0; t < n_touched; ++t) {
        const std::int32_t leaf = room.touched[t];
        const std::int32_t end = room.count[leaf];
        room.count[leaf] = 0;
        if (stopped) continue;  // the counters are still reset for the next chunk
        if (ctx.stages != ReadStages::walk) {
            const LeafPoints points{room.rho + start, room.z + start, room.zp + start,
                                    room.order + start, end - start};
            leaf_rows(ctx, leaf, leaf_terms(d, leaf, room), points);
        }
        since_check += end - start;
        start = end;
        if (since_check >= kPointsPerCancelCheck) {
            since_check = 0;
            stopped = cancelled(cancel);
        }
    }
    return !stopped;
}

// Points per chunk of a call: all of a thread's share up to kTableChunkPoints.
std::int64_t chunk_points(std::int64_t n, int threads) noexcept {
    const std::int64_t share = (n + threads - 1) / threads;
    return std::max<std::int64_t>(1, std::min(share, kTableChunkPoints));
}

ReadOutcome read_rows(LeafRows leaf_rows, ReadStages stages, const SixTableData& d,
                      const double* rho, const double* z, const double* zp, std::int64_t n,
                      int threads, cplx* out, std::uint8_t* direct,
                      const CancelFlag* cancel) noexcept {
    if (n <= 0) return ReadOutcome::done;
    threads = std::max(threads, 1);
    const std::int64_t chunk = chunk_points(n, threads);
    const std::int64_t n_chunks = (n + chunk - 1) / chunk;
    threads = static_cast<int>(std::min<std::int64_t>(threads, n_chunks));
    const std::size_t n_leaf = d.leaf_direct.size();
    const RoomLayout layout = room_layout(chunk, n_leaf);
    // Not zero-filled here: each thread clears its own counters, and the rest is
    // written before it is read.
    const std::unique_ptr<unsigned char[]> room(
        new (std::nothrow) unsigned char[layout.bytes * static_cast<std::size_t>(threads) + kRoomAlign]);
    if (!room) return ReadOutcome::no_room;
    unsigned char* const base = room.get() + (kRoomAlign - reinterpret_cast<std::uintptr_t>(room.get()) % kRoomAlign);

    const double kmax = std::max(d.k_p, std::abs(d.k_m));
    const ReadContext call{&d, rho, z, zp, out, stages, 1.0 / kmax,
                           cdiv(cplx(-2.0, 0.0), d.k_m * d.k_m + cplx(d.k_p * d.k_p, 0.0))};
#pragma omp parallel num_threads(threads) if (threads > 1)
    {
        const ChunkRoom own = room_at(
            base + layout.bytes * static_cast<std::size_t>(omp_get_thread_num()), layout, chunk);
        std::fill(own.count, own.count + n_leaf, 0);
#pragma omp for schedule(dynamic, 1)
        for (std::int64_t c = 0; c < n_chunks; ++c) {
            if (cancelled(cancel)) continue;
            const std::int64_t begin = c * chunk;
            const std::int32_t size = static_cast<std::int32_t>(std::min(chunk, n - begin));
            read_chunk(call, leaf_rows, begin, size, direct, own, cancel);
        }
    }
    return ReadOutcome::done;
}

LeafRows leaf_rows_of(int build) noexcept {
    if (build == 2) return table_detail::leaf_rows_avx512;
    if (build == 1) return table_detail::leaf_rows_avx2;
    return table_detail::leaf_rows_generic;
}

int widest_build() noexcept {
    switch (vector_isa()) {
        case Isa::avx512: return 2;
        case Isa::avx2: return 1;
        default: return 0;
    }
}

}  // namespace

std::size_t six_table_read_bytes(const SixTableData& d, std::int64_t n, int threads) noexcept {
    if (n <= 0) return 0;
    threads = std::max(threads, 1);
    const std::int64_t chunk = chunk_points(n, threads);
    const std::int64_t used = std::min<std::int64_t>(threads, (n + chunk - 1) / chunk);
    return room_layout(chunk, d.leaf_direct.size()).bytes * static_cast<std::size_t>(used) +
           kRoomAlign;
}

ReadOutcome six_table_rows_in_build(int build, ReadStages stages, const SixTableData& data,
                                    const double* rho, const double* z, const double* zp,
                                    std::int64_t n, int threads, cplx* out,
                                    std::uint8_t* direct, const CancelFlag* cancel) noexcept {
    if (!build_runs(build)) return ReadOutcome::build_not_run;
    return read_rows(leaf_rows_of(build), stages, data, rho, z, zp, n, threads, out, direct,
                     cancel);
}

bool six_table_rows(const SixTableData& data, const double* rho, const double* z,
                    const double* zp, std::int64_t n, int threads, cplx* out,
                    std::uint8_t* direct, const CancelFlag* cancel) noexcept {
    return read_rows(leaf_rows_of(widest_build()), ReadStages::rows, data, rho, z, zp, n,
                     threads, out, direct, cancel) == ReadOutcome::done;
}

}  // namespace nia
