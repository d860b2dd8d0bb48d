#pragma once
// A scripted SerialDevice for tests: records every call with a monotonic timestamp,
// takes input from the test, and fails any step with a chosen errno.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "SerialDevice.h"

namespace korvane {

enum class FakeOp { Open, QueueSizes, Line, Timeouts, Purge, Dtr, Rts, ModemLines, BytesWaiting, Read, Transmit, Wait, Wake, Close };

const char* fakeOpName(FakeOp op);

struct FakeCall {
    FakeOp op;
    long arg;  // DTR/RTS state, transmitted byte, read size; 0 otherwise
    std::chrono::steady_clock::time_point at;
};

class FakeDevice final : public SerialDevice {
public:
    // Make `op` fail with `err` for `times` calls (-1: every call) after `after` more succeed.
    void fail(FakeOp op, int err, int times = -1, int after = 0);
    // The errno that the next call of `op` will fail with, 0 when it will succeed.
    int nextFailure(FakeOp op) const;
    void feed(std::string_view bytes);  // bytes arrive from the far side
    void hangUp(int err = EIO);         // the device goes away

    std::vector<FakeCall> calls() const;
    std::vector<FakeCall> calls(FakeOp op) const;
    std::string transmitted() const;
    std::string openedPath() const;
    bool isOpen() const;
    LineSettings line() const;
    TComTimeouts timeouts() const;
    // Calls other than open and close that reached the device while it was closed.
    int usesWhileClosed() const;
    std::size_t pendingInput() const;
    void clearCalls();
    std::function<void()> onClose;  // runs when the device closes; outlives nothing else
    // Runs after each DTR change has been recorded, with its state: a test's moment
    // between the two halves of the reset pulse. Set while the port is closed.
    std::function<void(bool on)> onDtr;

    int open(const std::string& path) override;
    int setQueueSizes(std::size_t input, std::size_t output) override;
    int configureLine(const LineSettings& line) override;
    int setTimeouts(const TComTimeouts& timeouts) override;
    int purge() override;
    int setDtr(bool on) override;
    int setRts(bool on) override;
    int modemLines(unsigned& lines) override;
    int bytesWaiting(std::size_t& count) override;
    int read(unsigned char* buffer, std::size_t size, std::size_t& got) override;
    int transmitByte(unsigned char byte) override;
    WaitResult wait(int& err) override;
    void wake() override;
    void close() override;

private:
    int record(FakeOp op, long arg);  // caller holds mutex_; returns the scripted errno

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<FakeCall> calls_;
    struct Failure {
        int err;
        int remaining;  // -1: forever
        int after;      // calls that still succeed first
    };
    std::map<FakeOp, Failure> failures_;
    std::string input_;
    std::string transmitted_;
    std::string path_;
    LineSettings line_;
    TComTimeouts timeouts_;
    int usesWhileClosed_ = 0;
    bool open_ = false;
    bool woken_ = false;
    bool hungUp_ = false;
    int hangupErr_ = 0;
};

}  // namespace korvane
