#pragma once
// The workloads over a pseudo-terminal, run the same for ours and for the peer, and the
// timing that the panel promises, run on the fake device.

#include <chrono>
#include <string>

namespace korvane::bench {

using namespace std::chrono_literals;

inline constexpr int latencyReports = 2000;
inline constexpr int latencyWarmup = 20;  // first reports, not counted: caches, first paints
inline constexpr auto latencySpacing = 20ms;
inline constexpr auto idleTime = 5s;
inline constexpr int lineRate = 480;  // reports per second: the line's own rate at 9600 8N1
inline constexpr auto lineRateTime = 10s;
inline constexpr auto floodTime = 3s;
inline constexpr long floodRssCapKib = 2L << 20;  // a reader that hoards is stopped at 2 GiB
inline constexpr int burstBytes = 16;
inline constexpr auto burstPeriod = 16667us;
inline constexpr int burstChunks = 600;
inline constexpr int closeCycles = 300;
inline constexpr auto closeLimit = 5s;
inline constexpr auto settle = 100ms;
inline constexpr int resetPulses = 50;
inline constexpr int setMessages = 200;
inline constexpr int programmeSteps = 40;          // the programme whose steps' times are measured
inline constexpr double programmeSpacing = 0.5;    // s between its steps

// "ours" or "peer", and one of latency, idle, rate, flood, burst, close; ours also with
// "chart_" before idle, rate, flood, still_rate, programme_rate, programme_timing. Figures go to stdout.
int runLinkWorkload(const std::string& side, const std::string& workload);
int runTimingWorkload();
// `panelExe --analyse` on recordings of an hour and of six minutes; figures to stdout.
int runAnalyseWorkload(const std::string& panelExe);

}  // namespace korvane::bench
