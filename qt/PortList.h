#pragma once
// The serial devices present, found through udev without opening any of them, and what
// --list-ports prints about them and about the device that COM1 opens.

#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace korvane {

struct Com1Choice;

struct SerialPortEntry {
    QString path;        // /dev/ttyUSB0
    QString stableName;  // /dev/serial/by-id/..., where udev made one
    QString description;
    QString manufacturer;
    std::optional<unsigned> vendorId, productId;
    QString serialNumber;

    // The by-id name where there is one, else the path: what stays the same across a re-plug.
    QString lastingName() const { return stableName.isEmpty() ? path : stableName; }
};

// Thrown when udev cannot be asked at all (no /sys); its text says so.
class PortListError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Every tty with a parent device (which leaves out consoles and pseudo-terminals), less
// the serial sockets that have no UART behind them; sorted by path, ttyS2 before ttyS10.
std::vector<SerialPortEntry> serialPortsPresent();
// What the Port menu asks each time it opens: serialPortsPresent, or a test's own list.
using PortLister = std::function<std::vector<SerialPortEntry>()>;

// The link in `byId` that leads to `path`, or nothing; reading links opens no device.
QString stableNameFor(const QString& path, const QString& byId = "/dev/serial/by-id");

// Whether `device` (a path's bytes) names `port`: its path, its by-id name, or a link of
// the user's own that leads to it. Looks at names and links only.
bool namesPort(const std::string& device, const SerialPortEntry& port);

// One line per device, the one COM1 opens marked "*", then the line that says what COM1
// opens and why.
QString portListText(const std::vector<SerialPortEntry>& ports, const Com1Choice& com1);

}  // namespace korvane
