#pragma once
// Which device COM1 opens in this run, and why: decided once, at start, and handed to the
// window's port as a value.

#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "PortList.h"

namespace korvane {

class PortMemory;

enum class Com1Source { Default, CommandLine, Remembered, OnlyAdapter };

struct Com1Choice {
    std::string device;  // the path's bytes, as open() takes them
    Com1Source source = Com1Source::Default;
    // What stderr is told once at start: why the remembered value was passed over, and
    // what COM1 opens instead. Empty when nothing was.
    QString warning = {};
};

// The one USB serial adapter among `ports` (one with a USB vendor id), if there is exactly one.
std::optional<SerialPortEntry> onlyUsbAdapter(const std::vector<SerialPortEntry>& ports);

// --port for this run, else the choice `memory` keeps, else the only USB serial adapter that
// `list` finds, else the build's default. The demo (no memory) takes the default.
Com1Choice chooseCom1(const StartOptions& options, const PortMemory* memory,
                      const PortLister& list = serialPortsPresent);

// "/dev/ttyS0 (the default)": the device and why, as the lines about COM1 say it.
QString com1Reason(const Com1Choice& choice);

}  // namespace korvane
