#pragma once
// The serial ports present, found through SetupAPI (and the system's map of serial ports
// for those it does not list) without opening any of them, and what --list-ports prints.

#include <functional>
#include <string>
#include <vector>

#include "BuildConfig.h"

namespace korvane {

struct SerialPortEntry {
    std::string port;          // COM5
    std::string friendlyName;  // "USB Serial Port (COM5)"; the port name where there is none
    bool usb = false;          // behind a USB adapter (its enumerator is USB's or the adapter's own)
};

// Sorted by number, COM2 before COM10.
std::vector<SerialPortEntry> serialPortsPresent();
// What the Port menu asks each time it opens: serialPortsPresent, or a test's own list.
using PortLister = std::function<std::vector<SerialPortEntry>()>;

// Where the design's COM1 goes in this run, and why.
enum class Com1Source { Default, CommandLine, Remembered, OnlyAdapter };
struct Com1Choice {
    std::string port;
    Com1Source source = Com1Source::Default;
    // What stderr is told once at start: why the remembered value was passed over. Empty when nothing was.
    std::string warning = {};
};
// The build's default for what COM1 opens (KORVANE_COM1_DEVICE, COM1 in a Windows build).
inline constexpr const char* defaultPort = KORVANE_COM1_DEVICE;

class PortMemory;
// --port for this run, else what `memory` keeps, else the only USB serial adapter, else COM1.
// The demo (no memory) takes COM1, which its board answers whatever the name.
Com1Choice chooseCom1(const std::string* commandLinePort, const PortMemory* memory, const PortLister& list);
// "COM5 (remembered from the Port menu)": the port and why.
std::string com1Reason(const Com1Choice& choice);
// One line per port, the one COM1 opens marked "*", then the line that says what COM1 opens and why.
std::string portListText(const std::vector<SerialPortEntry>& ports, const Com1Choice& com1);

}  // namespace korvane
