#pragma once
// Port names to device paths: "/..." is a path as it stands, "COM1" the device chosen for
// COM1 (the build's, unless this run chose another), "COMn" /dev/ttyS<n-1>.

#include <string>

namespace korvane {

std::string devicePathForPort(const std::string& port);

// What COM1 opens now.
std::string com1Device();
// Points COM1 at `path` for the rest of this run; call it before any port opens.
void setCom1Device(const std::string& path);
// True when setCom1Device chose the device, false when it is the build's.
bool com1DeviceChosen();

}  // namespace korvane
