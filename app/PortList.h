#pragma once
// What --list-ports prints: the serial devices present, found without opening any of them,
// and the device that COM1 opens.

#include <QString>

#include <optional>
#include <vector>

#include "PortChoice.h"

namespace korvane {

struct SerialPortEntry {
    QString path;        // /dev/ttyUSB0
    QString stableName;  // /dev/serial/by-id/..., where udev made one
    QString description;
    QString manufacturer;
    std::optional<unsigned> vendorId, productId;
    QString serialNumber;
};

std::vector<SerialPortEntry> serialPortsPresent();

// The link in `byId` that leads to `path`, or nothing; reading links opens no device.
QString stableNameFor(const QString& path, const QString& byId = "/dev/serial/by-id");

// One line per device, then the line that says what COM1 opens.
QString portListText(const std::vector<SerialPortEntry>& ports, const Com1Choice& com1);

}  // namespace korvane
