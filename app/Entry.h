#pragma once
// The program's entry: its command line, the application, the panel on the given port
// device, the message loop.

#include <memory>

#include "CommandLine.h"
#include "PortChoice.h"
#include "SerialDevice.h"

class TForm1;

namespace korvane {

class SpeedTrace;
class SpeedWatch;

// The window and, beside it, the watch that keeps what the link carries: the trace is
// made first and goes last, so that the port feeding it has stopped before it goes.
class Panel {
public:
    Panel(std::unique_ptr<SerialDevice> device, const Com1Choice& com1);
    ~Panel();
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    TForm1& form() const { return *form_; }
    SpeedWatch& watch() const { return *watch_; }
    SpeedTrace& trace() const { return *trace_; }

private:
    std::unique_ptr<SpeedTrace> trace_;
    std::unique_ptr<TForm1> form_;
    std::unique_ptr<SpeedWatch> watch_;
};

int runPanel(int argc, char* argv[], Program program, std::unique_ptr<SerialDevice> device);

// The panel, created on `device` and shown in the state the options ask for; it becomes
// Form1 until it goes.
std::unique_ptr<Panel> showPanel(const StartOptions& options, std::unique_ptr<SerialDevice> device);

}  // namespace korvane
