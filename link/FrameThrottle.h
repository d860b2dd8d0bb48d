#pragma once
// Runs an action at most once a period, on the loop's thread: asked again within the
// period, it runs once when the period is over; asked after a quiet spell, it runs at
// once. While nothing is asked for, no timer runs.

#include <chrono>
#include <functional>
#include <memory>

#include "EventLoop.h"

namespace korvane {

class FrameThrottle {
public:
    // Made on the loop's thread; `loop` must outlive it.
    FrameThrottle(std::chrono::milliseconds period, std::function<void()> action, EventLoop& loop);

    void request();
    // The action ran by other means just now: the period starts again from here.
    void ranNow() { lastRun_ = std::chrono::steady_clock::now(); }
    // Forgets a run that was waiting for the period to end.
    void cancel() { timer_->stop(); }
    bool waiting() const { return timer_->active(); }

private:
    void run();

    std::chrono::milliseconds period_;
    std::function<void()> action_;
    std::unique_ptr<UiTimer> timer_;
    std::chrono::steady_clock::time_point lastRun_{};
};

}  // namespace korvane
