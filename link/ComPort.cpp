#include "ComPort.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "OsError.h"

using korvane::WaitResult;
using korvane::errBadHandle;
using korvane::errInvalid;
using korvane::meansDeviceGone;
using korvane::osErrorText;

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

std::string purgeLossText(int err)
{
    return "link lost while aborting transfers: " + osErrorText(err);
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

TComPort::TComPort(std::unique_ptr<korvane::SerialDevice> device, korvane::EventLoop& loop)
    : device_(std::move(device)), loop_(loop)
{
}

TComPort::~TComPort()
{
    if (connected_) {
        // Nothing may escape a destructor: a refused purge still ends in a closed port.
        if (int err = abortTransfers()) {
            report(meansDeviceGone(err) ? purgeLossText(err) : comErrorText(opPurge, err));
        }
        release();
    } else if (monitor_.joinable()) {
        monitor_.join();
    }
}

void TComPort::SetConnected(bool open)
{
    if (open == connected_) {
        // A link lost by itself leaves its monitoring thread ended but not yet joined.
        if (!open && monitor_.joinable())
            monitor_.join();
        if (!open)
            lost_ = false;  // stopped now, as the user sees it
        return;
    }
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
    line.parityReplace = Parity.Replace;
    line.stopBits = StopBits == sbOneStopBit ? 10 : StopBits == sbOne5StopBits ? 15 : 20;
    line.ctsFlow = FlowControl.OutCTSFlow;
    line.dsrFlow = FlowControl.OutDSRFlow;
    line.rtsHandshake = FlowControl.ControlRTS == rtsHandshake;
    line.dtrHandshake = FlowControl.ControlDTR == dtrHandshake;
    line.dsrSensitivity = FlowControl.DSRSensitivity;
    line.xonXoffOut = FlowControl.XonXoffOut;
    line.xonXoffIn = FlowControl.XonXoffIn;
    line.txContinueOnXoff = FlowControl.TxContinueOnXoff;
    line.dtrOn = FlowControl.ControlDTR == dtrEnable;
    line.rtsOn = FlowControl.ControlRTS == rtsEnable;
    return line;
}

// What the component itself offers around the line: OnRxChar raised on the monitoring
// thread, and no event for a chosen character or for the other line events.
int TComPort::componentSettingsError() const
{
    return EventChar != 0 || Events != allComEvents || SyncMethod != smNone ? errInvalid : 0;
}

std::string TComPort::devicePath() const
{
    return DevicePath.empty() ? Port : DevicePath;
}

void TComPort::open()
{
    // A link lost by itself leaves its ended monitoring thread to join.
    if (monitor_.joinable())
        monitor_.join();
    openedPath_ = devicePath();
    if (int err = device_->open(openedPath_)) {
        // The box keeps the design's text; this line says which device and why in words.
        report("cannot open the device: " + osErrorText(err));
        throw EComPort(opOpen, err);
    }
    // A refused setting gives the port back before the error leaves.
    auto check = [this](int code, int err) {
        if (err == 0)
            return;
        device_->close();
        throw EComPort(code, err);
    };
    check(opQueueSizes, Buffer.InputSize <= 0 || Buffer.OutputSize <= 0
                            ? errInvalid
                            : device_->setQueueSizes(static_cast<std::size_t>(Buffer.InputSize),
                                                     static_cast<std::size_t>(Buffer.OutputSize)));
    check(opLineSettings, componentSettingsError());
    check(opLineSettings, device_->configureLine(lineSettings()));
    check(opTimeouts, device_->setTimeouts(Timeouts));
    stopping_ = false;
    ++generation_;
    {
        std::scoped_lock lock(deviceMutex_, queueMutex_);
        queue_.clear();
        queueCapacity_ = static_cast<std::size_t>(Buffer.InputSize);
        discardNull_ = DiscardNull;
        consumed_ = 0;
        overflowing_ = false;
        takenInElsewhere_ = false;
        lossMet_ = false;
        metError_ = 0;
        lost_ = false;
        // Connected before the thread starts: bytes already waiting reach a handler that
        // reads them at once.
        connected_ = true;
    }
    try {
        monitor_ = std::thread(&TComPort::monitor, this, generation_);
    } catch (...) {
        connected_ = false;
        device_->close();
        throw;
    }
}

void TComPort::close()
{
    int err = abortTransfers();
    if (err != 0 && !meansDeviceGone(err))
        throw EComPort(opPurge, err);
    // A device that has gone has nothing left to abort; refusing to close it would
    // leave the link stuck open.
    if (err != 0)
        report(purgeLossText(err));
    release();
}

int TComPort::abortTransfers()
{
    std::lock_guard lock(deviceMutex_);
    return connected_ ? device_->purge() : 0;
}

// Stops the monitoring thread, discards both queues and gives the port back.
void TComPort::release()
{
    stopping_ = true;
    {
        std::lock_guard lock(deviceMutex_);
        if (connected_)
            device_->wake();
    }
    if (monitor_.joinable())
        monitor_.join();
    std::scoped_lock lock(deviceMutex_, queueMutex_);
    queue_.clear();
    if (!connected_)
        return;  // the monitoring thread found the device gone and let go of it
    // Bytes that came in while the thread stopped go too; the descriptor closes next,
    // so a refusal here changes nothing.
    (void)device_->purge();
    device_->close();
    connected_ = false;
}

void TComPort::SetDTR(bool on)
{
    std::lock_guard lock(deviceMutex_);
    if (!connected_)
        throw EComPort(opDtr, errBadHandle);
    if (int err = device_->setDtr(on))
        throw EComPort(opDtr, err);
}

bool TComPort::setDtrUnlessLost(bool on)
{
    int err = 0;
    {
        std::lock_guard lock(deviceMutex_);
        if (!connected_) {
            if (lost_)
                return false;
            throw EComPort(opDtr, errBadHandle);
        }
        err = device_->setDtr(on);
        if (err == 0)
            return true;
        if (!meansDeviceGone(err))
            throw EComPort(opDtr, err);
    }
    loseLinkHere(err, "link lost during the reset pulse: " + osErrorText(err));
    return false;
}

void TComPort::SetRTS(bool on)
{
    std::lock_guard lock(deviceMutex_);
    if (!connected_)
        throw EComPort(opDtr, errBadHandle);
    if (int err = device_->setRts(on))
        throw EComPort(opDtr, err);
}

void TComPort::TransmitChar(char byte)
{
    std::lock_guard lock(deviceMutex_);
    if (!connected_)
        throw EComPort(opTransmit, errBadHandle);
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
        std::size_t usable = discardNull_ ? static_cast<std::size_t>(std::remove(chunk, chunk + got, 0) - chunk) : got;
        arrived += usable;
        std::size_t kept = std::min(room, usable);
        queue_.insert(queue_.end(), chunk, chunk + kept);
        if (kept < usable && !overflowing_)
            report("input queue full, received bytes lost");
        overflowing_ = kept < usable;
        // A short read took all there was: no second call just to hear "nothing".
        if (got < asked)
            return 0;
    }
}

std::string TComPort::ReadStr(int count)
{
    std::lock_guard lock(queueMutex_);
    // A link whose monitoring thread has met the loss is lost, even before it has let go.
    if (!connected_ || lossMet_)
        throw EComPort(opRead, errBadHandle);
    std::size_t wanted = count > 0 ? static_cast<std::size_t>(count) : 0;
    if (queue_.size() < wanted) {
        std::size_t arrived = 0;
        if (int err = drainDevice(arrived)) {
            // The handler's read is the monitoring thread's own: its failure ends the link,
            // whatever the handler makes of it.
            if (monitorThread_.load() == std::this_thread::get_id()) {
                lossMet_ = true;
                metError_ = err;
            }
            throw EComPort(opRead, err);
        }
        // The device no longer signals what was taken in here, so the monitoring thread
        // is told instead: otherwise the rest of it would wait for an event unraised.
        if (arrived > 0 && monitorThread_.load() != std::this_thread::get_id()) {
            takenInElsewhere_ = true;
            device_->wake();
        }
    }
    std::size_t n = std::min(wanted, queue_.size());
    std::string text(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    consumed_ += n;
    return text;
}

int TComPort::InputCount()
{
    std::lock_guard lock(deviceMutex_);
    if (!connected_)
        throw EComPort(opLineErrors, errBadHandle);
    std::size_t waiting = 0;
    if (int err = device_->bytesWaiting(waiting))
        throw EComPort(opLineErrors, err);
    std::lock_guard queueLock(queueMutex_);
    return static_cast<int>(queue_.size() + waiting);
}

unsigned TComPort::ModemSignals()
{
    std::lock_guard lock(deviceMutex_);
    if (!connected_)
        throw EComPort(opModemLines, errBadHandle);
    unsigned lines = 0;
    if (int err = device_->modemLines(lines))
        throw EComPort(opModemLines, err);
    return lines;
}

// "COM1 (/dev/ttyUSB0): ...": the port as the window knows it and the device it opened.
void TComPort::report(const std::string& what) const
{
    if (openedPath_ == Port)
        std::fprintf(stderr, "%s: %s\n", Port.c_str(), what.c_str());
    else
        std::fprintf(stderr, "%s (%s): %s\n", Port.c_str(), openedPath_.c_str(), what.c_str());
}

// Sleeps in wait() until the device has bytes or close wakes it; never on a timer.
// Whatever ends it other than a close is a lost link.
void TComPort::monitor(unsigned generation)
{
    monitorThread_.store(std::this_thread::get_id());
    struct Ended {
        std::atomic<std::thread::id>& id;
        ~Ended() { id.store(std::thread::id()); }
    } ended{monitorThread_};
    while (!stopping_) {
        int err = 0;
        WaitResult result = device_->wait(err);
        if (stopping_)
            return;
        if (result == WaitResult::Hangup) {
            {
                std::lock_guard lock(queueMutex_);
                lossMet_ = true;
            }
            return loseLink(generation, err, "link lost while waiting for input: " + osErrorText(err));
        }
        std::size_t arrived = 0;
        bool news = false;
        {
            std::lock_guard lock(queueMutex_);
            if (result == WaitResult::Readable)
                err = drainDevice(arrived);
            if (err != 0)
                lossMet_ = true;
            news = arrived > 0 || takenInElsewhere_;
        }
        if (err != 0)
            return loseLink(generation, err, "link lost while reading: " + osErrorText(err));
        // Nothing to read after input was signalled: a close purged the line under us,
        // or the line has ended, which the next wait hears from the device itself.
        if (!news)
            continue;
        try {
            raiseRxChar();
        } catch (const EComPort& e) {
            return loseLink(generation, e.OsError(),
                            "link lost in the received-characters handler: " + std::string(e.what()));
        } catch (const std::exception& e) {
            return loseLink(generation, 0, "link lost in the received-characters handler: " + std::string(e.what()));
        } catch (...) {
            return loseLink(generation, 0, "link lost in the received-characters handler: unknown error");
        }
        // The handler kept its failed read to itself: the read still found the line gone.
        int failed = 0;
        {
            std::lock_guard lock(queueMutex_);
            if (lossMet_)
                failed = metError_;
        }
        if (failed != 0)
            return loseLink(generation, failed, "link lost while reading: " + osErrorText(failed));
    }
}

// Monitoring thread: lets go of the device at once, so that it can come back under its
// own name, and tells the owner on its own thread.
void TComPort::loseLink(unsigned generation, int err, const std::string& why)
{
    {
        std::scoped_lock lock(deviceMutex_, queueMutex_);
        if (stopping_ || !connected_)
            return;  // a close is under way and lets go itself
        report(why);
        device_->close();
        queue_.clear();
        connected_ = false;
        lost_ = true;
    }
    announceLater(generation, err);
}

// UI thread: the device went away under a call of ours. The monitoring thread may have
// heard it too; whichever comes first reports it and lets go, once.
void TComPort::loseLinkHere(int err, const std::string& why)
{
    {
        std::scoped_lock lock(deviceMutex_, queueMutex_);
        if (!connected_)
            return;
        report(why);
        lost_ = true;
        stopping_ = true;  // the monitoring thread, should it hear the loss now, leaves it to us
    }
    release();
    announceLater(generation_, err);
}

// The owner hears of a loss on its own thread, after the call that found it has returned.
void TComPort::announceLater(unsigned generation, int err)
{
    if (!onLinkLost)
        return;
    lostError_ = err;
    lostGeneration_ = generation;
    loop_.post([this, alive = std::weak_ptr<int>(alive_)] {
        if (!alive.expired())
            announceLoss();
    });
}

void TComPort::announceLoss()
{
    // A loss that a later open has overtaken is news to nobody.
    // Taken once: a second loss queued behind this one finds nothing left to tell.
    if (lostGeneration_.exchange(0) == generation_ && !connected_ && onLinkLost)
        onLinkLost(lostError_.load());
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
            takenInElsewhere_ = false;  // this event reports all that waits
        }
        if (waiting == 0)
            return;
        OnRxChar(this, static_cast<int>(waiting));
        std::lock_guard lock(queueMutex_);
        if (consumed_ == consumedBefore || queue_.size() < 2 || lossMet_)
            return;
    }
}

namespace korvane {

bool resetPulse(TComPort& port)
{
    if (!port.setDtrUnlessLost(false))
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(resetPulseMs));
    return port.setDtrUnlessLost(true);
}

}  // namespace korvane
