// korvane-demo: the panel as it ships, with a virtual board behind its port instead of
// the hardware on COM1.

#include "Entry.h"
#include "VirtualBoardDevice.h"

int main(int argc, char* argv[])
{
    return korvane::runPanel(argc, argv, korvane::Program::Demo, [](const korvane::StartOptions& options) {
        return korvane::makeVirtualBoardDevice(options.reportRate.value_or(korvane::BoardModel::defaultReportRate));
    });
}
