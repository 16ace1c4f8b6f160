#include "table/series_halves.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace nia {

namespace {

constexpr std::size_t kTermDoubles = 12;  // six complex values

// Bins of sizes by the exponent field of their doubles (11 bits).
constexpr std::size_t kExponentBins = 2048;

std::size_t exponent_bin(double v) noexcept {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return static_cast<std::size_t>((bits >> 52) & 0x7ff);
}

}  // namespace

void series_half(const double* coef, int n, int axis, const double* map, double* out) noexcept {
    const std::size_t nn = static_cast<std::size_t>(n);
    // The axis splits the terms into outer blocks (the axes before it) of n rows of
    // `inner` doubles (the axes after it, and the twelve doubles).
    std::size_t outer = 1, inner = kTermDoubles;
    for (int a = 0; a < axis; ++a) outer *= nn;
    for (int a = axis + 1; a < 3; ++a) inner *= nn;
    for (std::size_t o = 0; o < outer; ++o) {
        const double* src = coef + o * nn * inner;
        double* dst = out + o * nn * inner;
        for (std::size_t m = 0; m < nn; ++m) {
            double* row = dst + m * inner;
            std::fill(row, row + inner, 0.0);
            for (std::size_t t = 0; t < nn; ++t) {
                const double s = map[m * nn + t];
                const double* from = src + t * inner;
                for (std::size_t x = 0; x < inner; ++x) row[x] += s * from[x];
            }
        }
    }
}

std::int64_t stored_terms(const double* coef, int n, double budget, double* room,
                          double* reach) noexcept {
    const std::size_t nn = static_cast<std::size_t>(n);
    const std::size_t terms = nn * nn * nn;
    double* size = room;
    double* part = room + terms;
    // Sizes, and their sums and counts by binary exponent (a size's exponent field:
    // sizes of a lower bin are all smaller).
    double bin_sum[kExponentBins] = {};
    std::uint32_t bin_count[kExponentBins] = {};
    for (std::size_t t = 0; t < terms; ++t) {
        const double* c = coef + kTermDoubles * t;
        double most = 0.0;
        for (std::size_t q = 0; q < 6; ++q)
            most = std::max(most, c[2 * q] * c[2 * q] + c[2 * q + 1] * c[2 * q + 1]);
        size[t] = std::sqrt(most);
        const std::size_t bin = exponent_bin(size[t]);
        bin_sum[bin] += size[t];
        ++bin_count[bin];
    }
    // The dropped terms: the longest run of the smallest whose sum stays within budget.
    // Whole bins below the one where the sum passes budget; in that bin, its sizes in
    // ascending order.
    std::size_t dropped = 0;
    double sum = 0.0, last = -1.0;
    for (std::size_t bin = 0; bin < kExponentBins; ++bin) {
        if (!bin_count[bin]) continue;
        if (sum + bin_sum[bin] <= budget) {
            sum += bin_sum[bin];
            dropped += bin_count[bin];
            continue;
        }
        std::size_t m = 0;
        for (std::size_t t = 0; t < terms; ++t)
            if (exponent_bin(size[t]) == bin) part[m++] = size[t];
        std::sort(part, part + m);
        for (std::size_t i = 0; i < m && (sum += part[i]) <= budget; ++i) ++dropped;
        break;
    }
    // The largest dropped size, and how many of that size are dropped (those first in
    // storage order).
    std::size_t below = 0, ties = 0;
    if (dropped) {
        std::copy(size, size + terms, part);
        std::nth_element(part, part + (dropped - 1), part + terms);
        last = part[dropped - 1];
        for (std::size_t t = 0; t < terms; ++t) below += size[t] < last;
        ties = dropped - below;
    }
    std::int64_t stored = 0;
    double top[3] = {0.0, 0.0, 0.0}, moment[3] = {0.0, 0.0, 0.0}, weight = 0.0;
    for (std::size_t ij = 0; ij < nn * nn; ++ij) {
        std::size_t end = 0;
        for (std::size_t k = 0; k < nn; ++k) {
            const double s = size[ij * nn + k];
            bool kept = s > last;
            if (s == last) {
                if (ties) --ties;
                else kept = true;
            }
            if (!kept) continue;
            end = k + 1;
            const double at[3] = {static_cast<double>(ij / nn), static_cast<double>(ij % nn),
                                  static_cast<double>(k)};
            for (int a = 0; a < 3; ++a) {
                top[a] = std::max(top[a], at[a]);
                moment[a] += s * at[a];
            }
            weight += s;
        }
        if (ij == 0) end = std::max<std::size_t>(end, 1);
        stored += static_cast<std::int64_t>(end);
    }
    if (reach != nullptr)
        for (int a = 0; a < 3; ++a)
            reach[a] = top[a] + (weight > 0.0 ? moment[a] / (weight * static_cast<double>(nn)) : 0.0);
    return stored;
}

}  // namespace nia
