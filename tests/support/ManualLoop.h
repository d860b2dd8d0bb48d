#pragma once
// An EventLoop for tests without a toolkit: posted calls wait until the test runs them on
// its own thread, and timers fire when it runs the loop after they are due. It counts
// what was posted and the most that waited together.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "EventLoop.h"

namespace korvane {

class ManualLoop final : public EventLoop {
public:
    ManualLoop() = default;
    ManualLoop(const ManualLoop&) = delete;
    ManualLoop& operator=(const ManualLoop&) = delete;
    ~ManualLoop() override;

    void post(std::function<void()> call) override;
    std::unique_ptr<UiTimer> makeTimer(std::function<void()> onTimeout) override;

    // The loop's thread (the one that made it): runs the calls posted so far, in order, then
    // the timers that are due. The number of calls and timeouts run.
    int runPending();
    // Runs the loop, a millisecond between turns, until `done` holds; false after `bound`.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds bound = std::chrono::milliseconds(5000));

    int posted() const;      // calls posted so far
    int mostAtOnce() const;  // the most calls that waited together
    int waiting() const;     // calls posted and not yet run
    std::thread::id thread() const { return thread_; }

private:
    class Timer;
    friend class Timer;

    const std::thread::id thread_ = std::this_thread::get_id();
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> calls_;
    int posted_ = 0;
    int most_ = 0;
    std::vector<Timer*> timers_;  // loop's thread only
};

}  // namespace korvane
