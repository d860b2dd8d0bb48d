#pragma once
// What the Win32 face's tests share: pumping the thread's messages until a condition
// holds, and answering a window of this process (a box, a dialog) from another thread.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace korvane::test {

// Pumps the thread's messages until `done` holds; false when `limit` passed first.
template <typename Done>
bool pumpUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left < 50 ? left : 50), QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return true;
}

// A top-level window of this process of class `cls` titled `title`: the tests of one
// prefix share its window station, and another test's box may be up at the same time.
inline HWND findOwnWindow(const wchar_t* cls, const wchar_t* title)
{
    for (HWND window = FindWindowExW(nullptr, nullptr, cls, title); window;
         window = FindWindowExW(nullptr, window, cls, title)) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId())
            return window;
    }
    return nullptr;
}

inline std::wstring windowText(HWND window)
{
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

// On a thread of its own: finds this process's window of class `cls` titled `title` and
// hands it to `act`; found() says whether one came within ten seconds.
class Answer {
public:
    Answer(const wchar_t* cls, const wchar_t* title, std::function<void(HWND)> act)
        : thread_([this, cls, title, act = std::move(act)] {
              const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
              while (std::chrono::steady_clock::now() < end) {
                  if (HWND window = findOwnWindow(cls, title)) {
                      act(window);
                      found_ = true;
                      return;
                  }
                  // Looking again for a window that another thread makes.
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          })
    {
    }
    ~Answer()
    {
        if (thread_.joinable())
            thread_.join();
    }
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;

    // Waits for the thread; true when it found the window.
    bool found()
    {
        if (thread_.joinable())
            thread_.join();
        return found_;
    }
    // Whether it has found it yet, without waiting.
    bool foundYet() const { return found_; }

private:
    std::atomic<bool> found_{false};
    std::thread thread_;
};

// The error box's text, answered with OK.
inline std::function<void(HWND)> readBox(std::wstring& text)
{
    return [&text](HWND box) {
        text = windowText(GetDlgItem(box, 0xFFFF));
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    };
}

}  // namespace korvane::test
