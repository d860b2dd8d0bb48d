#pragma once
// A program of the GUI subsystem starts without a console: what it prints for --help,
// --version, --list-ports and --analyse would go nowhere when it is typed in cmd.exe.

#include <windows.h>

#include <cstdio>
#include <string>

namespace korvane {

// stdout and stderr that lead nowhere are reopened on the console of the program that
// started this one (cmd.exe, PowerShell), where it has one; a stream already redirected
// to a file or a pipe stays as it is. Once is enough; again does nothing.
void attachParentConsole();
// `text` (UTF-8) on `stream`: as UTF-16 to a console, whatever its code page, else as it is.
void writeText(std::FILE* stream, const std::string& text);

// Ctrl+C or Ctrl+Break in the console the program was typed in, or that console closing,
// ends the run as Close does: the window gets WM_CLOSE, so that the link is let go and the
// recording written whole. One at a time in a process.
class ConsoleStop {
public:
    explicit ConsoleStop(HWND window);
    ~ConsoleStop();
    ConsoleStop(const ConsoleStop&) = delete;
    ConsoleStop& operator=(const ConsoleStop&) = delete;

    // UI thread: the window has closed. A console that is closing waits for this (a few
    // seconds at most, as the system allows) before the process ends.
    void windowClosed();

private:
    static BOOL WINAPI handler(DWORD event);

    HWND window_;
    HANDLE closed_;
    bool installed_ = false;
};

}  // namespace korvane
