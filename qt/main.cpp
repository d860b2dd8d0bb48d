// korvane-panel: the control panel on the board's port, COM1.

#include "Entry.h"

int main(int argc, char* argv[])
{
    return korvane::runPanel(argc, argv, korvane::Program::Panel, korvane::makePosixDevice());
}
