#include "DisplayHandoff.h"

#include "HopMarks.h"

namespace korvane {

DisplayHandoff::DisplayHandoff(Show show, EventLoop& loop)
    : show_(std::move(show)), loop_(loop), throttle_(frame, [this] { showNewest(); }, loop)
{
}

void DisplayHandoff::post(int speed)
{
    {
        std::lock_guard lock(mutex_);
        newest_ = speed;
        if (pending_)
            return;
        pending_ = true;
    }
    // Nothing but the pointer: a call that small is kept in the function itself, and a
    // report costs the monitoring thread no allocation for it.
    loop_.post([this] { deliver(); });
}

void DisplayHandoff::showNow(int speed)
{
    {
        std::lock_guard lock(mutex_);
        newest_.reset();
    }
    throttle_.ranNow();
    show_(speed);
}

void DisplayHandoff::showPending()
{
    std::optional<int> speed;
    {
        // The delivery already on its way still comes, finds nothing and only ends the wait.
        std::lock_guard lock(mutex_);
        speed.swap(newest_);
    }
    if (!speed)
        return;
    throttle_.ranNow();
    show_(*speed);
}

// Shown less than a frame ago: the newest speed is shown when the frame is over.
void DisplayHandoff::deliver()
{
    markHop(Hop::Dispatched);
    throttle_.request();
}

void DisplayHandoff::showNewest()
{
    std::optional<int> speed;
    {
        std::lock_guard lock(mutex_);
        speed.swap(newest_);
        pending_ = false;
    }
    if (!speed)
        return;
    show_(*speed);
}

}  // namespace korvane
