#pragma once
// What every latency run shares: the UI thread waiting in its event loop while the far
// side writes, the reports stamped at their write, and the floor measured beside the
// reader under test.

#include <QEventLoop>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PseudoTerminal.h"
#include "workloads.h"

namespace korvane::bench {

class FloorReader;

// The UI thread runs its event loop, blocked in it as the panel is, until the far side's
// thread says it is done.
class UiWait {
public:
    void finish();  // far side's thread
    void runUntilFinished(std::thread& writer);

private:
    QEventLoop loop_;
    std::atomic<bool> done_{false};
};

struct Percentiles {
    double p50 = 0;
    double p99 = 0;
};

// When each report was written (steady clock, ns), taken once per report: a value seen
// again, or never sent, gives nothing. Any thread.
class SendTimes {
public:
    void stamp(int speed, std::int64_t ns) { at_[static_cast<std::size_t>(speed)] = ns; }
    std::optional<std::int64_t> take(int speed);

private:
    std::array<std::atomic<std::int64_t>, 512> at_{};
};

// The latency workload: a report every latencySpacing to the reader under test on `far`
// and, 10 ms after each, one to the floor (a bare thread polling and reading a line of
// its own in this process). Both see the machine as it is at that very moment, so
// their ratio holds even while other work comes and goes.
class LatencyRun {
public:
    explicit LatencyRun(PseudoTerminal& far);  // the floor reads from here on
    ~LatencyRun();

    // The send time of a report to the reader under test, on SendTimes' terms.
    std::optional<std::int64_t> takeSent(int speed) { return sent_.take(speed); }
    // Microseconds from that write until `now`.
    std::optional<double> took(int speed, std::int64_t now);

    // Writes the reports while the UI thread runs its event loop, as the panel's does.
    void sendAll(int reports = latencyReports + latencyWarmup);
    // Stops the floor and prints its figures, each name after `prefix`: floor_latency_*,
    // the floor's two hops (the write to its poll's return, from there to its read), and
    // `reader`'s latency over the floor's.
    void emitFloor(const std::string& prefix, const Percentiles& reader);

private:
    PseudoTerminal& far_;
    PseudoTerminal floorLine_;
    SendTimes sent_;
    SendTimes floorSent_;
    std::vector<double> floorTotal_, floorWake_, floorRead_;  // the floor thread's until it ends
    std::unique_ptr<FloorReader> floor_;
};

// The samples without the warm-up's first ones.
std::vector<double> afterWarmup(std::vector<double> samples);

// p50, p99, max and the counts of one side's samples, in microseconds; the warm-up's
// first samples do not count.
Percentiles emitLatency(const std::string& prefix, std::vector<double> samples);

}  // namespace korvane::bench
