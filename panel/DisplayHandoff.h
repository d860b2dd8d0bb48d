#pragma once
// Hands the newest decoded speed from the monitoring thread to the UI thread. Posting
// never blocks on the UI: one slot holds the newest speed and at most one update is on
// its way, so memory stays bounded at any input rate and close cannot deadlock with it.
// While speeds stream, the display changes at most once a frame; the newest speed wins
// and an isolated one is shown at once.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "EventLoop.h"
#include "FrameThrottle.h"

namespace korvane {

class DisplayHandoff {
public:
    using Show = std::function<void(int speed)>;
    static constexpr std::chrono::milliseconds frame{16};

    // Lives on the loop's thread; `show` runs there. `loop` must outlive it and must run
    // no call of it once it has gone: the face's loop goes with the window, unrun.
    DisplayHandoff(Show show, EventLoop& loop);

    void post(int speed);        // any thread
    void showNow(int speed);     // UI thread: shows `speed`, drops anything older
    void showPending();          // UI thread: shows at once what is still on its way

private:
    void deliver();
    void showNewest();

    Show show_;
    EventLoop& loop_;
    std::mutex mutex_;
    std::optional<int> newest_;
    bool pending_ = false;
    FrameThrottle throttle_;
};

}  // namespace korvane
