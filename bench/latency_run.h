#pragma once
// What every latency run shares: the UI thread waiting in its event loop while the far
// side writes, the reports stamped at their write, and the floor measured beside the
// reader under test.

#include <QEventLoop>
#include <QLineEdit>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// The floor of the design itself: what the panel's promises leave when nothing of ours
// is between them. A bare thread polls and reads a line of its own, as the floor does,
// and hands each decoded text with one queued call to a bare QLineEdit on the UI
// thread, timed to its textChanged as the panel's Edit1 is. UI thread, all but the
// reading thread's part.
class DesignFloor {
public:
    DesignFloor();
    ~DesignFloor();
    DesignFloor(const DesignFloor&) = delete;
    DesignFloor& operator=(const DesignFloor&) = delete;

    // The far side's thread: writes the report carrying `speed`, stamped.
    void send(int speed, std::string_view report);
    // Stops the reading thread and prints its figures, each name after `prefix`.
    void emitFigures(const std::string& prefix, const Percentiles& reader);

private:
    void shown(const QString& text);  // textChanged, UI thread

    PseudoTerminal line_;
    SendTimes sent_;
    std::array<QString, 512> texts_;  // made beforehand, as the panel's are
    QLineEdit edit_;
    // Per report, from the reading thread: its poll's return, its decode, its post.
    std::array<std::atomic<std::int64_t>, 512> woke_{}, read_{}, posted_{};
    std::int64_t dispatched_ = 0;  // UI thread: the queued call began
    std::vector<double> total_, wake_, readHop_, post_, dispatch_, textChanged_;  // UI thread
    std::unique_ptr<FloorReader> reader_;
};

// The latency workload: a report every latencySpacing to the reader under test on `far`;
// 10 ms after each, one to the design's floor and right after it one to the floor (a
// bare thread polling and reading a line of its own in this process). All see the
// machine as it is in those very milliseconds, so their ratios hold even while other
// work comes and goes.
class LatencyRun {
public:
    // The floors read from here on. Without `withDesignFloor` the UI thread does nothing
    // but the reader's work (the hop build's pass that counts the UI thread's allocations).
    explicit LatencyRun(PseudoTerminal& far, bool withDesignFloor = true);
    ~LatencyRun();

    // The send time of a report to the reader under test, on SendTimes' terms.
    std::optional<std::int64_t> takeSent(int speed) { return sent_.take(speed); }
    // Microseconds from that write until `now`.
    std::optional<double> took(int speed, std::int64_t now);

    // Writes the reports while the UI thread runs its event loop, as the panel's does.
    void sendAll(int reports = latencyReports + latencyWarmup);
    // Stops the floors and prints their figures, each name after `prefix`: floor_latency_*,
    // the floor's two hops (the write to its poll's return, from there to its read),
    // `reader`'s latency over the floor's; design_floor_latency_*, the design floor's
    // hops and `reader`'s latency over the design floor's.
    void emitFloor(const std::string& prefix, const Percentiles& reader);

private:
    PseudoTerminal& far_;
    PseudoTerminal floorLine_;
    SendTimes sent_;
    SendTimes floorSent_;
    std::vector<double> floorTotal_, floorWake_, floorRead_;  // the floor thread's until it ends
    std::unique_ptr<FloorReader> floor_;
    std::unique_ptr<DesignFloor> designFloor_;
};

// The samples without the warm-up's first ones.
std::vector<double> afterWarmup(std::vector<double> samples);

// p50, p99, max and the counts of one side's samples, in microseconds; the warm-up's
// first samples do not count.
Percentiles emitLatency(const std::string& prefix, std::vector<double> samples);

}  // namespace korvane::bench
