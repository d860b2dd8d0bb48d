// korvane-panel.exe: the panel on the serial port that COM1 names.
#include <windows.h>

#include "Win32Entry.h"
#include "StartLine.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int showCommand)
{
    return korvane::runWin32Panel(korvane::Program::Panel, showCommand);
}
