// What a terminal line can be set to, without the terminal's headers: the POSIX device
// refuses the rest, and so does the virtual board on either system, so that the demo and
// its tests take what the panel on a Linux terminal takes.

#include <algorithm>
#include <array>

#include "SerialDevice.h"

namespace korvane {

namespace {

// The rates that the POSIX device's speed table maps (PosixDevice.cpp, speedFor).
constexpr std::array<int, 11> terminalBauds = {110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

}  // namespace

bool terminalCanCarry(const LineSettings& line)
{
    // Linux's CRTSCTS holds output on CTS and drives RTS from the input queue together;
    // it has no DSR or DTR handshake, no DSR gate on input, no replacement byte for
    // parity errors, no mark or space parity we trust, and it keeps sending after it
    // has sent XOFF.
    return std::find(terminalBauds.begin(), terminalBauds.end(), line.baud) != terminalBauds.end() &&
           line.dataBits >= 5 && line.dataBits <= 8 &&
           (line.parity == 'N' || line.parity == 'O' || line.parity == 'E') && !line.parityReplace &&
           (line.stopBits == 10 || line.stopBits == 20) && line.ctsFlow == line.rtsHandshake && !line.dsrFlow &&
           !line.dtrHandshake && !line.dsrSensitivity && !(line.xonXoffIn && !line.txContinueOnXoff);
}

bool terminalCanKeep(const TComTimeouts& timeouts)
{
    return timeouts.ReadInterval == -1 && timeouts.ReadTotalMultiplier == 0 && timeouts.ReadTotalConstant == 0 &&
           timeouts.WriteTotalMultiplier >= 0 && timeouts.WriteTotalConstant >= 0;
}

}  // namespace korvane
