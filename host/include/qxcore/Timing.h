// How the tools time modules: on the calling thread's own CPU time where the system tells it,
// so that what other processes take from a shared machine is not counted (elsewhere, under wine,
// the steady wall clock), and summed up by the median of rounds, which one disturbed round
// cannot move.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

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

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

} // namespace qxcore
