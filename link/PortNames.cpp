#include "PortNames.h"

#include <charconv>

namespace korvane {

std::string devicePathForPort(const std::string& port)
{
    if (!port.empty() && port.front() == '/')
        return port;
    if (port.size() > 3 && port.compare(0, 3, "COM") == 0 &&
        port.find_first_not_of("0123456789", 3) == std::string::npos) {
        int number = 0;
        auto [end, ec] = std::from_chars(port.data() + 3, port.data() + port.size(), number);
        if (ec == std::errc() && end == port.data() + port.size() && number > 0)
            return "/dev/ttyS" + std::to_string(number - 1);
    }
    return port;  // not a name we map; opening it fails with the OS's own reason
}

}  // namespace korvane
