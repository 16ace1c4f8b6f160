#include "column/table_memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <limits>

namespace nia {

namespace {

constexpr double kKiB = 1024.0;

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

}  // namespace nia
