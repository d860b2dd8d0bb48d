/*
 * Maps port names to device paths. COM1 goes through one process-wide choice, read and written
 * under its mutex, while the other names are worked out from their text alone.
 */
#include "PortNames.h"

#include <charconv>
#include <mutex>

namespace korvane {

namespace {

struct Com1Choice {
    std::mutex lock;
    std::string path = KORVANE_COM1_DEVICE;
    bool chosen = false;
};

Com1Choice& com1Choice()
{
    static Com1Choice choice;
    return choice;
}

}  // namespace

std::string com1Device()
{
    Com1Choice& choice = com1Choice();
    std::lock_guard guard(choice.lock);
    // The copy is made before the guard unlocks, so a later setCom1Device cannot change it.
    return choice.path;
}

void setCom1Device(const std::string& path)
{
    Com1Choice& choice = com1Choice();
    std::lock_guard guard(choice.lock);
    choice.path = path;
    choice.chosen = true;
}

bool com1DeviceChosen()
{
    Com1Choice& choice = com1Choice();
    std::lock_guard guard(choice.lock);
    return choice.chosen;
}

std::string devicePathForPort(const std::string& port)
{
    if (!port.empty() && port.front() == '/')
        return port;
    if (port.size() > 3 && port.compare(0, 3, "COM") == 0 &&
        port.find_first_not_of("0123456789", 3) == std::string::npos) {
        int number = 0;
        auto [end, ec] = std::from_chars(port.data() + 3, port.data() + port.size(), number);
        // A number too large for int ends here, and the name goes back unchanged.
        if (ec != std::errc() || end != port.data() + port.size())
            return port;
        // Compared as a number, so COM01 also means COM1. COM3 becomes /dev/ttyS2, and COM0 falls
        // through unchanged.
        if (number == 1)
            return com1Device();
        if (number > 1)
            return "/dev/ttyS" + std::to_string(number - 1);
    }
    return port;  // not a name we map; opening it fails with the OS's own reason
}

}  // namespace korvane
