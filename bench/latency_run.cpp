#include "latency_run.h"

#include <chrono>

#include "Messages.h"
#include "bench_support.h"
#include "workloads.h"

namespace korvane::bench {

void UiWait::finish()
{
    done_ = true;
    QMetaObject::invokeMethod(&loop_, [this] { loop_.quit(); }, Qt::QueuedConnection);
}

void UiWait::runUntilFinished(std::thread& writer)
{
    if (!done_)
        loop_.exec();
    writer.join();
}

void LatencyStamps::sendAll(PseudoTerminal& far)
{
    UiWait wait;
    std::thread writer([&] {
        auto next = std::chrono::steady_clock::now() + 10ms;
        for (int i = 0; i < latencyReports + latencyWarmup; ++i) {
            std::this_thread::sleep_until(next);
            int value = 1 + i % 511;  // never the display's starting 0, never twice in a row
            std::string report = encodeSpeedReport(value);
            sentAt_[static_cast<std::size_t>(value)] = nowNs();
            far.writeAll(report);
            next += latencySpacing;
        }
        wait.finish();
    });
    wait.runUntilFinished(writer);
}

std::optional<std::int64_t> LatencyStamps::takeSent(int speed)
{
    if (speed < 0 || speed > 511)
        return std::nullopt;
    std::int64_t sent = sentAt_[static_cast<std::size_t>(speed)].exchange(0);
    if (sent == 0)
        return std::nullopt;
    return sent;
}

std::optional<double> LatencyStamps::took(int speed, std::int64_t now)
{
    auto sent = takeSent(speed);
    if (!sent)
        return std::nullopt;
    return static_cast<double>(now - *sent) / 1000.0;
}

std::vector<double> afterWarmup(std::vector<double> samples)
{
    if (static_cast<int>(samples.size()) > latencyWarmup)
        samples.erase(samples.begin(), samples.begin() + latencyWarmup);
    return samples;
}

void emitLatency(const std::string& p, std::vector<double> samples)
{
    int shown = static_cast<int>(samples.size());
    samples = afterWarmup(std::move(samples));
    emitFigure(p + "latency_p50_us", percentile(samples, 50));
    emitFigure(p + "latency_p99_us", percentile(samples, 99));
    emitFigure(p + "latency_max_us", maxOf(samples));
    emitFigure(p + "latency_reports", static_cast<double>(samples.size()));
    emitFigure(p + "latency_missed_reports", latencyReports + latencyWarmup - shown);
}

}  // namespace korvane::bench
