#pragma once
// The program's entry: the application, Form1 on the given port device, the message loop.

#include <memory>

#include "SerialDevice.h"

namespace korvane {
int runPanel(int argc, char* argv[], std::unique_ptr<SerialDevice> device);
}
