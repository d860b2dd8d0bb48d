// korvane-demo.exe: the panel on the virtual board inside the program; no hardware needed.
#include <windows.h>

#include "Win32Entry.h"
#include "StartLine.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int showCommand)
{
    return korvane::runWin32Panel(korvane::Program::Demo, showCommand);
}
