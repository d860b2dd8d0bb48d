#pragma once
// TComPort: the serial port component the window owns. Its fields are the port's
// fixed settings; Connected opens and closes the link; OnRxChar is raised on the
// component's own monitoring thread when bytes are waiting.

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "EventLoop.h"
#include "SerialDevice.h"
#include "TObject.h"

// A failing port operation: its number and the OS error number that made it fail.
class EComPort : public std::runtime_error {
public:
    EComPort(int code, int osError);
    int Code() const { return code_; }
    int OsError() const { return osError_; }

private:
    int code_;
    int osError_;
};

// The numbers of the port operations that EComPort reports.
enum ComOperation : int {
    opOpen = 1,
    opRead = 3,
    opPurge = 5,
    opLineSettings = 7,
    opTimeouts = 8,
    opQueueSizes = 9,
    opLineErrors = 10,
    opModemLines = 11,
    opDtr = 12,
    opTransmit = 13,
};

// "<message of the operation> (win error code: <osError>)"
std::string comErrorText(int code, int osError);

enum TBaudRate { br110, br300, br600, br1200, br2400, br4800, br9600, br19200, br38400, br57600, br115200 };
enum TDataBits { dbFive, dbSix, dbSeven, dbEight };
enum TParityBits { prNone, prOdd, prEven, prMark, prSpace };
enum TStopBits { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
enum TDTRFlowControl { dtrDisable, dtrEnable, dtrHandshake };
enum TRTSFlowControl { rtsDisable, rtsEnable, rtsHandshake };
enum TComEvent { evRxChar, evTxEmpty, evRxFlag, evRing, evBreak, evCTS, evDSR, evError, evRLSD, evRx80Full };
using TComEvents = std::set<TComEvent>;
inline const TComEvents allComEvents = {evRxChar, evTxEmpty, evRxFlag, evRing, evBreak,
                                        evCTS,    evDSR,     evError,  evRLSD, evRx80Full};
enum TSyncMethod { smThreadSync, smWindowSync, smNone };

struct TComParity {
    TParityBits Bits = prNone;
    bool Check = false;
    bool Replace = false;
};

struct TComFlowControl {
    bool OutCTSFlow = false;
    bool OutDSRFlow = false;
    TDTRFlowControl ControlDTR = dtrDisable;
    TRTSFlowControl ControlRTS = rtsDisable;
    bool XonXoffOut = false;
    bool XonXoffIn = false;
    bool DSRSensitivity = false;
    bool TxContinueOnXoff = false;
};

struct TComBuffer {
    int InputSize = 1024;  // the component's own sizes; the window asks for more
    int OutputSize = 1024;
};

using TRxCharEvent = std::function<void(TObject* Sender, int Count)>;

class TComPort : public TObject {
public:
    // `loop` is the owner's: the loss is told on its thread. It must outlive the port.
    TComPort(std::unique_ptr<korvane::SerialDevice> device, korvane::EventLoop& loop);
    ~TComPort() override;
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    // Settings; read when the link opens.
    std::string Port = "COM1";
    // The device that Port opens; whoever decides sets it. When empty, Port itself is
    // opened, which then is a device path.
    std::string DevicePath;
    TBaudRate BaudRate = br9600;
    TDataBits DataBits = dbEight;
    TComParity Parity;
    TStopBits StopBits = sbOneStopBit;
    TComFlowControl FlowControl;
    bool DiscardNull = false;  // true: zero bytes are dropped as they arrive
    char EventChar = 0;        // no event is raised for it: only 0 is taken
    TComBuffer Buffer;
    TComTimeouts Timeouts;
    TComEvents Events = allComEvents;  // only the full set is taken
    TSyncMethod SyncMethod = smNone;   // only smNone is taken
    TRxCharEvent OnRxChar;  // set while the link is closed
    // Runs on the port's own thread (the UI thread) once the link has been lost by
    // itself: the device went away and the port let go of it. `osError` is the OS error
    // that ended it, 0 when the received-characters handler failed for another reason.
    // Set while the link is closed.
    std::function<void(int osError)> onLinkLost;

    // Safe from any thread.
    bool Connected() const { return connected_; }
    void SetConnected(bool open);

    void SetDTR(bool on);
    // DTR for the reset pulse. A device found gone, by this call or by the monitoring
    // thread since the link opened, is a lost link like any other: false, and no error.
    bool setDtrUnlessLost(bool on);
    void SetRTS(bool on);
    void TransmitChar(char byte);
    // At most `count` waiting bytes, at once; fewer when fewer wait.
    std::string ReadStr(int count);
    int InputCount();
    unsigned ModemSignals();

private:
    void open();
    void close();
    int abortTransfers();
    void release();
    void monitor(unsigned generation);
    void loseLink(unsigned generation, int err, const std::string& why);
    void loseLinkHere(int err, const std::string& why);  // the same, found on the port's own thread
    void announceLater(unsigned generation, int err);
    void announceLoss();  // UI thread, posted from where the loss was found
    int drainDevice(std::size_t& arrived);  // caller holds queueMutex_
    void raiseRxChar();
    void report(const std::string& what) const;
    std::string devicePath() const;
    korvane::LineSettings lineSettings() const;
    int componentSettingsError() const;

    std::unique_ptr<korvane::SerialDevice> device_;
    korvane::EventLoop& loop_;
    // Held by every announcement on its way: one that arrives after the port has gone
    // finds it expired and tells nobody.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // The device of the last open, for the lines on stderr: set on the UI thread before the
    // monitoring thread starts, so that DevicePath may change while the link runs.
    std::string openedPath_;
    // Changes only with both mutexes held, so that a caller holding either one sees
    // the device open or closed for the whole of its call.
    std::atomic<bool> connected_{false};
    std::thread monitor_;
    std::atomic<std::thread::id> monitorThread_;  // while monitor() runs; none otherwise
    std::atomic<bool> stopping_{false};
    unsigned generation_ = 0;  // counts opens; UI thread only
    std::atomic<unsigned> lostGeneration_{0};  // the open that the last loss ended
    std::atomic<int> lostError_{0};             // and the OS error that ended it
    std::atomic<bool> lost_{false};  // the link ended by a loss and has not been opened or stopped since

    // Held by every call on the device from outside the monitoring thread, and by the
    // monitoring thread while it lets go of a lost device: no call can reach a
    // descriptor number that has been closed and handed out again.
    std::mutex deviceMutex_;

    // Bytes taken from the device and not yet read by the handler.
    std::mutex queueMutex_;
    std::deque<unsigned char> queue_;
    std::size_t queueCapacity_ = 4096;
    bool discardNull_ = false;
    std::size_t consumed_ = 0;   // bytes handed out by ReadStr since open
    bool overflowing_ = false;   // reported once per overflow
    // Bytes that a reader on another thread took in from the device: they arrived after
    // the last event, and the monitoring thread has to report them.
    bool takenInElsewhere_ = false;
    // The monitoring thread has met the loss (its wait heard the hang-up, or a read of its
    // own or of its handler failed) and is letting go: from here on the link is lost, and a
    // read finds it so rather than asking the device again. `metError_` is the failed read's
    // OS error, 0 for a hang-up.
    bool lossMet_ = false;
    int metError_ = 0;
};

namespace korvane {
// DTR off, 150 ms on the calling thread, DTR on: the board's reset. A device that goes
// away meanwhile ends it as a lost link, without an error: false.
bool resetPulse(TComPort& port);
inline constexpr int resetPulseMs = 150;
}  // namespace korvane
