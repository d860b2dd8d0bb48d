#pragma once
// The seam between the port component and whatever carries the bytes: the POSIX
// device, the scripted fake of the tests, or the virtual board.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

// The port's timeouts, in milliseconds, as the component has them and the devices take
// them. Reads: interval -1 with zero totals means "return at once". Writes: a byte waits
// at most WriteTotalMultiplier + WriteTotalConstant for room; both 0 means no limit.
struct TComTimeouts {
    int ReadInterval = -1;
    int ReadTotalMultiplier = 0;
    int ReadTotalConstant = 0;
    int WriteTotalMultiplier = 100;
    int WriteTotalConstant = 1000;
};

namespace korvane {

// Line settings as the device needs them, already translated from the component's fields.
struct LineSettings {
    int baud = 9600;
    int dataBits = 8;
    char parity = 'N';       // 'N', 'O', 'E', 'M' or 'S'
    bool parityCheck = false;
    bool parityReplace = false;  // bytes with a parity error replaced by a chosen one
    int stopBits = 10;       // tenths of a bit: 10, 15 or 20
    bool ctsFlow = false;    // output held back by CTS
    bool dsrFlow = false;    // output held back by DSR
    bool rtsHandshake = false;   // RTS follows the room in the input queue
    bool dtrHandshake = false;   // DTR follows the room in the input queue
    bool dsrSensitivity = false; // input ignored while DSR is off
    bool xonXoffOut = false;
    bool xonXoffIn = false;
    bool txContinueOnXoff = false;  // output goes on after we have sent XOFF
    bool dtrOn = false;      // DTR state right after configuring
    bool rtsOn = false;      // RTS state right after configuring
};


// What a terminal line can be set to; the devices refuse anything else with EINVAL.
bool terminalCanCarry(const LineSettings& line);
bool terminalCanKeep(const TComTimeouts& timeouts);

enum class WaitResult {
    Readable,  // bytes may be waiting
    Woken,     // wake() was called
    Hangup,    // the device is gone; err carries the reason
};

// Every operation returns 0 on success or the OS error number of the failing call.
class SerialDevice {
public:
    virtual ~SerialDevice() = default;

    virtual int open(const std::string& path) = 0;
    virtual int setQueueSizes(std::size_t input, std::size_t output) = 0;
    virtual int configureLine(const LineSettings& line) = 0;
    virtual int setTimeouts(const TComTimeouts& timeouts) = 0;
    virtual int purge() = 0;  // abort pending transfers, discard both queues
    virtual int setDtr(bool on) = 0;
    virtual int setRts(bool on) = 0;
    virtual int modemLines(unsigned& lines) = 0;  // bits of ModemLine
    virtual int bytesWaiting(std::size_t& count) = 0;
    // Never blocks: copies at most `size` waiting bytes, `got` may be 0.
    virtual int read(unsigned char* buffer, std::size_t size, std::size_t& got) = 0;
    // Waits for room no longer than the write timeouts allow.
    virtual int transmitByte(unsigned char byte) = 0;
    // Blocks until input may be waiting, wake() is called or the device hangs up.
    virtual WaitResult wait(int& err) = 0;
    virtual void wake() = 0;  // callable from any thread
    // Gives the device back, exclusive hold included; safe to call when already closed.
    virtual void close() = 0;
};

enum ModemLine : unsigned {
    modemCts = 1u << 0,
    modemDsr = 1u << 1,
    modemRing = 1u << 2,
    modemRlsd = 1u << 3,
};

// How the POSIX device waits for room to send a byte on descriptor `fd`: at most
// `timeoutMs` (-1: no limit). Tests hand in their own to see the waits asked for.
enum class RoomWait {
    Room,      // the line may take the byte now
    TimedOut,  // no room within the time
    LineGone,  // the line hung up or failed
    Failed,    // the wait itself failed; errno says why
};
using WriteWait = std::function<RoomWait(int fd, int timeoutMs)>;
RoomWait pollForRoom(int fd, int timeoutMs);

// How the POSIX device reaches the modem lines of descriptor `fd`: `request` is the
// terminal's own (raise the lines in `bits`, lower them, or read them all into `bits`).
// Returns 0 or the OS error. Tests hand in their own to see which request goes out.
using ModemControl = std::function<int(int fd, unsigned long request, int& bits)>;
int ioctlModemControl(int fd, unsigned long request, int& bits);

std::unique_ptr<SerialDevice> makePosixDevice(WriteWait waitForRoom = pollForRoom,
                                              ModemControl modemControl = ioctlModemControl);

#ifdef _WIN32
// The port on the Win32 serial API: `open` takes a port name ("COM1", "COM12") or a
// path already in the device namespace ("\\.\COM12"); errors are GetLastError's.
std::unique_ptr<SerialDevice> makeWin32Device();
// The name CreateFileW opens for `port`: "COM12" -> "\\.\COM12".
std::wstring win32PortPath(const std::string& port);
#endif

}  // namespace korvane
