#include "ComPort.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "PortNames.h"

using korvane::WaitResult;

namespace {

const char* operationMessage(int code)
{
    switch (code) {
    case opOpen: return "Unable to open com port";
    case opRead: return "ReadFile function failed";
    case opPurge: return "PurgeComm function failed";
    case opLineSettings: return "SetCommState function failed";
    case opTimeouts: return "SetCommTimeouts failed";
    case opQueueSizes: return "SetupComm function failed";
    case opLineErrors: return "ClearCommError function failed";
    case opModemLines: return "GetCommModemStatus function failed";
    case opDtr: return "EscapeCommFunction function failed";
    case opTransmit: return "TransmitCommChar function failed";
    }
    return "Port operation failed";
}

int baudValue(TBaudRate rate)
{
    static constexpr int values[] = {110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    return values[rate];
}

}  // namespace

std::string comErrorText(int code, int osError)
{
    return std::string(operationMessage(code)) + " (win error code: " + std::to_string(osError) + ")";
}

EComPort::EComPort(int code, int osError)
    : std::runtime_error(comErrorText(code, osError)), code_(code), osError_(osError)
{
}

TComPort::TComPort(std::unique_ptr<korvane::SerialDevice> device, QObject* owner)
    : QObject(owner), device_(std::move(device))
{
}

TComPort::~TComPort()
{
    if (!connected_)
        return;
    // Nothing may escape a destructor: a refused purge still ends in a closed port.
    if (int err = abortTransfers())
        report(comErrorText(opPurge, err));
    release();
}

void TComPort::SetConnected(bool open)
{
    if (open == connected_)
        return;
    if (open)
        this->open();
    else
        close();
}

korvane::LineSettings TComPort::lineSettings() const
{
    korvane::LineSettings line;
    line.baud = baudValue(BaudRate);
    line.dataBits = 5 + static_cast<int>(DataBits);
    static constexpr char parities[] = {'N', 'O', 'E', 'M', 'S'};
    line.parity = parities[Parity.Bits];
    line.parityCheck = Parity.Check;
    line.stopBits = StopBits == sbOneStopBit ? 10 : StopBits == sbOne5StopBits ? 15 : 20;
    line.ctsFlow = FlowControl.OutCTSFlow || FlowControl.ControlRTS == rtsHandshake;
    line.dsrFlow = FlowControl.OutDSRFlow || FlowControl.ControlDTR == dtrHandshake;
    line.xonXoffOut = FlowControl.XonXoffOut;
    line.xonXoffIn = FlowControl.XonXoffIn;
    line.dtrOn = FlowControl.ControlDTR == dtrEnable;
    line.rtsOn = FlowControl.ControlRTS == rtsEnable;
    line.discardNull = DiscardNull;
    return line;
}

void TComPort::open()
{
    if (int err = device_->open(korvane::devicePathForPort(Port)))
        throw EComPort(opOpen, err);
    // A refused setting gives the port back before the error leaves.
    auto check = [this](int code, int err) {
        if (err == 0)
            return;
        device_->close();
        throw EComPort(code, err);
    };
    check(opQueueSizes, device_->setQueueSizes(static_cast<std::size_t>(Buffer.InputSize),
                                               static_cast<std::size_t>(Buffer.OutputSize)));
    check(opLineSettings, device_->configureLine(lineSettings()));
    check(opTimeouts, device_->setTimeouts({Timeouts.ReadInterval, Timeouts.ReadTotalMultiplier,
                                            Timeouts.ReadTotalConstant}));
    {
        std::lock_guard lock(queueMutex_);
        queue_.clear();
        queueCapacity_ = Buffer.InputSize > 0 ? static_cast<std::size_t>(Buffer.InputSize) : 1;
        consumed_ = 0;
        overflowing_ = false;
    }
    stopping_ = false;
    deviceGone_ = false;
    // Connected before the thread starts: bytes already waiting reach a handler that
    // reads them at once.
    connected_ = true;
    try {
        monitor_ = std::thread(&TComPort::monitor, this);
    } catch (...) {
        connected_ = false;
        device_->close();
        throw;
    }
}

void TComPort::close()
{
    if (int err = abortTransfers())
        throw EComPort(opPurge, err);
    release();
}

// A port that has gone away has nothing left to abort; refusing to close it would leave
// the link stuck open.
int TComPort::abortTransfers()
{
    return deviceGone_ ? 0 : device_->purge();
}

// Stops the monitoring thread, discards both queues and gives the port back.
void TComPort::release()
{
    stopping_ = true;
    device_->wake();
    if (monitor_.joinable())
        monitor_.join();
    {
        std::lock_guard lock(queueMutex_);
        queue_.clear();
    }
    // Bytes that came in while the thread stopped go too; the descriptor closes next,
    // so a refusal here changes nothing.
    (void)device_->purge();
    device_->close();
    connected_ = false;
}

void TComPort::SetDTR(bool on)
{
    if (!connected_)
        throw EComPort(opDtr, EBADF);
    if (int err = device_->setDtr(on))
        throw EComPort(opDtr, err);
}

void TComPort::SetRTS(bool on)
{
    if (!connected_)
        throw EComPort(opDtr, EBADF);
    if (int err = device_->setRts(on))
        throw EComPort(opDtr, err);
}

void TComPort::TransmitChar(char byte)
{
    if (!connected_)
        throw EComPort(opTransmit, EBADF);
    if (int err = device_->transmitByte(static_cast<unsigned char>(byte)))
        throw EComPort(opTransmit, err);
}

int TComPort::drainDevice(std::size_t& arrived)
{
    unsigned char chunk[512];
    arrived = 0;
    for (;;) {
        // What the queue has no room for stays with the device until the handler has
        // had its turn; only a queue the handler left full loses what comes in.
        std::size_t room = queueCapacity_ - std::min(queue_.size(), queueCapacity_);
        if (room == 0 && arrived > 0)
            return 0;
        std::size_t asked = room > 0 ? std::min(room, sizeof chunk) : sizeof chunk;
        std::size_t got = 0;
        if (int err = device_->read(chunk, asked, got))
            return err;
        arrived += got;
        std::size_t kept = std::min(room, got);
        queue_.insert(queue_.end(), chunk, chunk + kept);
        if (kept < got && !overflowing_)
            report("input queue full, received bytes lost");
        overflowing_ = kept < got;
        // A short read took all there was: no second call just to hear "nothing".
        if (got < asked)
            return 0;
    }
}

std::string TComPort::ReadStr(int count)
{
    if (!connected_)
        throw EComPort(opRead, EBADF);
    std::lock_guard lock(queueMutex_);
    std::size_t wanted = count > 0 ? static_cast<std::size_t>(count) : 0;
    if (queue_.size() < wanted && !deviceGone_) {
        std::size_t arrived = 0;
        if (int err = drainDevice(arrived))
            throw EComPort(opRead, err);
    }
    std::size_t n = std::min(wanted, queue_.size());
    std::string text(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    consumed_ += n;
    return text;
}

int TComPort::InputCount()
{
    if (!connected_)
        throw EComPort(opLineErrors, EBADF);
    std::size_t waiting = 0;
    if (int err = device_->bytesWaiting(waiting))
        throw EComPort(opLineErrors, err);
    std::lock_guard lock(queueMutex_);
    return static_cast<int>(queue_.size() + waiting);
}

unsigned TComPort::ModemSignals()
{
    if (!connected_)
        throw EComPort(opModemLines, EBADF);
    unsigned lines = 0;
    if (int err = device_->modemLines(lines))
        throw EComPort(opModemLines, err);
    return lines;
}

void TComPort::report(const std::string& what) const
{
    std::fprintf(stderr, "%s: %s\n", Port.c_str(), what.c_str());
}

// Sleeps in wait() until the device has bytes or close wakes it; never on a timer.
void TComPort::monitor()
{
    int emptyReads = 0;
    while (!stopping_) {
        int err = 0;
        WaitResult result = device_->wait(err);
        if (stopping_)
            return;
        if (result == WaitResult::Woken)
            continue;
        if (result == WaitResult::Hangup) {
            deviceGone_ = true;
            report("the port is gone (" + std::string(std::strerror(err)) + "); no longer watching it");
            return;
        }
        std::size_t arrived = 0;
        {
            std::lock_guard lock(queueMutex_);
            err = drainDevice(arrived);
        }
        // Input signalled and nothing to read happens once when a close purges the line
        // under us; twice in a row means the device is at its end.
        emptyReads = arrived == 0 && err == 0 ? emptyReads + 1 : 0;
        if (emptyReads == 1)
            continue;
        if (err != 0 || emptyReads > 1) {
            deviceGone_ = true;
            report(comErrorText(opRead, err != 0 ? err : EIO) + "; no longer watching the port");
            return;
        }
        try {
            raiseRxChar();
        } catch (const std::exception& e) {
            report(std::string(e.what()) + "; no longer watching the port");
            return;
        }
    }
}

// Raises OnRxChar for what is waiting. While the handler takes bytes and two or more
// remain, the next event follows at once: a reader of two bytes per event would
// otherwise fall behind for good with every burst.
void TComPort::raiseRxChar()
{
    while (!stopping_ && OnRxChar) {
        std::size_t waiting = 0;
        std::size_t consumedBefore = 0;
        {
            std::lock_guard lock(queueMutex_);
            waiting = queue_.size();
            consumedBefore = consumed_;
        }
        if (waiting == 0)
            return;
        OnRxChar(this, static_cast<int>(waiting));
        std::lock_guard lock(queueMutex_);
        if (consumed_ == consumedBefore || queue_.size() < 2)
            return;
    }
}

namespace korvane {

void resetPulse(TComPort& port)
{
    port.SetDTR(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(resetPulseMs));
    port.SetDTR(true);
}

}  // namespace korvane
