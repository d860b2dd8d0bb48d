#pragma once
// The system's own device for a port name: "/..." is a path as it stands, "COMn" is
// /dev/ttyS<n-1>. Which device COM1 opens in this program is decided by its entry.

#include <string>

namespace korvane {

std::string devicePathForPort(const std::string& port);

}  // namespace korvane
