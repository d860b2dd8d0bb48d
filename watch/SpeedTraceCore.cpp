#include "SpeedTraceCore.h"

#include <thread>

#include "OsError.h"

namespace korvane {

std::int64_t traceNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string lossReason(int osError)
{
    return osError != 0 ? osErrorMessage(osError) : std::string("the received-characters handler failed");
}

SpeedTraceCore::SpeedTraceCore(std::function<std::int64_t()> clock) : clock_(std::move(clock)) {}

SpeedTraceCore::~SpeedTraceCore() = default;

void SpeedTraceCore::report(int speed)
{
    if (listeners_.load(std::memory_order_relaxed) == 0)
        return;
    append(TraceEvent::Report, speed);
}

void SpeedTraceCore::setPointSent(int applied)
{
    setPoint_ = applied;
    append(TraceEvent::Set, applied);
}

void SpeedTraceCore::resetGiven()
{
    append(TraceEvent::Reset, 0);
}

void SpeedTraceCore::linkOpened()
{
    append(TraceEvent::Open, 0);
    linkOpen_ = true;
    if (linkHook_)
        linkHook_(TraceEvent::Open, 0);
}

void SpeedTraceCore::linkStopped()
{
    append(TraceEvent::Stop, 0);
    linkOpen_ = false;
    if (linkHook_)
        linkHook_(TraceEvent::Stop, 0);
}

void SpeedTraceCore::linkLost(int osError)
{
    append(TraceEvent::Lost, osError);
    linkOpen_ = false;
    if (linkHook_)
        linkHook_(TraceEvent::Lost, osError);
}

void SpeedTraceCore::append(TraceEvent event, int value)
{
    unsigned on = listeners_.load(std::memory_order_relaxed);
    // The time is taken inside the queue's claim, so the points of both threads stay in time order.
    auto point = [this, event, value] { return TracePoint{now(), static_cast<std::int16_t>(value), event}; };
    if (on & chartListener) {
        chart_.push(point);
        if (!chartRung_.exchange(true, std::memory_order_seq_cst))
            postChartDelivery();
    }
    if (on & recordListener) {
        appendingRecord_.fetch_add(1, std::memory_order_seq_cst);
        if (RecordFeed* feed = recordTo_.load(std::memory_order_seq_cst)) {
            feed->queue.push(point);
            feed->wake.ring();
        }
        appendingRecord_.fetch_sub(1, std::memory_order_seq_cst);
    }
}

void SpeedTraceCore::deliverChart()
{
    if (chartArrived_)
        chartArrived_();
}

void SpeedTraceCore::startChart(std::function<void()> arrived)
{
    chartArrived_ = std::move(arrived);
    takeChartPoints([](const TracePoint&) {});  // what a chart shown before left behind
    listeners_.fetch_or(chartListener, std::memory_order_relaxed);
}

void SpeedTraceCore::stopChart()
{
    listeners_.fetch_and(~chartListener, std::memory_order_relaxed);
    chartArrived_ = nullptr;
}

void SpeedTraceCore::startRecording(std::shared_ptr<RecordFeed> feed)
{
    releaseRecordFeed();
    record_ = std::move(feed);
    recordTo_.store(record_.get(), std::memory_order_seq_cst);
    listeners_.fetch_or(recordListener, std::memory_order_relaxed);
}

void SpeedTraceCore::stopRecording(const RecordFeed& feed)
{
    if (record_.get() == &feed)
        releaseRecordFeed();
}

// An appender that found the feed counted itself before it looked, so once the feed is
// taken away and the count is naught, nobody holds it: the wait is one push at most, and
// the monitoring thread never waits for us.
void SpeedTraceCore::releaseRecordFeed()
{
    listeners_.fetch_and(~recordListener, std::memory_order_relaxed);
    recordTo_.store(nullptr, std::memory_order_seq_cst);
    while (appendingRecord_.load(std::memory_order_seq_cst) != 0)
        std::this_thread::yield();
    record_.reset();
}

}  // namespace korvane
