#include "Win32Entry.h"

#include <windows.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "Analyse.h"
#include "Console.h"
#include "Win32Form1.h"
#include "NativePath.h"
#include "PanelMenu.h"
#include "Win32PortList.h"
#include "Win32PortMemory.h"
#include "Recording.h"
#include "SerialDevice.h"
#include "SpeedTraceCore.h"
#include "StartLine.h"
#include "VirtualBoardDevice.h"
#include "Win32EventLoop.h"

namespace korvane {

namespace {

// The trace of a face without a chart window: nothing ever asks for the chart's points.
class Win32Trace final : public SpeedTraceCore {
protected:
    void postChartDelivery() override {}
};

int showCommandFor(WindowState state, int showCommand)
{
    switch (state) {
    case WindowState::Maximized: return SW_SHOWMAXIMIZED;
    case WindowState::Minimized: return SW_SHOWMINNOACTIVE;
    case WindowState::Normal: break;
    }
    return showCommand;
}

std::unique_ptr<SerialDevice> deviceFor(const StartOptions& options)
{
    if (options.program == Program::Demo)
        return std::make_unique<VirtualBoardDevice>(options.reportRate.value_or(BoardModel::defaultReportRate));
    return makeWin32Device();
}

}  // namespace

int runWin32Panel(Program program, int showCommand)
{
    // The parent's console is taken only by a run that prints: a window started from cmd.exe
    // lives on its own, and closing that console leaves it open.
    const StartLine line = parseStartLine(program, Face::Win32, commandLineBytes());
    if (line.exitCode || line.options.analyse || line.options.listPorts)
        attachParentConsole();
    if (line.exitCode) {
        writeText(stdout, line.out);
        writeText(stderr, line.err);
        return *line.exitCode;
    }
    const StartOptions& options = line.options;
    if (options.analyse)
        return runAnalyse(options, stdout, stderr);

    const std::string name = commandName(program);
    // A line for stderr on the way to the window: the console is taken for it.
    const auto warn = [](const std::string& text) {
        attachParentConsole();
        writeText(stderr, text);
    };
    // The demo's port is its virtual board: it has no Port menu and keeps no settings.
    std::optional<PortMemory> memory;
    if (program == Program::Panel) {
        memory.emplace(PortMemory::userFile());
        if (const std::string why = memory->fileProblem(); !why.empty())
            warn(name + ": " + why + "; the panel goes on with nothing remembered.\n");
    }
    PortMemory* kept = memory ? &*memory : nullptr;
    const std::string* port = options.port ? &*options.port : nullptr;
    if (options.listPorts) {
        const std::vector<SerialPortEntry> ports = serialPortsPresent();
        const Com1Choice com1 = chooseCom1(port, kept, [&ports] { return ports; });
        if (!com1.warning.empty())
            writeText(stderr, name + ": " + com1.warning + "\n");
        writeText(stdout, portListText(ports, com1));
        return 0;
    }
    const Com1Choice com1 = chooseCom1(port, kept, serialPortsPresent);
    if (!com1.warning.empty())
        warn(name + ": " + com1.warning + "\n");

    // Made in this order and so gone in the other: the port (in the form) stops feeding
    // the trace before the trace goes, and nothing posts to the loop once it goes.
    Win32EventLoop loop;
    Win32Trace trace;
    TForm1 form(deviceFor(options), loop, &trace);
    form.ComPort1->DevicePath = com1.port;  // what the design's "COM1" opens
    Recording recording(form, trace, loop);
    PanelMenu menu(form, kept, com1, serialPortsPresent, recording.hooks());
    form.onContextMenu = [&menu](POINT at) { menu.open(at); };
    ConsoleStop consoleStop(form.Handle);
    form.onClosed = [&recording, &consoleStop] {
        recording.stop(true);  // after the link's own stop row
        consoleStop.windowClosed();
        PostQuitMessage(0);
    };
    // Before the window opens, so that the file has the link's open and first reset.
    if (options.record)
        recording.start(*options.record);
    form.show(showCommandFor(options.windowState, showCommand));

    MSG msg{};
    int code = 0;
    for (;;) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            code = static_cast<int>(msg.wParam);
            break;
        }
        if (got == -1) {
            code = 1;
            break;
        }
        if (form.takeMessage(msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return code;
}

}  // namespace korvane
