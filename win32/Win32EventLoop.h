#pragma once
// The Win32 face's event loop for the floors without a toolkit: calls posted from any
// thread run on the UI thread in the order posted, and single-shot timers run there too.
// Both ride on a message-only window of the UI thread, so that whatever loop pumps that
// thread's messages (the panel's own, a message box's, a file dialog's) runs them.

#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "EventLoop.h"

namespace korvane {

class Win32EventLoop final : public EventLoop {
public:
    // Made on the UI thread; throws std::system_error when the window cannot be made.
    Win32EventLoop();
    ~Win32EventLoop() override;
    Win32EventLoop(const Win32EventLoop&) = delete;
    Win32EventLoop& operator=(const Win32EventLoop&) = delete;

    // Pushes onto the queue and, unless a message is already on its way, posts one:
    // never waits for the UI thread, never sends it anything.
    void post(std::function<void()> call) override;
    std::unique_ptr<UiTimer> makeTimer(std::function<void()> onTimeout) override;

    // The message-only window (class "KorvaneEventLoop") the calls and timers arrive at.
    HWND window() const { return window_; }

private:
    class Timer;
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void sendSignal();
    void drain();
    void fired(UINT_PTR id);

    HWND window_ = nullptr;
    std::mutex mutex_;
    std::deque<std::function<void()>> calls_;
    bool signalled_ = false;  // a message is on its way that will run the queue
    // UI thread only.
    std::map<UINT_PTR, Timer*> timers_;
    UINT_PTR nextTimerId_ = 1;
};

}  // namespace korvane
