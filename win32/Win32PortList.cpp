/*
 * Finds the serial ports of the machine and settles which of them COM1 stands for, with the words
 * that explain the choice. The list merges two sources: devices that expose the serial port
 * interface, which can bring a friendly name and the USB flag, then names from the registry's map
 * that the first pass did not yield. chooseCom1 tries its sources in a fixed order and stops at
 * the first that answers, so the ports are listed only when no port was named or remembered. Its
 * result feeds com1Reason and portListText, which only format text. No state is kept between
 * calls.
 */
#include "Win32PortList.h"

#include <windows.h>
#include <initguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cstring>

#include "Win32Form1.h"  // wideText, utf8Text
#include "Win32PortMemory.h"

namespace korvane {

namespace {

// The device interface class of serial ports.
DEFINE_GUID(serialPortInterface, 0x86e0d1e0, 0x8089, 0x11d0, 0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73);

// Returns an empty string when the property is missing, is not REG_SZ or does not fit the buffer.
// The size passed leaves out the last wchar_t of the zeroed array, so the text ends in a zero even
// if the stored one does not.
std::wstring deviceProperty(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property)
{
    wchar_t value[512] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(devices, &device, property, &type, reinterpret_cast<BYTE*>(value),
                                           sizeof value - sizeof(wchar_t), nullptr) ||
        type != REG_SZ)
        return {};
    return value;
}

// The name is read from PortName in the device's hardware key. An empty result makes
// serialPortsPresent skip the device.
std::wstring portNameOf(HDEVINFO devices, SP_DEVINFO_DATA& device)
{
    HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    // SetupAPI reports failure here with INVALID_HANDLE_VALUE, not with null.
    if (key == INVALID_HANDLE_VALUE)
        return {};
    wchar_t name[64] = {};
    DWORD size = sizeof name - sizeof(wchar_t);
    DWORD type = 0;
    const bool got = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) ==
                         ERROR_SUCCESS &&
                     type == REG_SZ;
    RegCloseKey(key);
    return got ? name : std::wstring();
}

// The system's own map, HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: every port, without names.
std::vector<std::string> mappedPorts()
{
    std::vector<std::string> ports;
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ports;
    for (DWORD i = 0;; ++i) {
        wchar_t valueName[256];
        // Both sizes are in-out: RegEnumValueW overwrites them with the lengths it found, so they
        // are set afresh each round. This one counts characters, dataSize counts bytes.
        DWORD nameSize = 256;
        wchar_t data[64] = {};
        DWORD dataSize = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LONG got = RegEnumValueW(key, i, valueName, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data),
                                       &dataSize);
        if (got == ERROR_NO_MORE_ITEMS)
            break;
        if (got == ERROR_SUCCESS && type == REG_SZ && data[0])
            ports.push_back(utf8Text(data));
    }
    RegCloseKey(key);
    return ports;
}

// The sort key: the first run of digits, so COM10 gives 10. A name without digits gives 0 and
// sorts ahead of the numbered ones.
int portNumber(const std::string& port)
{
    std::size_t digits = port.find_first_of("0123456789");
    return digits == std::string::npos ? 0 : std::atoi(port.c_str() + digits);
}

bool samePort(const std::string& a, const std::string& b)
{
    return _stricmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

std::vector<SerialPortEntry> serialPortsPresent()
{
    std::vector<SerialPortEntry> ports;
    HDEVINFO devices = SetupDiGetClassDevsW(&serialPortInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (devices != INVALID_HANDLE_VALUE) {
        SP_DEVINFO_DATA device{};
        // SetupDiEnumDeviceInfo fails unless cbSize is filled in beforehand.
        device.cbSize = sizeof device;
        for (DWORD i = 0; SetupDiEnumDeviceInfo(devices, i, &device); ++i) {
            const std::wstring port = portNameOf(devices, device);
            if (port.empty())
                continue;
            SerialPortEntry entry;
            entry.port = utf8Text(port);
            entry.friendlyName = utf8Text(deviceProperty(devices, device, SPDRP_FRIENDLYNAME));
            if (entry.friendlyName.empty())
                entry.friendlyName = entry.port;
            const std::wstring enumerator = deviceProperty(devices, device, SPDRP_ENUMERATOR_NAME);
            entry.usb = _wcsicmp(enumerator.c_str(), L"USB") == 0 || _wcsicmp(enumerator.c_str(), L"FTDIBUS") == 0;
            ports.push_back(std::move(entry));
        }
        SetupDiDestroyDeviceInfoList(devices);
    }
    // Runs second so that a port known to both sources keeps the entry with the friendly name and
    // the USB flag.
    for (const std::string& port : mappedPorts()) {
        const bool listed = std::any_of(ports.begin(), ports.end(),
                                        [&](const SerialPortEntry& entry) { return samePort(entry.port, port); });
        // The port name doubles as the friendly name, which portListText then does not print
        // twice. With usb false, chooseCom1 does not count this port as an adapter.
        if (!listed)
            ports.push_back({port, port, false});
    }
    std::sort(ports.begin(), ports.end(), [](const SerialPortEntry& a, const SerialPortEntry& b) {
        return portNumber(a.port) != portNumber(b.port) ? portNumber(a.port) < portNumber(b.port) : a.port < b.port;
    });
    return ports;
}

Com1Choice chooseCom1(const std::string* commandLinePort, const PortMemory* memory, const PortLister& list)
{
    // Taken as given, with no look at the ports present; portListText is where an absent one
    // shows.
    if (commandLinePort)
        return {*commandLinePort, Com1Source::CommandLine, {}};
    if (!memory)
        return {defaultPort, Com1Source::Default, {}};
    const PortMemory::Remembered kept = memory->remembered();
    if (kept.port)
        return {*kept.port, Com1Source::Remembered, {}};
    Com1Choice choice{defaultPort, Com1Source::Default, {}};
    // The kit's usual one adapter, where there is exactly one.
    const std::vector<SerialPortEntry> ports = list();
    const auto usb = std::count_if(ports.begin(), ports.end(), [](const SerialPortEntry& port) { return port.usb; });
    // With no adapter or several, the default stands. The count of one also guarantees that
    // find_if lands on an entry.
    if (usb == 1)
        choice = {std::find_if(ports.begin(), ports.end(), [](const SerialPortEntry& port) { return port.usb; })->port,
                  Com1Source::OnlyAdapter, {}};
    // Built once the choice is final, because the text names it: with one adapter on COM5 it ends
    // in "; COM1 opens COM5 (the only USB serial adapter) instead."
    if (!kept.problem.empty())
        choice.warning = kept.problem + "; COM1 opens " + com1Reason(choice) + " instead.";
    return choice;
}

std::string com1Reason(const Com1Choice& choice)
{
    switch (choice.source) {
    case Com1Source::CommandLine: return choice.port + " (chosen by --port)";
    case Com1Source::Remembered: return choice.port + " (remembered from the Port menu)";
    case Com1Source::OnlyAdapter: return choice.port + " (the only USB serial adapter)";
    case Com1Source::Default: break;
    }
    return choice.port + " (the default)";
}

std::string portListText(const std::vector<SerialPortEntry>& ports, const Com1Choice& com1)
{
    std::string text;
    bool marked = false;
    for (const SerialPortEntry& port : ports) {
        // Only the first match gets the star; marked also picks the ending of the last line.
        const bool isCom1 = !marked && samePort(port.port, com1.port);
        marked = marked || isCom1;
        text += (isCom1 ? "* " : "  ") + port.port;
        if (port.friendlyName != port.port)
            text += "  " + port.friendlyName;
        text += "\n";
    }
    if (ports.empty())
        text += "  No serial ports found.\n";
    if (com1.source == Com1Source::Default)
        text += "COM1 opens " + com1.port + " (the default; choose another in the Port menu or with --port COMn)";
    else
        text += "COM1 opens " + com1Reason(com1);
    // Ends the sentence begun in either branch above, which is why neither has a full stop. An
    // empty list leaves marked false.
    text += marked ? ".\n" : ", which is not among the ports present.\n";
    return text;
}

}  // namespace korvane
