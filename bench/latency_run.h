#pragma once
// What every reader's latency run shares: the UI thread waiting in its event loop while
// the far side writes, and the reports stamped at their write.

#include <QEventLoop>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PseudoTerminal.h"

namespace korvane::bench {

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

// The latency workload's reports, one every latencySpacing, each stamped just before its
// write so that whichever side sees it can tell how long it took to get there.
class LatencyStamps {
public:
    // Writes every report while the UI thread runs its event loop, as the panel's does.
    void sendAll(PseudoTerminal& far);

    // When `speed` was written (steady clock, ns), once per report: a value seen again,
    // or never sent, gives nothing. Any thread.
    std::optional<std::int64_t> takeSent(int speed);
    // Microseconds from the write of `speed` until `now`, on the same terms.
    std::optional<double> took(int speed, std::int64_t now);

private:
    std::array<std::atomic<std::int64_t>, 512> sentAt_{};
};

// The samples without the warm-up's first ones.
std::vector<double> afterWarmup(std::vector<double> samples);

// p50, p99, max and the counts of one side's samples, in microseconds; the warm-up's
// first samples do not count.
void emitLatency(const std::string& prefix, std::vector<double> samples);

}  // namespace korvane::bench
