// The processor count behind "one thread per processor": the processors the process may run
// on (its affinity), not the machine's, as zuldec_open() uses it for threads = 0.
#include <gtest/gtest.h>

#include <sched.h>

#include <thread>
#include <vector>

#include "common/processors.h"
#include "zuldec_threads.h"

namespace {

std::vector<int> allowed_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &set)) cpus.push_back(i);
    return cpus;
}

int default_thread_count() {
    zuldec_settings s;
    zuldec_default_settings(&s);
    zuldec_context *c = nullptr;
    EXPECT_EQ(zuldec_open(&c, &s), ZULDEC_SUCCESS);
    const int n = zuldec_thread_count(c);
    zuldec_close(&c);
    return n;
}

TEST(Processors, CountIsTheAffinityOfTheProcess) {
    const std::vector<int> cpus = allowed_processors();
    ASSERT_FALSE(cpus.empty());
    EXPECT_EQ(zuldec::usable_processors(), int(cpus.size()));
    EXPECT_LE(zuldec::usable_processors(), int(std::thread::hardware_concurrency()));
}

// As under `taskset -c A,B`: two processors allowed, two decoding threads by default; one
// allowed, the context decodes on the caller's thread.
TEST(Processors, DefaultThreadsFollowTheAffinity) {
    const std::vector<int> cpus = allowed_processors();
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    for (size_t n : {size_t(2), size_t(1)}) {
        if (cpus.size() < n) continue;
        SCOPED_TRACE(n);
        cpu_set_t set;
        CPU_ZERO(&set);
        for (size_t i = 0; i < n; ++i) CPU_SET(cpus[cpus.size() - 1 - i], &set);
        ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
        EXPECT_EQ(zuldec::usable_processors(), int(n));
        EXPECT_EQ(default_thread_count(), n == 1 ? 0 : int(n));
        ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    }
    EXPECT_EQ(zuldec::usable_processors(), int(cpus.size()));
}

} // namespace
