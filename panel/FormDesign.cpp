#include "FormDesign.h"

#include <cstring>
#include <stdexcept>
#include <string_view>

namespace korvane {

const ControlDesign& controlDesign(const char* name)
{
    for (const ControlDesign& control : controlDesigns)
        if (std::strcmp(control.name, name) == 0)
            return control;
    throw std::out_of_range(std::string("no control named ") + name);
}

std::string errorBoxText(const std::string& message)
{
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + '.';
    return message;
}

std::string speedAccessibleName(const std::string& speed)
{
    // Put together rather than replaced in place: MinGW's g++ 12 sees an overlapping copy
    // in the inlined replace (-Wrestrict) that is not there.
    const std::string_view format = speedAccessibleNameFormat;
    const auto at = format.find("%1");
    if (at == std::string_view::npos)
        return std::string(format);
    std::string name(format.substr(0, at));
    name += speed;
    name += format.substr(at + 2);
    return name;
}

}  // namespace korvane
