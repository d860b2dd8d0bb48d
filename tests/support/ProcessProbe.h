#pragma once
// What a stress test watches in its own process: open descriptors, threads, resident
// memory; and a watchdog that ends a run that has stopped making progress.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#ifndef _WIN32
#include <sys/syscall.h>
#include <sys/types.h>
#endif

namespace korvane {

#ifndef _WIN32  // /proc is Linux's

inline int entriesIn(const char* dir)
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir))
        ++n;
    return n;
}
inline int openDescriptors() { return entriesIn("/proc/self/fd"); }
inline int threadsRunning() { return entriesIn("/proc/self/task"); }

inline long residentKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Whether thread `tid` of this process sleeps in poll() now: /proc names the system call
// a blocked thread sleeps in, and says "running" for one that runs.
inline bool sleepsInPoll(pid_t tid)
{
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string call;
    if (!(file >> call) || call == "running")
        return false;
    const long number = std::stol(call);
#ifdef SYS_poll
    if (number == SYS_poll)
        return true;
#endif
    return number == SYS_ppoll;
}
#endif

// Sanitizer builds run the storms shorter: the same paths, fewer rounds.
inline constexpr bool sanitizedBuild =
#ifdef KORVANE_SANITIZED
    true;
#else
    false;
#endif
inline int stormRounds(int full, int sanitized) { return sanitizedBuild ? sanitized : full; }

// Aborts the process with `what` when tick() has not been called for `stall`: a deadlock
// ends the test with a message instead of waiting for the runner's timeout. The bound is
// generous; it says nothing about speed.
class ProgressWatchdog {
public:
    ProgressWatchdog(const char* what, std::chrono::seconds stall) : what_(what), stall_(stall)
    {
        thread_ = std::thread([this] { watch(); });
    }
    ~ProgressWatchdog()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    ProgressWatchdog(const ProgressWatchdog&) = delete;
    ProgressWatchdog& operator=(const ProgressWatchdog&) = delete;

    void tick()
    {
        std::lock_guard lock(mutex_);
        ++ticks_;
    }

private:
    void watch()
    {
        std::unique_lock lock(mutex_);
        long seen = -1;
        while (!done_) {
            if (ticks_ == seen) {
                std::fprintf(stderr, "%s: no progress for %lld s after %ld steps\n", what_,
                             static_cast<long long>(stall_.count()), ticks_);
                std::abort();
            }
            seen = ticks_;
            changed_.wait_for(lock, stall_, [this] { return done_; });
        }
    }

    const char* what_;
    std::chrono::seconds stall_;
    std::mutex mutex_;
    std::condition_variable changed_;
    long ticks_ = 0;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace korvane
