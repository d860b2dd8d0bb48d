/*
 * Works through a programme's steps from the event loop. start() fixes startNs_ and sets the timer
 * to 0; due() then sends each step whose time has come and sets the timer again for the first that
 * is still ahead. running_ lets the loop go on, and end() is the one place that clears it.
 */
#include "ProgrammeRun.h"

#include <cmath>

#include "SpeedTrace.h"

namespace korvane {

ProgrammeRun::ProgrammeRun(Programme programme, Send send, QObject* parent)
    : QObject(parent), programme_(std::move(programme)), send_(std::move(send)), timer_(this)
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { due(); });
}

void ProgrammeRun::start()
{
    if (running_ || finished_ || programme_.steps.empty())
        return;
    running_ = true;
    startNs_ = traceNowNs();
    if (onMoment)
        onMoment(Moment::Start, startNs_);
    timer_.start(0);
}

void ProgrammeRun::due()
{
    while (running_ && next_ < programme_.steps.size()) {
        const ProgrammeStep& step = programme_.steps[next_];
        const auto dueNs = startNs_ + static_cast<std::int64_t>(std::llround(step.at * 1e9));
        const std::int64_t now = traceNowNs();
        // With 1,200,000 ns to go the timer gets 2 ms, not 1.
        if (dueNs > now) {
            // Whole milliseconds, rounded up: the timer never fires before the step's time.
            timer_.start(static_cast<int>((dueNs - now + 999'999) / 1'000'000));
            return;
        }
        if (onMoment)
            onMoment(Moment::Step, now);
        // A box the send shows runs a loop of its own, in which the link can end the programme.
        const bool ok = send_(step.text);
        if (!running_)
            return;
        if (!ok) {
            end(true, QString("step %1 (line %2) could not be sent").arg(next_ + 1).arg(step.line));
            return;
        }
        // Counted only after a good send, so sent() leaves out a step that failed.
        ++next_;
    }
    if (running_)
        end(false, {});
}

void ProgrammeRun::stop(const QString& why)
{
    if (running_)
        end(true, why);
}

// Both flags are settled before the callbacks run, so a stop() made from one of them does nothing.
void ProgrammeRun::end(bool early, const QString& why)
{
    running_ = false;
    finished_ = !early;
    why_ = why;
    timer_.stop();
    if (onMoment)
        onMoment(Moment::End, traceNowNs());
    if (onEnded)
        onEnded(early);
}

}  // namespace korvane
