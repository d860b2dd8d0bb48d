// The port on the Win32 serial API: a COM handle opened overlapped and exclusive, the
// monitoring thread in WaitCommEvent beside a wake event, never on a timer.

#include "SerialDevice.h"

#include <windows.h>

#include <algorithm>

namespace korvane {

namespace {

constexpr DWORD lineEvents = EV_RXCHAR | EV_TXEMPTY | EV_RXFLAG | EV_RING | EV_BREAK | EV_CTS | EV_DSR | EV_ERR |
                             EV_RLSD | EV_RX80FULL;
constexpr DWORD purgeAll = PURGE_RXABORT | PURGE_TXABORT | PURGE_RXCLEAR | PURGE_TXCLEAR;

int lastError()
{
    return static_cast<int>(GetLastError());
}

std::wstring widen(const std::string& text)
{
    if (text.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(n, 0)), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// One overlapped operation's record and its manual-reset event.
struct Overlapped {
    OVERLAPPED ov{};
    bool make()
    {
        ov = OVERLAPPED{};
        ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        return ov.hEvent != nullptr;
    }
    void release()
    {
        if (ov.hEvent)
            CloseHandle(ov.hEvent);
        ov = OVERLAPPED{};
    }
    OVERLAPPED* start()
    {
        HANDLE event = ov.hEvent;
        ov = OVERLAPPED{};
        ov.hEvent = event;
        ResetEvent(event);
        return &ov;
    }
};

class Win32Device final : public SerialDevice {
public:
    ~Win32Device() override { close(); }

    int open(const std::string& path) override
    {
        close();
        std::wstring name = win32PortPath(path);
        HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return lastError();
        handle_ = handle;
        // A name that opens something other than a serial line is refused here, as the
        // POSIX device refuses what is no terminal: Wine, for one, hands out a handle for
        // a COM port whose device is missing.
        DCB probe{};
        probe.DCBlength = sizeof probe;
        if (!GetCommState(handle_, &probe)) {
            int err = lastError();
            close();
            return err;
        }
        wakeEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // auto-reset: a wait takes the wake
        if (!wakeEvent_ || !readOv_.make() || !writeOv_.make() || !waitOv_.make()) {
            int err = lastError();
            close();
            return err;
        }
        return 0;
    }

    int setQueueSizes(std::size_t input, std::size_t output) override
    {
        if (input == 0 || output == 0 || input > MAXDWORD || output > MAXDWORD)
            return ERROR_INVALID_PARAMETER;
        return SetupComm(handle_, static_cast<DWORD>(input), static_cast<DWORD>(output)) ? 0 : lastError();
    }

    int configureLine(const LineSettings& line) override
    {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(handle_, &dcb))
            return lastError();
        if (line.baud <= 0)
            return ERROR_INVALID_PARAMETER;
        dcb.BaudRate = static_cast<DWORD>(line.baud);
        dcb.ByteSize = static_cast<BYTE>(line.dataBits);
        switch (line.parity) {
        case 'N': dcb.Parity = NOPARITY; break;
        case 'O': dcb.Parity = ODDPARITY; break;
        case 'E': dcb.Parity = EVENPARITY; break;
        case 'M': dcb.Parity = MARKPARITY; break;
        case 'S': dcb.Parity = SPACEPARITY; break;
        default: return ERROR_INVALID_PARAMETER;
        }
        switch (line.stopBits) {
        case 10: dcb.StopBits = ONESTOPBIT; break;
        case 15: dcb.StopBits = ONE5STOPBITS; break;
        case 20: dcb.StopBits = TWOSTOPBITS; break;
        default: return ERROR_INVALID_PARAMETER;
        }
        dcb.fBinary = TRUE;
        dcb.fParity = line.parityCheck;
        dcb.fErrorChar = line.parityReplace;
        dcb.ErrorChar = 0;
        dcb.fOutxCtsFlow = line.ctsFlow;
        dcb.fOutxDsrFlow = line.dsrFlow;
        dcb.fDtrControl = line.dtrHandshake ? DTR_CONTROL_HANDSHAKE : line.dtrOn ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
        dcb.fRtsControl = line.rtsHandshake ? RTS_CONTROL_HANDSHAKE : line.rtsOn ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
        dcb.fDsrSensitivity = line.dsrSensitivity;
        dcb.fOutX = line.xonXoffOut;
        dcb.fInX = line.xonXoffIn;
        dcb.fTXContinueOnXoff = line.txContinueOnXoff;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
        // The port drops zero bytes itself when asked; an error must not stall the line
        // until somebody clears it.
        dcb.fNull = FALSE;
        dcb.fAbortOnError = FALSE;
        dcb.EvtChar = 0;
        if (!SetCommState(handle_, &dcb))
            return lastError();
        // A pseudo-line (and some drivers) keeps what came in before anybody had it open.
        return PurgeComm(handle_, PURGE_RXCLEAR | PURGE_TXCLEAR) ? 0 : lastError();
    }

    int setTimeouts(const TComTimeouts& timeouts) override
    {
        if (timeouts.ReadInterval < -1 || timeouts.ReadTotalMultiplier < 0 || timeouts.ReadTotalConstant < 0 ||
            timeouts.WriteTotalMultiplier < 0 || timeouts.WriteTotalConstant < 0)
            return ERROR_INVALID_PARAMETER;
        COMMTIMEOUTS t{};
        t.ReadIntervalTimeout = timeouts.ReadInterval < 0 ? MAXDWORD : static_cast<DWORD>(timeouts.ReadInterval);
        t.ReadTotalTimeoutMultiplier = static_cast<DWORD>(timeouts.ReadTotalMultiplier);
        t.ReadTotalTimeoutConstant = static_cast<DWORD>(timeouts.ReadTotalConstant);
        t.WriteTotalTimeoutMultiplier = static_cast<DWORD>(timeouts.WriteTotalMultiplier);
        t.WriteTotalTimeoutConstant = static_cast<DWORD>(timeouts.WriteTotalConstant);
        if (!SetCommTimeouts(handle_, &t))
            return lastError();
        // One byte's limit, kept for our own wait on the write: 0 and 0 is no limit.
        long long limit = static_cast<long long>(timeouts.WriteTotalMultiplier) + timeouts.WriteTotalConstant;
        writeLimitMs_ = limit == 0 ? INFINITE : static_cast<DWORD>(std::min<long long>(limit, MAXDWORD - 1));
        return 0;
    }

    int purge() override { return PurgeComm(handle_, purgeAll) ? 0 : lastError(); }

    int setDtr(bool on) override { return escape(on ? SETDTR : CLRDTR); }
    int setRts(bool on) override { return escape(on ? SETRTS : CLRRTS); }

    int modemLines(unsigned& lines) override
    {
        DWORD status = 0;
        if (!GetCommModemStatus(handle_, &status))
            return lastError();
        lines = ((status & MS_CTS_ON) ? modemCts : 0u) | ((status & MS_DSR_ON) ? modemDsr : 0u) |
                ((status & MS_RING_ON) ? modemRing : 0u) | ((status & MS_RLSD_ON) ? modemRlsd : 0u);
        return 0;
    }

    int bytesWaiting(std::size_t& count) override
    {
        DWORD errors = 0;
        COMSTAT stat{};
        if (!ClearCommError(handle_, &errors, &stat))
            return lastError();
        count = stat.cbInQue;
        return 0;
    }

    // Reads only what the driver already holds, so the read completes at once whatever
    // the read timeouts say.
    int read(unsigned char* buffer, std::size_t size, std::size_t& got) override
    {
        got = 0;
        std::size_t waiting = 0;
        if (int err = bytesWaiting(waiting))
            return err;
        DWORD asked = static_cast<DWORD>(std::min<std::size_t>({size, waiting, MAXDWORD}));
        if (asked == 0)
            return 0;
        DWORD n = 0;
        OVERLAPPED* ov = readOv_.start();
        if (!ReadFile(handle_, buffer, asked, nullptr, ov)) {
            int err = lastError();
            if (err != ERROR_IO_PENDING)
                return err;
            // The bytes are there; a driver that still holds the read back is not waited
            // for long, and what it had by then is taken.
            if (WaitForSingleObject(ov->hEvent, readGraceMs) != WAIT_OBJECT_0)
                CancelIoEx(handle_, ov);
        }
        if (!GetOverlappedResult(handle_, ov, &n, TRUE)) {
            int err = lastError();
            if (err != ERROR_OPERATION_ABORTED)
                return err;
        }
        got = n;
        return 0;
    }

    int transmitByte(unsigned char byte) override
    {
        outByte_ = byte;
        DWORD n = 0;
        OVERLAPPED* ov = writeOv_.start();
        if (!WriteFile(handle_, &outByte_, 1, nullptr, ov)) {
            int err = lastError();
            if (err != ERROR_IO_PENDING)
                return err;
            if (WaitForSingleObject(ov->hEvent, writeLimitMs_) != WAIT_OBJECT_0)
                CancelIoEx(handle_, ov);
        }
        if (!GetOverlappedResult(handle_, ov, &n, TRUE)) {
            int err = lastError();
            return err == ERROR_OPERATION_ABORTED ? ERROR_TIMEOUT : err;
        }
        // The driver's own write timeout ends the write with nothing written.
        return n == 1 ? 0 : ERROR_TIMEOUT;
    }

    WaitResult wait(int& err) override
    {
        for (;;) {
            if (WaitForSingleObject(wakeEvent_, 0) == WAIT_OBJECT_0)
                return WaitResult::Woken;
            // Bytes the last round left behind raise no new EV_RXCHAR.
            std::size_t waiting = 0;
            if ((err = bytesWaiting(waiting)) != 0)
                return WaitResult::Hangup;
            if (waiting > 0)
                return WaitResult::Readable;
            // The mask again each time: wake() clears it to end a pending wait.
            if (!SetCommMask(handle_, lineEvents)) {
                err = lastError();
                return WaitResult::Hangup;
            }
            eventMask_ = 0;
            OVERLAPPED* ov = waitOv_.start();
            if (!WaitCommEvent(handle_, &eventMask_, ov)) {
                if ((err = lastError()) != ERROR_IO_PENDING)
                    return woken() ? WaitResult::Woken : WaitResult::Hangup;
                HANDLE both[2] = {wakeEvent_, ov->hEvent};
                DWORD which = WaitForMultipleObjects(2, both, FALSE, INFINITE);
                if (which == WAIT_OBJECT_0) {
                    // Ended here, so that no call is left pending on our record: Wine's
                    // CancelIoEx cannot end a WaitCommEvent, clearing the mask can.
                    SetCommMask(handle_, 0);
                    DWORD n = 0;
                    (void)GetOverlappedResult(handle_, ov, &n, TRUE);
                    return WaitResult::Woken;
                }
                DWORD n = 0;
                if (which != WAIT_OBJECT_0 + 1 || !GetOverlappedResult(handle_, ov, &n, FALSE)) {
                    err = lastError();
                    return woken() ? WaitResult::Woken : WaitResult::Hangup;
                }
            }
            err = 0;
            if (eventMask_ & EV_RXCHAR)
                return WaitResult::Readable;
            // A line event we have no use for, or a mask cleared by wake(): round again,
            // where the wake event and the waiting bytes are looked at first.
        }
    }

    void wake() override
    {
        if (wakeEvent_)
            SetEvent(wakeEvent_);
        if (handle_ != INVALID_HANDLE_VALUE)
            SetCommMask(handle_, 0);
    }

    void close() override
    {
        if (handle_ != INVALID_HANDLE_VALUE) {
            CancelIoEx(handle_, nullptr);
            CloseHandle(handle_);
        }
        handle_ = INVALID_HANDLE_VALUE;
        if (wakeEvent_)
            CloseHandle(wakeEvent_);
        wakeEvent_ = nullptr;
        readOv_.release();
        writeOv_.release();
        waitOv_.release();
    }

private:
    static constexpr DWORD readGraceMs = 100;

    int escape(DWORD function) { return EscapeCommFunction(handle_, function) ? 0 : lastError(); }

    // A failed wait that wake() caused is a wake, not a lost line.
    bool woken() { return WaitForSingleObject(wakeEvent_, 0) == WAIT_OBJECT_0; }

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    HANDLE wakeEvent_ = nullptr;
    Overlapped readOv_;
    Overlapped writeOv_;
    Overlapped waitOv_;
    DWORD eventMask_ = 0;        // WaitCommEvent writes it when the wait ends
    unsigned char outByte_ = 0;  // WriteFile reads it until the write ends
    DWORD writeLimitMs_ = 1100;
};

}  // namespace

std::wstring win32PortPath(const std::string& port)
{
    // "COM10" and up exist only in the device namespace; the short names are there too.
    if (port.rfind("\\\\.\\", 0) == 0)
        return widen(port);
    return L"\\\\.\\" + widen(port);
}

std::unique_ptr<SerialDevice> makeWin32Device()
{
    return std::make_unique<Win32Device>();
}

}  // namespace korvane
