/*
 * Gathers the serial devices Qt reports into plain entries, then turns such entries and a COM1
 * choice made elsewhere into text. The system queries sit in the gathering step, so the formatting
 * step works on the values it is handed and looks at the file system only for COM1's own path.
 */
#include "PortList.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>


namespace korvane {

namespace {

// Pads with zeros to four lower-case digits: 0x403 gives "0403".
QString hex4(unsigned value)
{
    return QString("%1").arg(value, 4, 16, QChar('0'));
}

}  // namespace

QString stableNameFor(const QString& path, const QString& byId)
{
    // udev's stable names are links to the device, most of them relative ("../../ttyUSB0").
    for (const QFileInfo& link : QDir(byId).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        // symLinkTarget() is absolute, so a link to "../../ttyUSB0" in /dev/serial/by-id compares
        // as "/dev/ttyUSB0". The first match wins.
        if (link.isSymLink() && link.symLinkTarget() == path)
            return link.filePath();
    }
    return {};
}

std::vector<SerialPortEntry> serialPortsPresent()
{
    std::vector<SerialPortEntry> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        SerialPortEntry entry;
        entry.path = info.systemLocation();
        entry.stableName = stableNameFor(entry.path);
        entry.description = info.description();
        entry.manufacturer = info.manufacturer();
        // An id the system does not report stays unset, which keeps it distinct from an id of
        // zero.
        if (info.hasVendorIdentifier())
            entry.vendorId = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            entry.productId = info.productIdentifier();
        entry.serialNumber = info.serialNumber();
        ports.push_back(entry);
    }
    return ports;
}

QString portListText(const std::vector<SerialPortEntry>& ports, const Com1Choice& choice)
{
    QString text;
    for (const SerialPortEntry& port : ports) {
        // Only the path is certain to be there; empty fields are skipped, so a field's position in
        // the line does not tell what it is.
        QStringList fields{port.path};
        if (!port.stableName.isEmpty())
            fields << port.stableName;
        if (!port.description.isEmpty())
            fields << port.description;
        if (!port.manufacturer.isEmpty())
            fields << port.manufacturer;
        // One known id is enough: vendor 0x403 without a product reads "usb 0403:?".
        if (port.vendorId || port.productId)
            fields << "usb " + (port.vendorId ? hex4(*port.vendorId) : "?") + ":" +
                          (port.productId ? hex4(*port.productId) : "?");
        if (!port.serialNumber.isEmpty())
            fields << "serial " + port.serialNumber;
        text += fields.join("  ") + "\n";
    }
    if (ports.empty())
        text += "No serial devices found.\n";
    const QString com1 = QString::fromStdString(choice.device);
    // The sentence is left open here; the existence check below ends it.
    text += choice.source == Com1Source::CommandLine ? QString("COM1 opens %1 (chosen by --port)").arg(com1)
                               : QString("COM1 opens %1 (the default; choose another with --port DEVICE)").arg(com1);
    // stat only: whether the path is there, never what is behind it
    text += QFileInfo::exists(com1) ? ".\n" : ", which does not exist.\n";
    return text;
}

}  // namespace korvane
