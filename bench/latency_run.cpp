#include "latency_run.h"

#include <chrono>

#include "Messages.h"
#include "bench_support.h"
#include "floor_reader.h"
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

std::optional<std::int64_t> SendTimes::take(int speed)
{
    if (speed < 0 || speed > 511)
        return std::nullopt;
    std::int64_t sent = at_[static_cast<std::size_t>(speed)].exchange(0);
    if (sent == 0)
        return std::nullopt;
    return sent;
}

LatencyRun::LatencyRun(PseudoTerminal& far) : far_(far)
{
    const std::size_t expected = latencyReports + latencyWarmup;
    floorTotal_.reserve(expected);
    floorWake_.reserve(expected);
    floorRead_.reserve(expected);
    floor_ = std::make_unique<FloorReader>(floorLine_.slavePath(), [this](int speed, std::int64_t woke) {
        std::int64_t now = nowNs();
        auto sent = floorSent_.take(speed);
        if (!sent)
            return;
        floorTotal_.push_back(static_cast<double>(now - *sent) / 1000.0);
        floorWake_.push_back(static_cast<double>(woke - *sent) / 1000.0);
        floorRead_.push_back(static_cast<double>(now - woke) / 1000.0);
    });
}

LatencyRun::~LatencyRun() = default;

std::optional<double> LatencyRun::took(int speed, std::int64_t now)
{
    auto sent = takeSent(speed);
    if (!sent)
        return std::nullopt;
    return static_cast<double>(now - *sent) / 1000.0;
}

void LatencyRun::sendAll(int reports)
{
    UiWait wait;
    std::thread writer([&] {
        auto next = std::chrono::steady_clock::now() + 10ms;
        for (int i = 0; i < reports; ++i) {
            int value = 1 + i % 511;  // never the display's starting 0, never twice in a row
            std::string report = encodeSpeedReport(value);
            std::this_thread::sleep_until(next);
            sent_.stamp(value, nowNs());
            far_.writeAll(report);
            std::this_thread::sleep_until(next + latencySpacing / 2);
            floorSent_.stamp(value, nowNs());
            floorLine_.writeAll(report);
            next += latencySpacing;
        }
        wait.finish();
    });
    wait.runUntilFinished(writer);
}

void LatencyRun::emitFloor(const std::string& prefix, const Percentiles& reader)
{
    floor_.reset();  // its thread has ended: the samples are this thread's now
    Percentiles floor = emitLatency(prefix + "floor_", floorTotal_);
    emitFigure(prefix + "floor_hop_wake_us", percentile(afterWarmup(floorWake_), 50));
    emitFigure(prefix + "floor_hop_read_us", percentile(afterWarmup(floorRead_), 50));
    if (floor.p50 > 0 && floor.p99 > 0) {
        emitFigure(prefix + "latency_p50_over_floor", reader.p50 / floor.p50);
        emitFigure(prefix + "latency_p99_over_floor", reader.p99 / floor.p99);
    }
}

std::vector<double> afterWarmup(std::vector<double> samples)
{
    if (static_cast<int>(samples.size()) > latencyWarmup)
        samples.erase(samples.begin(), samples.begin() + latencyWarmup);
    return samples;
}

Percentiles emitLatency(const std::string& p, std::vector<double> samples)
{
    int shown = static_cast<int>(samples.size());
    samples = afterWarmup(std::move(samples));
    Percentiles result{percentile(samples, 50), percentile(samples, 99)};
    emitFigure(p + "latency_p50_us", result.p50);
    emitFigure(p + "latency_p99_us", result.p99);
    emitFigure(p + "latency_max_us", maxOf(samples));
    emitFigure(p + "latency_reports", static_cast<double>(samples.size()));
    emitFigure(p + "latency_missed_reports", latencyReports + latencyWarmup - shown);
    return result;
}

}  // namespace korvane::bench
