/*
 * Times speed reports from the write to their arrival, for the window under test and for two
 * floors beside it: a bare reader, and a reader that posts to a plain line edit. A writer thread
 * stamps and writes each report while the calling thread runs its event loop; the receiving side
 * takes the stamp back by speed and stores the difference in microseconds. Sending comes first and
 * the figures last, since emitting them ends the reader threads whose samples it reads.
 */
#include "latency_run.h"

#include <chrono>

#include "Messages.h"
#include "bench_support.h"
#include "floor_reader.h"
#include "workloads.h"

namespace korvane::bench {

void UiWait::finish()
{
    // Set before the quit is posted: a waiter that sees it skips the loop, and one that has missed
    // it finds the quit in its queue, even if that was posted before exec began.
    done_ = true;
    QMetaObject::invokeMethod(&loop_, [this] { loop_.quit(); }, Qt::QueuedConnection);
}

void UiWait::runUntilFinished(std::thread& writer)
{
    if (!done_)
        loop_.exec();
    // The writer may still be inside finish(), which uses this object; the join keeps it from
    // outliving the wait.
    writer.join();
}

std::optional<std::int64_t> SendTimes::take(int speed)
{
    if (speed < 0 || speed > 511)
        return std::nullopt;
    // The exchange empties the slot, so a stamp counts once: a second take of the same speed finds
    // 0, which means nothing is outstanding.
    std::int64_t sent = at_[static_cast<std::size_t>(speed)].exchange(0);
    if (sent == 0)
        return std::nullopt;
    return sent;
}

DesignFloor::DesignFloor()
{
    // Made beforehand, so that the timed call does no number formatting.
    for (std::size_t speed = 0; speed < texts_.size(); ++speed)
        texts_[speed] = QString::number(speed);
    // The field as the design fixes Edit1: read-only to the user, three digits.
    edit_.setText("0");
    edit_.setEnabled(false);
    edit_.setMaxLength(3);
    edit_.setWindowTitle("design floor");
    edit_.setAttribute(Qt::WA_ShowWithoutActivating);
    edit_.move(0, 200);
    edit_.show();
    const std::size_t expected = latencyReports + latencyWarmup;
    for (auto* v : {&total_, &wake_, &readHop_, &post_, &dispatch_, &textChanged_})
        v->reserve(expected);
    // Connected after the setText above, so the starting 0 does not reach shown().
    QObject::connect(&edit_, &QLineEdit::textChanged, &edit_, [this](const QString& text) { shown(text); });
    reader_ = std::make_unique<FloorReader>(line_.slavePath(), [this](int speed, std::int64_t woke) {
        if (speed < 0 || speed > 511)
            return;
        auto i = static_cast<std::size_t>(speed);
        // Relaxed is enough for these two: they are stored before the call is queued, and Qt's
        // event queue orders them for the UI thread.
        woke_[i].store(woke, std::memory_order_relaxed);
        read_[i].store(nowNs(), std::memory_order_relaxed);
        // The one queued call: the text to the line edit's thread, set there.
        QMetaObject::invokeMethod(
            &edit_,
            [this, i] {
                // setText emits textChanged before it returns, so shown() reads the time of this
                // same report.
                dispatched_ = nowNs();
                edit_.setText(texts_[i]);
            },
            Qt::QueuedConnection);
        posted_[i].store(nowNs(), std::memory_order_release);
    });
}

DesignFloor::~DesignFloor() = default;

void DesignFloor::send(int speed, std::string_view report)
{
    // Stamped before the write, or the reply could arrive before its stamp.
    sent_.stamp(speed, nowNs());
    line_.writeAll(report);
}

void DesignFloor::shown(const QString& text)
{
    std::int64_t now = nowNs();
    bool ok = false;
    int speed = text.toInt(&ok);
    auto sent = ok ? sent_.take(speed) : std::nullopt;
    if (!sent)
        return;
    auto i = static_cast<std::size_t>(speed);
    // The post's stamp is taken once the call is queued: it may land after the UI thread
    // has begun the call, or after this report was shown. Then the post ends where the
    // dispatch begins.
    std::int64_t posted = posted_[i].exchange(0, std::memory_order_acquire);
    std::int64_t woke = woke_[i].exchange(0, std::memory_order_relaxed);
    std::int64_t read = read_[i].exchange(0, std::memory_order_relaxed);
    // A stamp older than the read is a late one from an earlier report of the same speed. With
    // read at 100, dispatch at 120 and a post stamp of 130, the post counts as 20 and the dispatch
    // as 0.
    if (posted == 0 || posted < read || posted > dispatched_)
        posted = dispatched_;
    auto us = [](std::int64_t from, std::int64_t to) { return static_cast<double>(to - from) / 1000.0; };
    // The five hops share their end points, so for each report they add up to the total.
    total_.push_back(us(*sent, now));
    wake_.push_back(us(*sent, woke));
    readHop_.push_back(us(woke, read));
    post_.push_back(us(read, posted));
    dispatch_.push_back(us(posted, dispatched_));
    textChanged_.push_back(us(dispatched_, now));
}

void DesignFloor::emitFigures(const std::string& prefix, const Percentiles& reader)
{
    reader_.reset();  // its thread has ended: nothing is left to stamp
    const std::string p = prefix + "design_floor_";
    Percentiles floor = emitLatency(p, total_);
    const struct {
        const char* name;
        const std::vector<double>& samples;
    } hops[] = {{"wake", wake_}, {"read", readHop_}, {"post", post_}, {"dispatch", dispatch_},
                {"textchanged", textChanged_}};
    // The hop samples are pushed together, one per report shown, so dropping the warm-up from each
    // leaves the same reports in all.
    for (const auto& hop : hops) {
        emitFigure(p + "hop_" + hop.name + "_us", percentile(afterWarmup(hop.samples), 50));
        emitFigure(p + "hop_" + hop.name + "_p99_us", percentile(afterWarmup(hop.samples), 99));
    }
    // Without samples the percentiles are 0, and the ratios are left out rather than divided by
    // it.
    if (floor.p50 > 0 && floor.p99 > 0) {
        emitFigure(prefix + "latency_p50_over_design_floor", reader.p50 / floor.p50);
        emitFigure(prefix + "latency_p99_over_design_floor", reader.p99 / floor.p99);
    }
}

LatencyRun::LatencyRun(PseudoTerminal& far, bool withDesignFloor) : far_(far)
{
    if (withDesignFloor)
        designFloor_ = std::make_unique<DesignFloor>();
    // Room for a full run up front, so that no push_back has to grow a vector during the timing.
    const std::size_t expected = latencyReports + latencyWarmup;
    floorTotal_.reserve(expected);
    floorWake_.reserve(expected);
    floorRead_.reserve(expected);
    floor_ = std::make_unique<FloorReader>(floorLine_.slavePath(), [this](int speed, std::int64_t woke) {
        // Read first, so that the bookkeeping below is not counted as latency.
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

// Uses up the stamp, so asking again for the same report gives nothing.
std::optional<double> LatencyRun::took(int speed, std::int64_t now)
{
    auto sent = takeSent(speed);
    if (!sent)
        return std::nullopt;
    return static_cast<double>(now - *sent) / 1000.0;
}

// Blocks the caller but keeps its event loop running, so the window can show reports meanwhile. It
// returns once the last report is written, which may be before that one is shown.
void LatencyRun::sendAll(int reports)
{
    UiWait wait;
    std::thread writer([&] {
        auto next = std::chrono::steady_clock::now() + 10ms;
        for (int i = 0; i < reports; ++i) {
            // i = 0 gives 1, i = 510 gives 511 and i = 511 gives 1 again. A speed's stamp slot is
            // thus used again after 511 reports, and an unshown report's stamp is overwritten
            // then.
            int value = 1 + i % 511;  // never the display's starting 0, never twice in a row
            // Encoded before the sleep, to keep the work out of the timed part.
            std::string report = encodeSpeedReport(value);
            std::this_thread::sleep_until(next);
            sent_.stamp(value, nowNs());
            far_.writeAll(report);
            // The UI thread's reports, ours and the design floor's, half a spacing apart:
            // each finds the UI thread, and the writer, as long idle as the other. The
            // bare reader's, which leaves the UI thread alone, right after the design
            // floor's.
            std::this_thread::sleep_until(next + latencySpacing / 2);
            if (designFloor_)
                designFloor_->send(value, report);
            floorSent_.stamp(value, nowNs());
            floorLine_.writeAll(report);
            // Counted from the planned time, not from now, so that delays do not add up over the
            // run.
            next += latencySpacing;
        }
        wait.finish();
    });
    wait.runUntilFinished(writer);
}

// Call it after the last sendAll, as the floor's line has no reader from here on; `reader` holds
// the percentiles to set against the floors.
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
    if (designFloor_)
        designFloor_->emitFigures(prefix, reader);
}

std::vector<double> afterWarmup(std::vector<double> samples)
{
    // A run no longer than the warm-up keeps its samples, so that it still yields figures.
    if (static_cast<int>(samples.size()) > latencyWarmup)
        samples.erase(samples.begin(), samples.begin() + latencyWarmup);
    return samples;
}

Percentiles emitLatency(const std::string& p, std::vector<double> samples)
{
    // Counted with the warm-up still in, because the missed figure is taken from the full number
    // of reports sent by a whole run.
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
