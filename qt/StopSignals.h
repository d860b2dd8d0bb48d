#pragma once
// SIGTERM, SIGINT and SIGHUP, caught for the UI thread: the handler only writes the
// signal's number into a pipe, and a socket notifier on the pipe's other end calls
// `stop` in the event loop. A signal ignored when the program started (nohup) stays
// ignored. One at a time in a process; the old handlers come back when it goes.

#include <csignal>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace korvane {

class StopSignals {
public:
    static constexpr int caught[] = {SIGTERM, SIGINT, SIGHUP};

    explicit StopSignals(std::function<void(int signal)> stop);  // throws std::system_error
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    void readPipe();

    std::function<void(int)> stop_;
    int pipe_[2] = {-1, -1};
    struct sigaction previous_[std::size(caught)] = {};
    bool installed_[std::size(caught)] = {};
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace korvane
