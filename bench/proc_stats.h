#pragma once
// What the kernel counts for this process: its threads' context switches, its memory
// high-water mark and its CPU time.

#include <vector>

namespace korvane::bench {

std::vector<int> taskIds();                // threads of this process, by tid
long taskSwitches(int tid);                // voluntary + nonvoluntary of one thread
long processSwitches();                    // the same summed over every thread
long statusKib(const char* field);         // "VmHWM", "VmRSS" from /proc/self/status
double processCpuSeconds();
double threadCpuSeconds();                 // the calling thread's
int currentTid();

}  // namespace korvane::bench
