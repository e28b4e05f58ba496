// How many processors this process may run on: its CPU affinity, not the machine's count.
#pragma once

namespace zuldec {

// The processors the process may be scheduled on now (sched_getaffinity on Linux, the process
// affinity mask on Windows), at least 1; the machine's count where the system cannot tell.
int usable_processors();

} // namespace zuldec
