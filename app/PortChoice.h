#pragma once
// Which device COM1 opens in this run, and why: decided once, at start, and handed to the
// window's port as a value.

#include <string>

#include "CommandLine.h"

namespace korvane {

class PortMemory;

enum class Com1Source { Default, CommandLine, Remembered };

struct Com1Choice {
    std::string device;  // the path's bytes, as open() takes them
    Com1Source source = Com1Source::Default;
};

// --port for this run, else the choice `memory` keeps (none for the demo), else the build's default.
Com1Choice chooseCom1(const StartOptions& options, const PortMemory* memory);

}  // namespace korvane
