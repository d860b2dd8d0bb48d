/*
 * Reads a recording twice on a worker thread. The first pass runs the step analysis and learns the
 * length, which sizes the history; the second fills that history with lines and marks. The worker
 * alone writes result_ until take() has joined it, while progress() and cancel() touch only
 * atomics and can be called during the reading.
 */
#include "RecordingLoad.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "RecordingReader.h"

namespace korvane {

// thread_ is declared last in the class, so the members run() uses exist before it starts.
RecordingLoad::RecordingLoad(std::string path, std::function<void()> finished)
    : path_(std::move(path)), finished_(std::move(finished)), thread_([this] { run(); })
{
}

RecordingLoad::~RecordingLoad()
{
    cancel();
    if (thread_.joinable())
        thread_.join();
}

void RecordingLoad::cancel()
{
    cancelled_.store(true, std::memory_order_relaxed);
}

double RecordingLoad::progress() const
{
    std::uint64_t total = total_.load(std::memory_order_relaxed);
    return total == 0 ? 0.0 : std::min(1.0, static_cast<double>(done_.load(std::memory_order_relaxed)) / total);
}

LoadedRecording RecordingLoad::take()
{
    if (thread_.joinable())
        thread_.join();
    return std::move(result_);
}

void RecordingLoad::run()
{
    auto goOn = [this] { return !cancelled_.load(std::memory_order_relaxed); };
    LoadedRecording& r = result_;
    // First the verdict, the steps and the length; then the lines, drawn over that length.
    RecordingReader reader(path_);
    // Two passes, so twice the size: a 10 MB file counts to 20 MB, and the second pass starts at
    // 10.
    total_.store(2 * reader.size(), std::memory_order_relaxed);
    StepResponse analysis([&](const StepFigures& step) {
        if (++r.stepCount <= mostSteps)
            r.steps.push_back(step);
    });
    std::uint64_t rows = 0;
    r.error = analyseRecording(reader, analysis, &r.dropped, [&] {
        if ((++rows & 0x3ff) == 0)
            done_.store(reader.bytesRead(), std::memory_order_relaxed);
        return goOn();
    });
    // A cancelled reading leaves without calling finished_, and its result is incomplete.
    if (!goOn())
        return;
    r.rows = reader.rows();
    r.lastGoodLine = reader.line() - 1;
    if (r.rows > 0) {
        r.length = *reader.lastTime();
        // The length is rounded up to whole tens of seconds, but is at least the live window:
        // 123.4 s gives 130.
        r.history = SpeedHistory(std::max(SpeedHistory::liveWindowSeconds, std::ceil(r.length / 10) * 10));
        const std::uint64_t first = reader.size();
        RecordingReader again(path_);
        for (std::uint64_t row = 0; row < r.rows; ++row) {
            auto next = again.next();
            if (!next || !goOn())
                break;
            if ((row & 0x3ff) == 0)
                done_.store(first + again.bytesRead(), std::memory_order_relaxed);
            // Speeds and set points are whole, from 0 to 511: the reader has seen to it.
            if (next->event == RecordedEvent::Report)
                r.history.addSpeed(next->time, static_cast<int>(*next->speed));
            else if (next->event == RecordedEvent::Set)
                r.history.addSetPoint(next->time, static_cast<int>(*next->setPoint));
            else if (next->event == RecordedEvent::Reset)
                r.history.addMark(next->time, Mark::Reset);
            else if (next->event == RecordedEvent::Open)
                r.history.addMark(next->time, Mark::Open);
            else if (next->event == RecordedEvent::Stop)
                r.history.addMark(next->time, Mark::Stop);
            else if (next->event == RecordedEvent::Lost)
                r.history.addMark(next->time, Mark::Lost);
        }
    }
    if (goOn() && finished_)
        finished_();
}

}  // namespace korvane
