#include "common/processors.h"

#include <thread>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif

namespace zuldec {

namespace {

int machine_processors() {
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? int(n) : 1;
}

#if defined(__linux__)
// The affinity set of the calling thread's process; 0 when it cannot be read.  A machine with
// more processors than a cpu_set_t holds needs a larger set: the size doubles until it fits.
int affinity_count() {
    for (int bits = CPU_SETSIZE; bits <= (1 << 20); bits *= 2) {
        cpu_set_t *set = CPU_ALLOC(bits);
        if (!set) return 0;
        const size_t size = CPU_ALLOC_SIZE(bits);
        CPU_ZERO_S(size, set);
        const bool ok = sched_getaffinity(0, size, set) == 0;
        const int n = ok ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (ok) return n;
    }
    return 0;
}
#endif

} // namespace

int usable_processors() {
#if defined(_WIN32)
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        int n = 0;
        for (; process != 0; process &= process - 1) ++n;
        return n;
    }
#elif defined(__linux__)
    const int n = affinity_count();
    if (n > 0) return n;
#endif
    return machine_processors();
}

} // namespace zuldec
