#pragma once
// Every decoded report, set point sent, reset given, and open, stop and loss of the link,
// with the time it happened, for the chart and the recording. The monitoring thread only appends to fixed queues and
// never waits; while neither listens, a report costs one relaxed load. No toolkit: each
// face's trace brings the call that takes the chart's points over to its UI thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "BoundedQueue.h"
#include "LinkEvents.h"
#include "Wake.h"

namespace korvane {

enum class TraceEvent : std::uint8_t { Report, Set, Reset, Open, Stop, Lost };

struct TracePoint {
    std::int64_t atNs = 0;  // steady clock
    // The speed of a report, the applied set point of a set, the OS error of a loss; else 0.
    std::int16_t value = 0;
    TraceEvent event = TraceEvent::Report;
};

std::int64_t traceNowNs();

// Why a lost link went, in the system's words: "Input/output error".
std::string lossReason(int osError);

// One recording's side of the trace: what the link appends and its writer takes. Each
// recording has its own, shared with its writer, so that a writer given up on while the
// disk held it keeps its queue and its wake-up to itself and can outlive the trace.
struct RecordFeed {
    static constexpr std::size_t capacity = 16384;
    BoundedQueue<TracePoint> queue{capacity};
    Wake wake;  // rung after each point
};

class SpeedTraceCore : public LinkEvents {
public:
    static constexpr std::size_t chartCapacity = 8192;    // 17 s of a line at its full rate
    static constexpr std::size_t recordCapacity = RecordFeed::capacity;

    // The steady clock, or `clock` (a test's, read on both threads) for every point's time.
    explicit SpeedTraceCore(std::function<std::int64_t()> clock = {});
    ~SpeedTraceCore() override;
    std::int64_t now() const { return clock_ ? clock_() : traceNowNs(); }

    // Monitoring thread: one decoded report.
    void report(int speed) override;
    // UI thread: a set-point message went out and the board applies `applied`; a reset pulse was given.
    void setPointSent(int applied) override;
    void resetGiven() override;
    // UI thread: the link opened, was stopped, was lost by itself.
    void linkOpened() override;
    void linkStopped() override;
    void linkLost(int osError) override;
    // UI thread: the set point of the last message sent, none before the first.
    std::optional<int> setPoint() const { return setPoint_; }
    // UI thread: whether the link is open, as the window has told.
    bool linkOpen() const { return linkOpen_; }
    // UI thread: runs after each open, stop and loss of the link, with its event and value.
    void setLinkHook(std::function<void(TraceEvent event, int value)> hook) { linkHook_ = std::move(hook); }

    // The chart's side, all on the UI thread. After points arrive, `arrived` runs once;
    // it runs again only for points that come after the next takeChartPoints, which takes
    // at most chartCapacity points.
    void startChart(std::function<void()> arrived);
    void stopChart();
    template <typename Take>
    std::size_t takeChartPoints(Take take)
    {
        chartRung_.exchange(false, std::memory_order_seq_cst);  // before draining: later points ring again
        return chart_.drain(take);
    }
    std::uint64_t chartDropped() const { return chart_.dropped(); }

    // The recording's side, switched on the UI thread: points go to `feed` until it is
    // stopped, or another recording starts. Stopping returns once no thread appends to
    // `feed` any more; a feed already replaced is left as it is.
    void startRecording(std::shared_ptr<RecordFeed> feed);
    void stopRecording(const RecordFeed& feed);
    bool recording() const { return (listeners_.load(std::memory_order_relaxed) & recordListener) != 0; }

protected:
    // Any thread, once per batch of the chart's points: the face has deliverChart() run
    // on the UI thread soon, and never waits.
    virtual void postChartDelivery() = 0;
    // UI thread: hands the chart its points.
    void deliverChart();

private:
    static constexpr unsigned chartListener = 1;
    static constexpr unsigned recordListener = 2;

    void append(TraceEvent event, int value);
    void releaseRecordFeed();

    const std::function<std::int64_t()> clock_;
    std::atomic<unsigned> listeners_{0};
    BoundedQueue<TracePoint> chart_{chartCapacity};
    std::atomic<bool> chartRung_{false};
    std::function<void()> chartArrived_;
    std::shared_ptr<RecordFeed> record_;  // the UI thread's; holds recordTo_ alive
    std::atomic<RecordFeed*> recordTo_{nullptr};
    std::atomic<unsigned> appendingRecord_{0};  // appenders between loading recordTo_ and done with it
    std::optional<int> setPoint_;
    bool linkOpen_ = false;
    std::function<void(TraceEvent, int)> linkHook_;
};

}  // namespace korvane
