#include "FormDesign.h"

#include <cstring>
#include <stdexcept>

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
    std::string name = speedAccessibleNameFormat;
    return name.replace(name.find("%1"), 2, speed);
}

}  // namespace korvane
