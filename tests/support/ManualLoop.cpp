/*
 * Runs posted calls and due timers only when the test turns the loop, on the thread that made it.
 * post() may come from another thread and queues under the mutex; runPending() takes the queue and
 * then visits the timers, and runUntil() repeats that until a condition holds. Timers list
 * themselves in timers_ as raw pointers without a lock, so they belong to the loop's thread and
 * must end before the loop does.
 */
#include "ManualLoop.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace korvane {

class ManualLoop::Timer final : public UiTimer {
public:
    Timer(ManualLoop& loop, std::function<void()> onTimeout) : loop_(loop), onTimeout_(std::move(onTimeout))
    {
        loop_.timers_.push_back(this);
    }
    ~Timer() override { std::erase(loop_.timers_, this); }

    void start(std::chrono::milliseconds after) override
    {
        due_ = std::chrono::steady_clock::now() + after;
        active_ = true;
    }
    void stop() override { active_ = false; }
    bool active() const override { return active_; }

    // Fires once when due.
    bool fireIfDue(std::chrono::steady_clock::time_point now)
    {
        if (!active_ || now < due_)
            return false;
        // Cleared before the callback, so that the callback can start the timer again.
        active_ = false;
        onTimeout_();
        return true;
    }

private:
    ManualLoop& loop_;
    std::function<void()> onTimeout_;
    std::chrono::steady_clock::time_point due_{};
    bool active_ = false;
};

ManualLoop::~ManualLoop()
{
    if (!timers_.empty())
        std::terminate();  // a timer outlived its loop: a fault of the test itself
}

void ManualLoop::post(std::function<void()> call)
{
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    ++posted_;
    most_ = std::max(most_, static_cast<int>(calls_.size()));
}

std::unique_ptr<UiTimer> ManualLoop::makeTimer(std::function<void()> onTimeout)
{
    if (std::this_thread::get_id() != thread_)
        throw std::logic_error("a timer made off the loop's thread");
    return std::make_unique<Timer>(*this, std::move(onTimeout));
}

int ManualLoop::runPending()
{
    if (std::this_thread::get_id() != thread_)
        throw std::logic_error("the loop run off its thread");
    int ran = 0;
    std::deque<std::function<void()>> now;
    {
        std::lock_guard lock(mutex_);
        // Taken under the lock but run without it, so a call may post more; those wait for the
        // next turn.
        now.swap(calls_);
    }
    for (auto& call : now) {
        call();
        ++ran;
    }
    // A timeout may make or end timers: each is looked up afresh.
    const auto at = std::chrono::steady_clock::now();
    // If a timeout removes a timer at or before i, the one after it moves into a slot already
    // passed and waits for the next turn.
    for (std::size_t i = 0; i < timers_.size(); ++i)
        if (timers_[i]->fireIfDue(at))
            ++ran;
    return ran;
}

bool ManualLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds bound)
{
    for (auto until = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < until;) {
        runPending();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last turn after the bound, so work that arrived during the final sleep still counts.
    runPending();
    return done();
}

int ManualLoop::posted() const
{
    std::lock_guard lock(mutex_);
    return posted_;
}

int ManualLoop::mostAtOnce() const
{
    std::lock_guard lock(mutex_);
    return most_;
}

int ManualLoop::waiting() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(calls_.size());
}

}  // namespace korvane
