// CPU time (user and system) in seconds, from the kernel's count of a process's or a thread's
// resource usage.
#pragma once

#include <sys/resource.h>

namespace host {

inline double UsageSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// `who`: RUSAGE_SELF (the process), RUSAGE_THREAD (the calling thread) or RUSAGE_CHILDREN.
inline double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return UsageSeconds(usage);
}

}  // namespace host
