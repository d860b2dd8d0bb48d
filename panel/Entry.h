#pragma once
// The program's entry: its command line, the application, Form1 on the given port
// device, the message loop.

#include <memory>

#include "CommandLine.h"
#include "SerialDevice.h"

class TForm1;

namespace korvane {

int runPanel(int argc, char* argv[], Program program, std::unique_ptr<SerialDevice> device);

// The steps of runPanel after the command line, for tests to take one at a time.
void applyPortChoice(const StartOptions& options);  // before any port opens
// Form1, created on `device` and shown in the state the options ask for.
TForm1* showPanel(const StartOptions& options, std::unique_ptr<SerialDevice> device);

}  // namespace korvane
