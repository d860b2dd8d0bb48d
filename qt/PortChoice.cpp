#include "PortChoice.h"

#include "BuildConfig.h"
#include "PathBytes.h"
#include "PortMemory.h"

namespace korvane {

std::optional<SerialPortEntry> onlyUsbAdapter(const std::vector<SerialPortEntry>& ports)
{
    std::optional<SerialPortEntry> found;
    for (const SerialPortEntry& port : ports) {
        if (!port.vendorId)
            continue;
        if (found)
            return std::nullopt;  // two: which one is the board's is the user's to say
        found = port;
    }
    return found;
}

namespace {

// What COM1 opens when nothing is remembered: the kit's usual one adapter, else the build's default.
Com1Choice withoutMemory(const PortLister& list)
{
    std::vector<SerialPortEntry> ports;
    try {
        ports = list();
    } catch (const PortListError&) {
        // No udev to ask: the default, and --list-ports says why.
    }
    if (std::optional<SerialPortEntry> adapter = onlyUsbAdapter(ports))
        return {pathBytes(adapter->lastingName()), Com1Source::OnlyAdapter, {}};
    return {KORVANE_COM1_DEVICE, Com1Source::Default, {}};
}

}  // namespace

Com1Choice chooseCom1(const StartOptions& options, const PortMemory* memory, const PortLister& list)
{
    if (options.port)
        return {*options.port, Com1Source::CommandLine, {}};
    if (!memory)
        return {KORVANE_COM1_DEVICE, Com1Source::Default, {}};
    const PortMemory::Remembered kept = memory->remembered();
    if (kept.device)
        return {*kept.device, Com1Source::Remembered, {}};
    Com1Choice choice = withoutMemory(list);
    if (!kept.problem.isEmpty())
        choice.warning = kept.problem + "; COM1 opens " + com1Reason(choice) + " instead.";
    return choice;
}

QString com1Reason(const Com1Choice& choice)
{
    const QString device = pathText(choice.device);
    switch (choice.source) {
    case Com1Source::CommandLine: return device + " (chosen by --port)";
    case Com1Source::Remembered: return device + " (remembered from the Port menu)";
    case Com1Source::OnlyAdapter: return device + " (the only USB serial adapter)";
    case Com1Source::Default: break;
    }
    return device + " (the default)";
}

}  // namespace korvane
