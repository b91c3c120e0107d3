// The clock the tools time modules with: where the system tells it, the calling thread's own
// CPU time, so that what other processes take from a shared machine is not counted; elsewhere
// (under wine) the steady wall clock.
#pragma once

#include <chrono>

#ifdef __linux__
#include <time.h>
#endif

namespace qxcore {

inline double ThreadSeconds() {
#ifdef __linux__
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
#else
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
#endif
}

} // namespace qxcore
