#include "Win32EventLoop.h"

#include <system_error>
#include <utility>

namespace korvane {

namespace {

constexpr UINT callsPosted = WM_APP + 1;
constexpr const wchar_t* className = L"KorvaneEventLoop";

// The window class, registered once per process (a second registration fails with
// ERROR_CLASS_ALREADY_EXISTS, which is no failure here).
void registerClass(WNDPROC proc)
{
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = proc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = className;
    if (!RegisterClassExW(&cls) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "RegisterClassExW");
}

}  // namespace

// SetTimer's timers repeat; this one stops at its first tick, so that it fires once.
class Win32EventLoop::Timer final : public UiTimer {
public:
    Timer(Win32EventLoop& loop, std::function<void()> onTimeout)
        : loop_(loop), onTimeout_(std::move(onTimeout)), id_(loop.nextTimerId_++)
    {
        loop_.timers_[id_] = this;
    }
    ~Timer() override
    {
        stop();
        loop_.timers_.erase(id_);
    }

    void start(std::chrono::milliseconds after) override
    {
        const auto ms = after.count() < USER_TIMER_MINIMUM ? USER_TIMER_MINIMUM : after.count();
        active_ = SetTimer(loop_.window_, id_, static_cast<UINT>(ms), nullptr) != 0;
    }
    void stop() override
    {
        if (active_)
            KillTimer(loop_.window_, id_);
        active_ = false;
    }
    bool active() const override { return active_; }

    void fire()
    {
        if (!active_)
            return;  // a tick already queued when it was stopped
        stop();
        onTimeout_();  // may start it again, or end it
    }

private:
    Win32EventLoop& loop_;
    std::function<void()> onTimeout_;
    UINT_PTR id_;
    bool active_ = false;
};

Win32EventLoop::Win32EventLoop()
{
    registerClass(&Win32EventLoop::windowProc);
    window_ = CreateWindowExW(0, className, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), this);
    if (!window_)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateWindowExW");
}

Win32EventLoop::~Win32EventLoop()
{
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
}

void Win32EventLoop::post(std::function<void()> call)
{
    bool signal = false;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        signal = !signalled_;
        signalled_ = true;
    }
    // One message carries every call queued until it is handled.
    if (signal)
        sendSignal();
}

// A queue of the thread's that is full (ten thousand messages) refuses the message: the
// next post tries again rather than trusting one that never came.
void Win32EventLoop::sendSignal()
{
    if (PostMessageW(window_, callsPosted, 0, 0))
        return;
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

std::unique_ptr<UiTimer> Win32EventLoop::makeTimer(std::function<void()> onTimeout)
{
    return std::make_unique<Timer>(*this, std::move(onTimeout));
}

// One call at a time, oldest first. A call that runs a loop of its own (a message box)
// leaves the rest queued with a message on its way, so that the inner loop runs them, in
// their order, rather than letting them wait for the box to go.
void Win32EventLoop::drain()
{
    {
        std::lock_guard lock(mutex_);
        signalled_ = false;
    }
    for (;;) {
        std::function<void()> call;
        bool signal = false;
        {
            std::lock_guard lock(mutex_);
            if (calls_.empty())
                return;
            call = std::move(calls_.front());
            calls_.pop_front();
            signal = !calls_.empty() && !signalled_;
            if (signal)
                signalled_ = true;
        }
        if (signal)
            sendSignal();
        call();
    }
}

void Win32EventLoop::fired(UINT_PTR id)
{
    if (auto found = timers_.find(id); found != timers_.end())
        found->second->fire();
}

LRESULT CALLBACK Win32EventLoop::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* loop = reinterpret_cast<Win32EventLoop*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (loop && message == callsPosted) {
        loop->drain();
        return 0;
    }
    if (loop && message == WM_TIMER) {
        loop->fired(wParam);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace korvane
