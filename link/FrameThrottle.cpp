/*
 * Both a due request and the timer end in run(), whose time stamp decides whether the next request
 * waits.
 */
#include "FrameThrottle.h"

namespace korvane {

FrameThrottle::FrameThrottle(std::chrono::milliseconds period, std::function<void()> action, EventLoop& loop)
    : period_(period), action_(std::move(action)), timer_(loop.makeTimer([this] { run(); }))
{
}

void FrameThrottle::request()
{
    if (timer_->active())
        return;  // already due at the end of the period
    auto now = std::chrono::steady_clock::now();
    auto due = lastRun_ + period_;
    if (now < due) {
        // Rounded up: 16.4 ms left waits 17, since 16 would end inside the period.
        timer_->start(std::chrono::ceil<std::chrono::milliseconds>(due - now));
        return;
    }
    run();
}

void FrameThrottle::run()
{
    // Stamped first, so a request made inside the action already counts from this run.
    lastRun_ = std::chrono::steady_clock::now();
    action_();
}

}  // namespace korvane
