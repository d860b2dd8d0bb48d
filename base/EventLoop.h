#pragma once
// What a face's event loop gives the floors that know no toolkit: calls handed over to
// the UI thread, and single-shot timers there. Each face supplies its own.

#include <chrono>
#include <functional>
#include <memory>

namespace korvane {

// A single-shot timer on the loop's thread. UI thread only.
class UiTimer {
public:
    virtual ~UiTimer() = default;
    virtual void start(std::chrono::milliseconds after) = 0;  // restarts if running
    virtual void stop() = 0;
    virtual bool active() const = 0;
};

class EventLoop {
public:
    virtual ~EventLoop() = default;
    // Any thread: `call` runs later on the loop's thread, in the order posted; never blocks.
    virtual void post(std::function<void()> call) = 0;
    // Loop's thread: a timer whose `onTimeout` runs on the loop's thread.
    virtual std::unique_ptr<UiTimer> makeTimer(std::function<void()> onTimeout) = 0;
};

}  // namespace korvane
