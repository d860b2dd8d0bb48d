/*
 * Walks udev's "tty" subsystem, turns each device that passes the filters in entryFor into a
 * SerialPortEntry, and sorts the result by path. The helpers above serialPortsPresent read udev
 * properties into text or numbers, with an empty string or nullopt standing for a property that is
 * absent. chooseCom1 takes the list by default to look for a lone USB adapter, and portListText
 * prints one with the COM1 choice marked in it. No state is kept between calls, so each listing is
 * a fresh scan.
 */
#include "PortList.h"

#include <QDir>
#include <QFileInfo>

#include <libudev.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "OsError.h"
#include "PathBytes.h"
#include "PortChoice.h"

namespace korvane {

namespace {

QString hex4(unsigned value)
{
    // Padded with zeros to four digits: 0x403 gives "0403".
    return QString("%1").arg(value, 4, 16, QChar('0'));
}

// One deleter for the three udev types, chosen by overload. unique_ptr does not call it on null,
// so a failed udev_*_new needs no special case.
struct UdevFree {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevFree>;

QString property(udev_device* device, const char* name)
{
    const char* value = udev_device_get_property_value(device, name);
    return value ? QString::fromUtf8(value) : QString();
}

// udev's _ENC values write every byte that is not plain as \xNN.
QString decodeEscapes(const QString& encoded)
{
    QByteArray bytes = encoded.toUtf8();
    QByteArray out;
    // Works on bytes and decodes UTF-8 only at the end, because a character may be spread over
    // several escapes: \xc3\xa9 is one letter. An escape takes four bytes, three skipped here and
    // one by the loop, so "USB\x20Serial" gives "USB Serial". A backslash without two valid hex
    // digits after its x is copied as it stands.
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        bool ok = false;
        if (bytes[i] == '\\' && i + 3 < bytes.size() && bytes[i + 1] == 'x') {
            const char byte = static_cast<char>(bytes.mid(i + 2, 2).toUInt(&ok, 16));
            if (ok) {
                out += byte;
                i += 3;
                continue;
            }
        }
        out += bytes[i];
    }
    // Trimming makes a name of nothing but blanks empty, which sends nameOf on to its next source.
    return QString::fromUtf8(out).trimmed();
}

// The name from the hardware database, else the device's own, as it spells it.
QString nameOf(udev_device* device, const char* database, const char* encoded, const char* plain)
{
    if (QString name = property(device, database); !name.isEmpty())
        return name;
    if (QString name = decodeEscapes(property(device, encoded)); !name.isEmpty())
        return name;
    return property(device, plain).replace('_', ' ');
}

// An absent or unreadable property gives nullopt, not 0. onlyUsbAdapter relies on this: it takes
// any port with a vendorId for a USB adapter.
std::optional<unsigned> hexProperty(udev_device* device, const char* name)
{
    bool ok = false;
    unsigned value = property(device, name).toUInt(&ok, 16);
    return ok ? std::optional<unsigned>(value) : std::nullopt;
}

QString byIdLink(udev_device* device, const QString& path)
{
    // DEVLINKS holds all the device's links separated by spaces; the first one under by-id wins.
    for (const QString& link : property(device, "DEVLINKS").split(' ', Qt::SkipEmptyParts)) {
        if (link.startsWith("/dev/serial/by-id/"))
            return link;
    }
    return stableNameFor(path);  // a system without udev's database
}

// A serial socket that the driver registers whether or not a UART answers: its type is
// "0" (PORT_UNKNOWN). Read from sysfs; opening it would raise DTR on whatever is there.
bool isPlaceholder(udev_device* device)
{
    const char* type = udev_device_get_sysattr_value(device, "type");
    return type && std::strcmp(type, "0") == 0;
}

std::optional<SerialPortEntry> entryFor(udev_device* device)
{
    const char* node = udev_device_get_devnode(device);
    // The parent is borrowed from the device and must not be unreferenced. A driver without a
    // "type" attribute is not a placeholder, so its device stays in the list.
    if (!node || !udev_device_get_parent(device) || isPlaceholder(device))
        return std::nullopt;
    SerialPortEntry entry;
    entry.path = pathText(node);
    entry.stableName = byIdLink(device, entry.path);
    entry.description = nameOf(device, "ID_MODEL_FROM_DATABASE", "ID_MODEL_ENC", "ID_MODEL");
    entry.manufacturer = nameOf(device, "ID_VENDOR_FROM_DATABASE", "ID_VENDOR_ENC", "ID_VENDOR");
    entry.vendorId = hexProperty(device, "ID_VENDOR_ID");
    entry.productId = hexProperty(device, "ID_MODEL_ID");
    entry.serialNumber = property(device, "ID_SERIAL_SHORT");
    return entry;
}

// Text first, then the number at the end as a number: ttyS2 before ttyS10.
bool comesBefore(const QString& a, const QString& b)
{
    const auto split = [](const QString& s) {
        qsizetype digits = s.size();
        while (digits > 0 && s[digits - 1].isDigit())
            --digits;
        return std::pair{s.left(digits), s.mid(digits)};
    };
    const auto [aText, aNumber] = split(a);
    const auto [bText, bNumber] = split(b);
    if (aText != bText)
        return aText < bText;
    // The digits are never converted, so a long number cannot overflow: fewer digits sort first,
    // "2" before "10", and at equal length text order is number order.
    if (aNumber.size() != bNumber.size())
        return aNumber.size() < bNumber.size();
    return aNumber < bNumber;
}

}  // namespace

QString stableNameFor(const QString& path, const QString& byId)
{
    // udev's stable names are links to the device, most of them relative ("../../ttyUSB0").
    for (const QFileInfo& link : QDir(byId).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        // symLinkTarget gives an absolute path, so a relative link compares equal to
        // "/dev/ttyUSB0". A missing folder lists nothing and ends in the empty result.
        if (link.isSymLink() && link.symLinkTarget() == path)
            return link.filePath();
    }
    return {};
}

std::vector<SerialPortEntry> serialPortsPresent()
{
    UdevPtr<udev> context(udev_new());
    UdevPtr<udev_enumerate> scan(context ? udev_enumerate_new(context.get()) : nullptr);
    // Covers a failure of either call, since scan stays null without a context. ENOMEM stands in
    // when errno was left at 0, so the message still has a reason.
    if (!scan)
        throw PortListError("Cannot list the serial devices: " + osErrorText(errno ? errno : ENOMEM));
    udev_enumerate_add_match_subsystem(scan.get(), "tty");
    if (int err = udev_enumerate_scan_devices(scan.get()); err < 0)
        throw PortListError("Cannot list the serial devices: udev found no device tree: " + osErrorText(-err));

    std::vector<SerialPortEntry> ports;
    udev_list_entry* item;
    udev_list_entry_foreach(item, udev_enumerate_get_list_entry(scan.get()))
    {
        // The item's name belongs to scan, which must outlive the loop; the device is a new
        // reference, released at the end of each pass.
        UdevPtr<udev_device> device(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(item)));
        if (!device)
            continue;  // gone since the scan
        if (std::optional<SerialPortEntry> entry = entryFor(device.get()))
            ports.push_back(std::move(*entry));
    }
    std::sort(ports.begin(), ports.end(),
              [](const SerialPortEntry& a, const SerialPortEntry& b) { return comesBefore(a.path, b.path); });
    return ports;
}

bool namesPort(const std::string& device, const SerialPortEntry& port)
{
    // Compared as bytes, since a path that is not UTF-8 carries escapes in its QString form.
    const std::string path = pathBytes(port.path);
    if (device == path || device == pathBytes(port.lastingName()))
        return true;
    // The same file at the end of any links: stat follows them and opens nothing.
    struct stat a, b;
    // An inode number is unique only within one file system, so both fields must match. If either
    // stat fails the answer is no, and the unfilled struct is not read.
    return ::stat(device.c_str(), &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

QString portListText(const std::vector<SerialPortEntry>& ports, const Com1Choice& choice)
{
    QString text;
    bool marked = false;
    for (const SerialPortEntry& port : ports) {
        // At most one line gets the star, the first match in list order, even if a second entry
        // would match too.
        const bool com1 = !marked && namesPort(choice.device, port);
        marked = marked || com1;
        QStringList fields{QString(com1 ? "* " : "  ") + port.path};
        if (!port.stableName.isEmpty())
            fields << port.stableName;
        if (!port.description.isEmpty())
            fields << port.description;
        if (!port.manufacturer.isEmpty())
            fields << port.manufacturer;
        // A missing half shows as "?", as in "usb 0403:?"; with neither id the field is left out.
        if (port.vendorId || port.productId)
            fields << "usb " + (port.vendorId ? hex4(*port.vendorId) : "?") + ":" +
                          (port.productId ? hex4(*port.productId) : "?");
        if (!port.serialNumber.isEmpty())
            fields << "serial " + port.serialNumber;
        text += fields.join("  ") + "\n";
    }
    if (ports.empty())
        text += "  No serial devices found.\n";
    if (choice.source == Com1Source::Default)
        text += "COM1 opens " + pathText(choice.device) +
                " (the default; choose another in the Port menu or with --port DEVICE)";
    else
        text += "COM1 opens " + com1Reason(choice);
    // stat only, and on the path's own bytes: whether it is there, never what is behind it
    struct stat info;
    // Ends the sentence begun above, so neither branch before it may add its own full stop or
    // newline.
    text += ::stat(choice.device.c_str(), &info) == 0 ? ".\n" : ", which does not exist.\n";
    return text;
}

}  // namespace korvane
