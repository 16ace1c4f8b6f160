#include "column/table_memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace nia {

namespace {

constexpr double kKiB = 1024.0;
constexpr double kMarginShare = 0.1;  // share of the budget kept back
// Largest reservation entered in the ledger (64 PiB): only an unreadable
// (infinite) budget lets a larger size through, and the sum of a few such
// entries must not overflow the counter.
constexpr double kLargestEntry = 72057594037927936.0;  // 2^56

// Bytes the column tables of the running calls of this process have reserved.
// The one piece of process-wide mutable state of the core, and necessarily
// so: the memory budget is the process's, read from the system, and calls on
// several Python threads (a Dask worker's, say) each check their tables
// against it while the others' tables are still being built and not yet
// visible in the system's figures.  Each call adds its tables' size here when
// its check passes and takes it back when it ends (TableReservation), so the
// counter only ever holds the tables of calls that are running now.
// g_ledger points at the counter in use: this copy's own, or the one the first
// module loaded in the process published (set once at load, before any call).
TableLedger g_reserved{0};
std::atomic<TableLedger*> g_ledger{&g_reserved};

TableLedger& ledger() noexcept { return *g_ledger.load(std::memory_order_acquire); }

// The value in kB of the line starting with `key` in a /proc file, or -1.
double proc_kib(const char* path, const char* key) {
    std::FILE* f = std::fopen(path, "r");
    if (f == nullptr) return -1.0;
    char line[256];
    double value = -1.0;
    const std::size_t len = std::strlen(key);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, key, len) == 0) {
            double v;
            if (std::sscanf(line + len, "%lf", &v) == 1) value = v;
            break;
        }
    }
    std::fclose(f);
    return value;
}

// A file holding one number of bytes (or "max"), as a control group's limits; -1 if none.
double file_bytes(const char* path) {
    std::FILE* f = std::fopen(path, "r");
    if (f == nullptr) return -1.0;
    double v = -1.0;
    if (std::fscanf(f, "%lf", &v) != 1) v = -1.0;
    std::fclose(f);
    return v;
}

}  // namespace

double table_memory_budget() noexcept {
    double budget = std::numeric_limits<double>::infinity();

    // Memory the kernel can hand out without swapping: MemAvailable, or free pages.
    double avail = proc_kib("/proc/meminfo", "MemAvailable:");
    if (avail >= 0.0) {
        avail *= kKiB;
    } else {
        const long pages = ::sysconf(_SC_AVPHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
        if (pages > 0 && page > 0) avail = static_cast<double>(pages) * static_cast<double>(page);
    }
    if (avail >= 0.0 && avail < budget) budget = avail;

    // A control group's limit (v2, then v1) less what the group already uses.
    double limit = file_bytes("/sys/fs/cgroup/memory.max");
    double used = file_bytes("/sys/fs/cgroup/memory.current");
    if (limit < 0.0) {
        limit = file_bytes("/sys/fs/cgroup/memory/memory.limit_in_bytes");
        used = file_bytes("/sys/fs/cgroup/memory/memory.usage_in_bytes");
    }
    if (limit > 0.0 && used >= 0.0 && limit - used < budget) budget = limit - used;

    // An address-space limit less the address space already mapped.
    struct rlimit as {};
    if (::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
        const double mapped = proc_kib("/proc/self/status", "VmSize:");
        const double room = static_cast<double>(as.rlim_cur) - (mapped > 0.0 ? mapped * kKiB : 0.0);
        if (room < budget) budget = room;
    }
    return budget < 0.0 ? 0.0 : budget;
}

double table_memory_margin(double budget, double thread_stacks) noexcept {
    if (std::isinf(budget)) return 0.0;  // nothing read, nothing to keep back from
    return kMarginShare * budget + thread_stacks;
}

TableLedger& own_table_ledger() noexcept { return g_reserved; }

void use_table_ledger(TableLedger& shared) noexcept {
    g_ledger.store(&shared, std::memory_order_release);
}

double table_bytes_reserved() noexcept {
    return static_cast<double>(ledger().load(std::memory_order_relaxed));
}

bool TableReservation::reserve(double bytes, double budget, double thread_stacks, double& room,
                               double& held) noexcept {
    release();
    const double usable = budget - table_memory_margin(budget, thread_stacks);
    TableLedger& counter = ledger();
    std::uint64_t now = counter.load(std::memory_order_relaxed);
    for (;;) {
        held = static_cast<double>(now);
        room = usable - held;
        if (room < 0.0) room = 0.0;
        if (!(bytes <= room)) return false;  // NaN bytes never fit
        const std::uint64_t want =
            static_cast<std::uint64_t>(std::ceil(bytes < kLargestEntry ? bytes : kLargestEntry));
        if (counter.compare_exchange_weak(now, now + want, std::memory_order_relaxed)) {
            ledger_ = &counter;
            bytes_ = want;
            return true;
        }
    }
}

void TableReservation::release() noexcept {
    if (bytes_ != 0) ledger_->fetch_sub(bytes_, std::memory_order_relaxed);
    bytes_ = 0;
}

}  // namespace nia
