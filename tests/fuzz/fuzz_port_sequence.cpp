// TComPort on the fake device, driven by a random sequence of opens, closes, DTR changes,
// transmissions, reads, arrivals, hang-ups and steps made to fail. After every operation
// the component's promises are checked against what the sequence so far demands: the
// link's state, each error's number and text, Connected, no event after a close, and
// every byte read once, in order.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ComPort.h"
#include "ManualLoop.h"
#include "FakeDevice.h"

using korvane::FakeDevice;
using korvane::FakeOp;

namespace {

// The bytes of the input, one at a time; zeros once it runs out.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    unsigned byte() { return at_ < size_ ? data_[at_++] : 0; }
    unsigned pick(unsigned count) { return byte() % count; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

[[noreturn]] void fault(const char* what, const std::string& detail = {})
{
    std::fprintf(stderr, "port sequence: %s %s\n", what, detail.c_str());
    std::abort();
}

void check(bool holds, const char* what, const std::string& detail = {})
{
    if (!holds)
        fault(what, detail);
}

// The texts the operations must give, written out here rather than taken from the code.
std::string expectedText(int code, int err)
{
    const char* message = code == 1    ? "Unable to open com port"
                          : code == 3  ? "ReadFile function failed"
                          : code == 5  ? "PurgeComm function failed"
                          : code == 7  ? "SetCommState function failed"
                          : code == 8  ? "SetCommTimeouts failed"
                          : code == 9  ? "SetupComm function failed"
                          : code == 12 ? "EscapeCommFunction function failed"
                          : code == 13 ? "TransmitCommChar function failed"
                                       : "?";
    return std::string(message) + " (win error code: " + std::to_string(err) + ")";
}

void checkError(const EComPort& e, int code, int err, const char* operation)
{
    const std::string detail = std::string(operation) + ": got " + e.what();
    check(e.Code() == code, "wrong operation number", detail);
    check(e.OsError() == err, "wrong OS error", detail);
    check(e.what() == expectedText(code, err), "wrong text", detail);
}

// A link that may be lost at any moment refuses with EBADF once it is, and a device that
// has hung up refuses reads and modem-line changes with the reason it gave until then.
// A link counts as lost from the moment its monitoring thread meets the loss, before it
// has let go: a read that comes after the monitoring thread took a queued read failure
// gets EBADF, never the hang-up's reason in place of the failure it expected.
void checkErrorEither(const EComPort& e, int code, int err, int lossErr, bool lossPossible, bool closed,
                      const char* operation)
{
    if (lossPossible && e.OsError() == EBADF)
        return checkError(e, code, EBADF, operation);
    if (lossPossible && lossErr != 0 && e.OsError() == lossErr && err == 0)
        return checkError(e, code, lossErr, operation);
    checkError(e, code, closed ? EBADF : err, operation);
}

bool meansGone(int err) { return err == EIO || err == ENXIO || err == ENODEV; }

constexpr int errors[] = {EIO, EBUSY, ENOENT, EACCES, ENOTTY, EINVAL, EAGAIN, ENXIO, ENODEV};
constexpr FakeOp failable[] = {FakeOp::Open, FakeOp::QueueSizes, FakeOp::Line,     FakeOp::Timeouts,
                               FakeOp::Purge, FakeOp::Dtr,       FakeOp::Transmit, FakeOp::Read};
// Kept below the component's input queue (1024 bytes), so that nothing may be dropped.
constexpr std::size_t maxFedPerOpen = 1000;

class Sequence {
public:
    explicit Sequence(int handlerTakes) : handlerTakes_(handlerTakes)
    {
        auto device = std::make_unique<FakeDevice>();
        fake_ = device.get();
        port_ = std::make_unique<TComPort>(std::move(device), loop_);
        port_->Port = "/dev/fake0";
        // The handler keeps its own pointer: while the destructor closes the link,
        // events may still come, and port_ already reads null then.
        TComPort* port = port_.get();
        port_->OnRxChar = [this, port](TObject* sender, int count) { onRxChar(*port, sender, count); };
    }

    ~Sequence()
    {
        port_.reset();  // the destructor closes whatever is open
        checkEvents();
    }

    void step(Input& in)
    {
        switch (in.pick(9)) {
        case 0: open(); break;
        case 1: close(); break;
        case 2: dtr(in.byte() & 1); break;
        case 3: transmit(static_cast<char>(in.byte())); break;
        case 4: read(static_cast<int>(in.pick(9))); break;
        case 5: arrive(in); break;
        case 6: failNext(failable[in.pick(std::size(failable))], errors[in.pick(std::size(errors))]); break;
        case 7: hangUp(errors[in.pick(std::size(errors))]); break;
        case 8: settle(); break;
        }
        checkEvents();
        checkReadsSoFar();
        if (!lossPossible_)
            check(port_->Connected() == fake_->isOpen(), "Connected and the device disagree");
        check(fake_->usesWhileClosed() == 0, "the device was used while closed");
    }

private:
    void onRxChar(TComPort& port, TObject* sender, int count)
    {
        if (closed_)
            lateEvent_ = true;
        if (sender != &port || count < 1)
            badEvent_ = true;
        std::lock_guard lock(readMutex_);
        readSoFar_ += port.ReadStr(handlerTakes_);  // a failure ends the link: a loss
    }

    void open()
    {
        const bool was = port_->Connected();
        if (was && !lossPossible_) {
            const auto calls = setupCalls();
            port_->SetConnected(true);
            check(port_->Connected(), "an open link closed on open");
            check(setupCalls() == calls, "opening an open link touched the device");
            return;
        }
        if (lossPossible_ && was)
            return;  // open or lost, nobody can say which: nothing to check
        // The first step that is set to fail decides the error.
        int code = 0;
        int err = 0;
        for (auto [op, number] : {std::pair{FakeOp::Open, 1}, std::pair{FakeOp::QueueSizes, 9},
                                  std::pair{FakeOp::Line, 7}, std::pair{FakeOp::Timeouts, 8}}) {
            if (int e = fake_->nextFailure(op)) {
                code = number;
                err = e;
                break;
            }
        }
        {
            // A new link starts with nothing fed and nothing read.
            std::lock_guard lock(readMutex_);
            fed_.clear();
            readSoFar_.clear();
        }
        closed_ = false;
        try {
            port_->SetConnected(true);
            check(code == 0, "an open with a failing step succeeded", expectedText(code, err));
        } catch (const EComPort& e) {
            check(code != 0, "an open failed with no step set to fail", e.what());
            checkError(e, code, err, "open");
        }
        if (code != 0) {
            closed_ = true;
            check(!port_->Connected(), "a failed open left the link open");
            check(!fake_->isOpen(), "a failed open kept the device");
            return;
        }
        check(port_->Connected(), "an open did not open the link");
        lossPossible_ = fake_->nextFailure(FakeOp::Read) != 0;
        hangupErr_ = 0;  // the device is back
    }

    // Calls that only an open or a close makes; the monitoring thread's own are left out.
    std::size_t setupCalls() const
    {
        std::size_t n = 0;
        for (const auto& call : fake_->calls())
            n += call.op != FakeOp::Wait && call.op != FakeOp::Read && call.op != FakeOp::Transmit &&
                 call.op != FakeOp::Dtr;
        return n;
    }

    void close()
    {
        const bool was = port_->Connected();
        const int purgeErr = fake_->nextFailure(FakeOp::Purge);
        try {
            port_->SetConnected(false);
            if (was && !lossPossible_)
                check(purgeErr == 0 || meansGone(purgeErr), "a refused purge closed the link",
                      std::to_string(purgeErr));
        } catch (const EComPort& e) {
            check(was, "closing a closed link failed", e.what());
            checkError(e, 5, purgeErr, "close");
            check(port_->Connected() || lossPossible_, "a refused purge closed the link");
            return;
        }
        closed_ = true;
        lossPossible_ = false;
        hangupErr_ = 0;
        check(!port_->Connected(), "a close left the link open");
        check(!fake_->isOpen(), "a close kept the device");
    }

    void dtr(bool on)
    {
        const bool was = port_->Connected();
        const int err = fake_->nextFailure(FakeOp::Dtr);
        const auto before = fake_->calls(FakeOp::Dtr).size();
        try {
            port_->SetDTR(on);
            check(was, "DTR changed on a closed link");
            check(err == 0, "a refused DTR change succeeded");
            auto calls = fake_->calls(FakeOp::Dtr);
            check(calls.size() == before + 1 && calls.back().arg == on, "DTR did not reach the line");
        } catch (const EComPort& e) {
            checkErrorEither(e, 12, err, hangupErr_, lossPossible_, !was, "DTR");
            if (!was)
                check(fake_->calls(FakeOp::Dtr).size() == before, "DTR reached a closed line");
        }
    }

    void transmit(char byte)
    {
        const bool was = port_->Connected();
        const int err = fake_->nextFailure(FakeOp::Transmit);
        const std::string before = fake_->transmitted();
        try {
            port_->TransmitChar(byte);
            check(was, "a byte went out on a closed link");
            check(err == 0, "a refused byte was taken");
            check(fake_->transmitted() == before + byte, "the byte did not reach the line");
        } catch (const EComPort& e) {
            check(fake_->transmitted() == before, "a refused byte reached the line");
            checkErrorEither(e, 13, err, 0, lossPossible_, !was, "transmit");
        }
    }

    void read(int count)
    {
        std::lock_guard lock(readMutex_);
        const bool was = port_->Connected();
        const int err = fake_->nextFailure(FakeOp::Read);
        const std::size_t waiting = fed_.size() - readSoFar_.size();
        try {
            std::string got = port_->ReadStr(count);
            check(got.size() <= static_cast<std::size_t>(count), "read more than asked");
            if (!lossPossible_ && err == 0) {
                check(was, "read on a closed link");
                const std::size_t expected = std::min(waiting, static_cast<std::size_t>(count));
                check(got.size() == expected, "read fewer than were waiting",
                      std::to_string(got.size()) + " of " + std::to_string(expected));
            }
            readSoFar_ += got;
        } catch (const EComPort& e) {
            checkErrorEither(e, 3, err, hangupErr_, lossPossible_, !was, "read");
        }
    }

    void arrive(Input& in)
    {
        const std::size_t n = 1 + in.pick(16);
        std::string bytes;
        for (std::size_t i = 0; i < n; ++i)
            bytes += static_cast<char>(in.byte());
        std::lock_guard lock(readMutex_);
        if (!fake_->isOpen() || fed_.size() + n > maxFedPerOpen)
            return;
        fed_ += bytes;
        fake_->feed(bytes);
    }

    void failNext(FakeOp op, int err)
    {
        fake_->fail(op, err, 1);
        if (op == FakeOp::Read && port_->Connected())
            lossPossible_ = true;  // the monitoring thread may be the one to meet it
    }

    void hangUp(int err)
    {
        fake_->hangUp(err);
        if (port_->Connected()) {
            lossPossible_ = true;
            hangupErr_ = err;
        }
    }

    // Waits until the handler has taken what it will take: with two or more bytes waiting
    // and the handler reading, another event always follows.
    void settle()
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            std::size_t left = 0;
            {
                std::lock_guard lock(readMutex_);
                left = fed_.size() - readSoFar_.size();
            }
            if (left <= 1 || !port_->Connected())
                return;
            if (std::chrono::steady_clock::now() > until) {
                if (lossPossible_)
                    return;  // a loss may have come first
                fault("the handler stopped with bytes waiting", std::to_string(left));
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    void checkEvents()
    {
        check(!lateEvent_, "OnRxChar after a close had returned");
        check(!badEvent_, "OnRxChar with nothing waiting or from another sender");
    }

    void checkReadsSoFar()
    {
        std::lock_guard lock(readMutex_);
        check(readSoFar_.size() <= fed_.size() && fed_.compare(0, readSoFar_.size(), readSoFar_) == 0,
              "the bytes read are not the bytes that came, in order, once each");
    }

    const int handlerTakes_;
    korvane::ManualLoop loop_;  // the loss's news waits there, never run
    FakeDevice* fake_ = nullptr;
    std::unique_ptr<TComPort> port_;
    std::mutex readMutex_;  // the handler's and the test's reads, each with its record
    std::string fed_;       // since the last open
    std::string readSoFar_;
    std::atomic<bool> closed_{true};
    std::atomic<bool> lateEvent_{false};
    std::atomic<bool> badEvent_{false};
    bool lossPossible_ = false;  // a read failure or a hang-up may end the link at any moment
    int hangupErr_ = 0;          // what the device gave as it hung up, while the link may be open
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input in(data, size);
    Sequence sequence(1 + static_cast<int>(in.pick(3)));
    for (int steps = 0; in.more() && steps < 64; ++steps)
        sequence.step(in);
    return 0;
}
