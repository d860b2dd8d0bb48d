/*
 * Reads the process's own memory, context switches and CPU time from /proc/self and the POSIX
 * clocks. The values are running totals or levels, so a rate comes from the difference between two
 * calls.
 */
#include "proc_stats.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace korvane::bench {

namespace {

// Adds up the numbers after each `fields` name found in a status file.
long sumStatusFields(const std::string& path, std::initializer_list<const char*> fields)
{
    // A thread that has ended has no file any more and gives -1; a field that is not found adds
    // nothing.
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return -1;
    long total = 0;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        for (const char* field : fields) {
            std::size_t len = std::strlen(field);
            // Matching from the line's start keeps "voluntary_ctxt_switches" from also counting
            // the nonvoluntary line, and the colon rules out longer names. strtol skips the blanks
            // and stops before a unit such as " kB".
            if (std::strncmp(line, field, len) == 0 && line[len] == ':')
                total += std::strtol(line + len + 1, nullptr, 10);
        }
    }
    std::fclose(f);
    return total;
}

double clockSeconds(clockid_t clock)
{
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

std::vector<int> taskIds()
{
    std::vector<int> ids;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(dir)) {
            // Skips "." and "..".
            if (entry->d_name[0] != '.')
                ids.push_back(std::atoi(entry->d_name));
        }
        ::closedir(dir);
    }
    return ids;
}

long taskSwitches(int tid)
{
    return sumStatusFields("/proc/self/task/" + std::to_string(tid) + "/status",
                           {"voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"});
}

long processSwitches()
{
    long total = 0;
    for (int tid : taskIds()) {
        long n = taskSwitches(tid);
        // Leaves out the -1 of a thread that ended after the listing. Only living threads are
        // summed, so the total can drop when one ends.
        if (n > 0)
            total += n;
    }
    return total;
}

long statusKib(const char* field)
{
    return sumStatusFields("/proc/self/status", {field});
}

double processCpuSeconds()
{
    return clockSeconds(CLOCK_PROCESS_CPUTIME_ID);
}


double threadCpuSeconds()
{
    return clockSeconds(CLOCK_THREAD_CPUTIME_ID);
}

int currentTid()
{
    // The kernel's thread id, which is what names the directories under /proc/self/task.
    return static_cast<int>(::gettid());
}

}  // namespace korvane::bench
