#pragma once
// The entry of korvane-panel.exe and korvane-demo.exe: the command line, the window on
// the port's device (the Win32 serial port, or the virtual board in the demo), the loop.

namespace korvane {

enum class Program;

// `showCommand` is wWinMain's: how the shortcut that started the program asks for the window.
int runWin32Panel(Program program, int showCommand);

}  // namespace korvane
