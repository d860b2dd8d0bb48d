#pragma once
// The window's context menu: "Port" (the serial ports present by their names, another port
// by its name, the default COM1) and "Record to CSV..." / "Stop recording". A port chosen
// is opened at once, as Reset does, and remembered.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "Win32PortList.h"

class TForm1;

namespace korvane {

class PortMemory;

// What the menu asks of the recording; none given, the menu has no recording entries.
struct RecordingHooks {
    std::function<bool()> active;
    std::function<void(const std::string& path)> start;  // UTF-8 path
    std::function<void()> stop;
};

class PanelMenu {
public:
    // Without `memory` (the demo) there is no Port menu. `start` is what COM1 opens at start.
    PanelMenu(TForm1& form, PortMemory* memory, const Com1Choice& start, PortLister list, RecordingHooks recording);

    // Builds the menu as things stand and runs it at the screen point `at`.
    void open(POINT at);
    // What an entry chosen does; each sets what COM1 opens, remembers it and opens it now.
    void chooseListed(const SerialPortEntry& port) { choosePort(port.port); }
    void choosePort(const std::string& port);
    void chooseDefault();
    void askForOther();
    void askForRecording();

private:
    HMENU portMenu(std::vector<SerialPortEntry>& ports);
    void reopen(const std::string& port, Com1Source source);
    void saved(bool ok);

    TForm1& form_;
    PortMemory* memory_;
    Com1Source source_;
    PortLister list_;
    RecordingHooks recording_;
};

}  // namespace korvane
