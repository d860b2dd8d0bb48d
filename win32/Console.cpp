#include "Console.h"

#include <windows.h>

#include <io.h>

#include <atomic>

#include "Win32Form1.h"  // wideText

namespace korvane {

namespace {

// The handler of the console's events runs on a thread the system makes, with no word of
// ours but this: the one ConsoleStop of the process.
std::atomic<ConsoleStop*> consoleStop{nullptr};

bool leadsSomewhere(DWORD which)
{
    HANDLE handle = GetStdHandle(which);
    return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void attachParentConsole()
{
    const bool out = leadsSomewhere(STD_OUTPUT_HANDLE);
    const bool err = leadsSomewhere(STD_ERROR_HANDLE);
    if (out && err)
        return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;  // started from Explorer or a shortcut: nobody to tell
    if (!out && std::freopen("CONOUT$", "w", stdout))
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (!err && std::freopen("CONOUT$", "w", stderr))
        std::setvbuf(stderr, nullptr, _IONBF, 0);
}

void writeText(std::FILE* stream, const std::string& text)
{
    if (text.empty())
        return;
    std::fflush(stream);
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        const std::wstring wide = wideText(text);
        DWORD written = 0;
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

ConsoleStop::ConsoleStop(HWND window) : window_(window), closed_(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    ConsoleStop* none = nullptr;
    if (closed_ && consoleStop.compare_exchange_strong(none, this))
        installed_ = SetConsoleCtrlHandler(&ConsoleStop::handler, TRUE) != FALSE;
}

ConsoleStop::~ConsoleStop()
{
    if (installed_)
        SetConsoleCtrlHandler(&ConsoleStop::handler, FALSE);
    ConsoleStop* self = this;
    consoleStop.compare_exchange_strong(self, nullptr);
    // The event stays to the process's end: a handler already running may still wait on it.
}

void ConsoleStop::windowClosed()
{
    if (closed_)
        SetEvent(closed_);
}

BOOL WINAPI ConsoleStop::handler(DWORD event)
{
    ConsoleStop* stop = consoleStop.load();
    if (!stop)
        return FALSE;  // the system's own: the process ends
    PostMessageW(stop->window_, WM_CLOSE, 0, 0);
    // The console going away ends the process once this returns: the window closes first.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(stop->closed_, 4000);
    return TRUE;
}

}  // namespace korvane
