/*
 * Plays a serial port in memory: the test scripts failures, input and hang-ups, while the code
 * under test calls the SerialDevice methods, from another thread if need be. Each of those methods
 * passes through record(), which logs the call and looks up a scripted errno. One mutex guards the
 * state, and changed_ rouses a thread blocked in wait() when feed(), hangUp() or wake() gives it a
 * reason to return; close() does not signal it. The callbacks onDtr and onClose run after the
 * mutex is released.
 */
#include "FakeDevice.h"

#include <cerrno>

namespace korvane {

const char* fakeOpName(FakeOp op)
{
    // Indexed by the enum's value, so the names must keep the order of FakeOp.
    static constexpr const char* names[] = {"open", "queueSizes", "line", "timeouts", "purge",
                                            "dtr", "rts", "modemLines", "bytesWaiting", "read",
                                            "transmit", "wait", "wake", "close"};
    return names[static_cast<int>(op)];
}

void FakeDevice::fail(FakeOp op, int err, int times, int after)
{
    std::lock_guard lock(mutex_);
    // Replaces any earlier script for this op, counts included. With times 2 and after 1, the
    // first call succeeds, the next two fail and later ones succeed again.
    failures_[op] = {err, times, after};
}

int FakeDevice::nextFailure(FakeOp op) const
{
    std::lock_guard lock(mutex_);
    auto it = failures_.find(op);
    if (it == failures_.end() || it->second.remaining == 0 || it->second.after > 0)
        return 0;
    return it->second.err;
}

void FakeDevice::feed(std::string_view bytes)
{
    std::lock_guard lock(mutex_);
    if (!open_)
        return;  // a closed port hears nothing
    input_.append(bytes);
    changed_.notify_all();
}

void FakeDevice::hangUp(int err)
{
    std::lock_guard lock(mutex_);
    hungUp_ = true;
    hangupErr_ = err;
    changed_.notify_all();
}

std::vector<FakeCall> FakeDevice::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<FakeCall> FakeDevice::calls(FakeOp op) const
{
    std::lock_guard lock(mutex_);
    std::vector<FakeCall> matching;
    for (const auto& call : calls_)
        if (call.op == op)
            matching.push_back(call);
    return matching;
}

std::string FakeDevice::transmitted() const
{
    std::lock_guard lock(mutex_);
    return transmitted_;
}

std::string FakeDevice::openedPath() const
{
    std::lock_guard lock(mutex_);
    return path_;
}

bool FakeDevice::isOpen() const
{
    std::lock_guard lock(mutex_);
    return open_;
}

LineSettings FakeDevice::line() const
{
    std::lock_guard lock(mutex_);
    return line_;
}

TComTimeouts FakeDevice::timeouts() const
{
    std::lock_guard lock(mutex_);
    return timeouts_;
}

int FakeDevice::usesWhileClosed() const
{
    std::lock_guard lock(mutex_);
    return usesWhileClosed_;
}

std::size_t FakeDevice::pendingInput() const
{
    std::lock_guard lock(mutex_);
    return input_.size();
}

void FakeDevice::clearCalls()
{
    std::lock_guard lock(mutex_);
    calls_.clear();
}

int FakeDevice::record(FakeOp op, long arg)
{
    calls_.push_back({op, arg, std::chrono::steady_clock::now()});
    if (!open_ && op != FakeOp::Open && op != FakeOp::Close)
        ++usesWhileClosed_;
    auto it = failures_.find(op);
    if (it == failures_.end() || it->second.remaining == 0)
        return 0;
    // The successes are used up before the failures; a negative count of failures is not lowered
    // below, so it lasts.
    if (it->second.after > 0) {
        --it->second.after;
        return 0;
    }
    if (it->second.remaining > 0)
        --it->second.remaining;
    return it->second.err;
}

int FakeDevice::open(const std::string& path)
{
    std::lock_guard lock(mutex_);
    // Kept before the scripted failure is looked up, so openedPath() also names a path that failed
    // to open.
    path_ = path;
    if (int err = record(FakeOp::Open, 0))
        return err;
    open_ = true;
    // A wake left over from before the opening must not end the first wait.
    woken_ = false;
    hungUp_ = false;  // whatever went away has come back
    return 0;
}

int FakeDevice::setQueueSizes(std::size_t input, std::size_t)
{
    std::lock_guard lock(mutex_);
    return record(FakeOp::QueueSizes, static_cast<long>(input));
}

int FakeDevice::configureLine(const LineSettings& line)
{
    std::lock_guard lock(mutex_);
    line_ = line;
    return record(FakeOp::Line, 0);
}

int FakeDevice::setTimeouts(const TComTimeouts& timeouts)
{
    std::lock_guard lock(mutex_);
    timeouts_ = timeouts;
    return record(FakeOp::Timeouts, 0);
}

int FakeDevice::purge()
{
    std::lock_guard lock(mutex_);
    if (int err = record(FakeOp::Purge, 0))
        return err;
    input_.clear();
    return 0;
}

int FakeDevice::setDtr(bool on)
{
    int err = 0;
    {
        std::lock_guard lock(mutex_);
        err = record(FakeOp::Dtr, on);
        // A terminal that has hung up refuses its modem lines, as the kernel's does.
        if (err == 0 && hungUp_)
            err = hangupErr_;
    }
    // Outside the lock, so the callback can call feed() or read the log without deadlocking on the
    // non-recursive mutex. It runs even when the change failed.
    if (onDtr)
        onDtr(on);
    return err;
}

int FakeDevice::setRts(bool on)
{
    std::lock_guard lock(mutex_);
    return record(FakeOp::Rts, on);
}

int FakeDevice::modemLines(unsigned& lines)
{
    std::lock_guard lock(mutex_);
    lines = 0;
    return record(FakeOp::ModemLines, 0);
}

int FakeDevice::bytesWaiting(std::size_t& count)
{
    std::lock_guard lock(mutex_);
    count = input_.size();
    return record(FakeOp::BytesWaiting, 0);
}

int FakeDevice::read(unsigned char* buffer, std::size_t size, std::size_t& got)
{
    std::lock_guard lock(mutex_);
    got = 0;
    if (int err = record(FakeOp::Read, static_cast<long>(size)))
        return err;
    if (hungUp_)
        return hangupErr_;
    // Does not wait for input: an empty queue gives 0 bytes and success. With 5 bytes queued and
    // size 3, got is 3 and 2 stay for the next read.
    got = std::min(size, input_.size());
    std::copy_n(input_.begin(), got, buffer);
    input_.erase(0, got);
    return 0;
}

int FakeDevice::transmitByte(unsigned char byte)
{
    std::lock_guard lock(mutex_);
    if (int err = record(FakeOp::Transmit, byte))
        return err;
    transmitted_.push_back(static_cast<char>(byte));
    return 0;
}

WaitResult FakeDevice::wait(int& err)
{
    std::unique_lock lock(mutex_);
    record(FakeOp::Wait, 0);
    changed_.wait(lock, [this] { return woken_ || hungUp_ || !input_.empty(); });
    // A wake goes ahead of a hang-up, and a hang-up ahead of input. The wake is used up here,
    // while hungUp_ stays set until the next successful open, so later waits report it again.
    if (woken_) {
        woken_ = false;
        return WaitResult::Woken;
    }
    if (hungUp_) {
        err = hangupErr_;
        return WaitResult::Hangup;
    }
    return WaitResult::Readable;
}

void FakeDevice::wake()
{
    std::lock_guard lock(mutex_);
    record(FakeOp::Wake, 0);
    // Stays set until a wait takes it, so a wake that comes before the wait is not lost; several
    // before one wait count as one.
    woken_ = true;
    changed_.notify_all();
}

void FakeDevice::close()
{
    {
        std::lock_guard lock(mutex_);
        record(FakeOp::Close, 0);
        open_ = false;
        input_.clear();
    }
    if (onClose)
        onClose();
}

}  // namespace korvane
