#pragma once
// The program's entry: its command line, the application, the panel on the given port
// device, the message loop.

#include <functional>
#include <memory>

#include "CommandLine.h"
#include "PortChoice.h"
#include "PortList.h"
#include "SerialDevice.h"

class TForm1;

namespace korvane {

class PortMemory;
class PortMenu;
class SpeedTrace;
class SpeedWatch;

// The window and, beside it, the watch that keeps what the link carries: the trace is
// made first and goes last, so that the port feeding it has stopped before it goes.
// With a memory the window's menu gets the Port menu, which keeps its choice there.
// `program` names the lines it leaves on stderr.
class Panel {
public:
    Panel(std::unique_ptr<SerialDevice> device, const Com1Choice& com1, PortMemory* memory = nullptr,
          PortLister list = serialPortsPresent, Program program = Program::Panel);
    ~Panel();
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    TForm1& form() const { return *form_; }
    SpeedWatch& watch() const { return *watch_; }
    SpeedTrace& trace() const { return *trace_; }
    PortMenu* portMenu() const { return portMenu_.get(); }  // null without a memory

    // Ends the run as Close does, whatever box or dialog is open: the link closes, the
    // recording writes what it has, the windows close and the event loops end with 0.
    void end();
    // The process is exiting under the event loop (the display went away): the link
    // and the recording are let go as Close lets them go, without a window to show in.
    void releaseForExit();

private:
    std::unique_ptr<SpeedTrace> trace_;
    std::unique_ptr<TForm1> form_;
    std::unique_ptr<SpeedWatch> watch_;
    std::unique_ptr<PortMenu> portMenu_;
    bool ending_ = false;
};

// `list` finds the serial devices, for --list-ports, for COM1 where nothing is remembered,
// and for the Port menu.
int runPanel(int argc, char* argv[], Program program, std::unique_ptr<SerialDevice> device,
             PortLister list = serialPortsPresent);
// The same with the port's device made from the options, once they are read.
using DeviceMaker = std::function<std::unique_ptr<SerialDevice>(const StartOptions&)>;
int runPanel(int argc, char* argv[], Program program, const DeviceMaker& makeDevice,
             PortLister list = serialPortsPresent);

// The panel, created on `device` with COM1 opening `com1`, recording if the options ask for
// it, and shown in the state they ask for. `memory` is where the Port menu keeps its choice
// (none: no Port menu).
std::unique_ptr<Panel> showPanel(const StartOptions& options, std::unique_ptr<SerialDevice> device,
                                 const Com1Choice& com1, PortMemory* memory = nullptr,
                                 PortLister list = serialPortsPresent);
// The same, COM1 chosen from the options and the memory as the entry chooses it.
std::unique_ptr<Panel> showPanel(const StartOptions& options, std::unique_ptr<SerialDevice> device,
                                 PortMemory* memory = nullptr, PortLister list = serialPortsPresent);

}  // namespace korvane
