// The in-process board on its own, as a device (test_virtual_board_port.cpp: behind a
// real TComPort). No toolkit: the Windows build runs it under Wine.

#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "Eventually.h"
#include "OsError.h"
#include "VirtualBoardDevice.h"

using namespace std::chrono_literals;
using korvane::BoardProbe;
using korvane::LineSettings;
using korvane::SerialDevice;
using korvane::VirtualBoardDevice;
using korvane::WaitResult;

namespace {

// Exercises a VirtualBoardDevice by direct calls. The tests share DeviceFixture, which gives each
// one a fresh, closed device that openIt() opens and configures. Since wait() blocks, waitWhile()
// runs it on a second thread while the test thread raises DTR or calls wake(), and the probe tells
// when that thread is asleep. Two tables drive the refusals: operations on a closed device, and
// line settings that an open one must reject.
constexpr auto bound = 10s;  // only keeps a broken test from hanging

// ---- the device alone

struct DeviceFixture : ::testing::Test {
    void openIt()
    {
        ASSERT_EQ(device.open("COM1"), 0);
        ASSERT_EQ(device.configureLine(LineSettings{}), 0);
    }

    // Runs wait() on another thread while `meanwhile` runs here. A wait that outlasts the
    // bound is ended by closing the device, so a broken test fails instead of hanging.
    std::optional<WaitResult> waitWhile(const std::function<void()>& meanwhile)
    {
        // The launch policy forces a real thread: a deferred task would not start before get(),
        // and wait_for() could never report it ready.
        auto waiter = std::async(std::launch::async, [this] {
            int err = 0;
            return device.wait(err);
        });
        meanwhile();
        if (waiter.wait_for(bound) == std::future_status::ready)
            return waiter.get();
        // The other thread still uses the device, so it has to be let out and finish before the
        // fixture goes. The empty result equals no WaitResult, which fails the caller's
        // comparison.
        device.close();
        waiter.wait();
        return std::nullopt;
    }

    // Whether the wait on the other thread has gone to sleep on the board.
    bool waitFallsAsleep()
    {
        // Tests call this before the event they try out, so that it meets a thread already blocked
        // and not one that has yet to call wait().
        return korvane::eventually([probe = device.probe()] { return probe->waitAsleep(); }, bound);
    }

    std::size_t waiting()
    {
        std::size_t count = 0;
        EXPECT_EQ(device.bytesWaiting(count), 0);
        return count;
    }

    VirtualBoardDevice device;
};

// `call` reduces an operation to its error code; `name` becomes the test's suffix, so it must be
// unique.
struct ClosedOp {
    const char* name;
    std::function<int(SerialDevice&)> call;
    friend void PrintTo(const ClosedOp& c, std::ostream* os) { *os << c.name; }
};

class ClosedDeviceTest : public DeviceFixture, public ::testing::WithParamInterface<ClosedOp> {};

TEST_P(ClosedDeviceTest, RefusesWithBadDescriptor)
{
    EXPECT_EQ(GetParam().call(device), korvane::errBadHandle) << "never opened";
    openIt();
    device.close();
    EXPECT_EQ(GetParam().call(device), korvane::errBadHandle) << "closed again";
}

INSTANTIATE_TEST_SUITE_P(
    EachOperation, ClosedDeviceTest,
    ::testing::Values(
        ClosedOp{"QueueSizes", [](SerialDevice& d) { return d.setQueueSizes(4096, 4096); }},
        ClosedOp{"Line", [](SerialDevice& d) { return d.configureLine(LineSettings{}); }},
        ClosedOp{"Timeouts", [](SerialDevice& d) { return d.setTimeouts({}); }},
        ClosedOp{"Purge", [](SerialDevice& d) { return d.purge(); }},
        ClosedOp{"Dtr", [](SerialDevice& d) { return d.setDtr(true); }},
        ClosedOp{"Rts", [](SerialDevice& d) { return d.setRts(true); }},
        ClosedOp{"ModemLines", [](SerialDevice& d) { unsigned l = 0; return d.modemLines(l); }},
        ClosedOp{"BytesWaiting", [](SerialDevice& d) { std::size_t n = 0; return d.bytesWaiting(n); }},
        ClosedOp{"Read", [](SerialDevice& d) { unsigned char b[4]; std::size_t got = 0; return d.read(b, 4, got); }},
        ClosedOp{"Transmit", [](SerialDevice& d) { return d.transmitByte('J'); }},
        ClosedOp{"Wait", [](SerialDevice& d) {
                     // wait() gives its error through a reference, so a Hangup is turned into that
                     // code and any other result into -1. It runs on the test thread, without
                     // waitWhile(), so a closed device has to answer at once.
                     int err = 0;
                     return d.wait(err) == WaitResult::Hangup ? err : -1;
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceFixture, OpensOnlyOnce)
{
    EXPECT_EQ(device.open("COM1"), 0);  // a name only: the board is in process
    EXPECT_EQ(device.open("COM1"), korvane::errBusy);
}

struct RefusedLine {
    const char* name;
    // Spoils one field of the default settings, which openIt() has shown to be accepted, so a
    // refusal comes from that field.
    std::function<void(LineSettings&)> change;
    friend void PrintTo(const RefusedLine& c, std::ostream* os) { *os << c.name; }
};

class RefusedLineTest : public DeviceFixture, public ::testing::WithParamInterface<RefusedLine> {};

TEST_P(RefusedLineTest, IsRefusedAsTheTerminalDeviceRefusesIt)
{
    openIt();
    LineSettings line;
    GetParam().change(line);
    EXPECT_EQ(device.configureLine(line), korvane::errInvalid);
}

INSTANTIATE_TEST_SUITE_P(Settings, RefusedLineTest,
                         ::testing::Values(RefusedLine{"OddBaud", [](LineSettings& l) { l.baud = 12345; }},
                                           RefusedLine{"OneAndAHalfStopBits", [](LineSettings& l) { l.stopBits = 15; }},
                                           RefusedLine{"MarkParity", [](LineSettings& l) { l.parity = 'M'; }},
                                           RefusedLine{"DsrFlow", [](LineSettings& l) { l.dsrFlow = true; }},
                                           RefusedLine{"NineDataBits", [](LineSettings& l) { l.dataBits = 9; }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceFixture, OnlyImmediateReadTimeoutsAreTaken)
{
    openIt();
    EXPECT_EQ(device.setTimeouts({-1, 0, 0}), 0);
    // Each refused row changes one value of the accepted one: here the first goes from -1 to 10,
    // below the third from 0 to 100.
    EXPECT_EQ(device.setTimeouts({10, 0, 0}), korvane::errInvalid);
    EXPECT_EQ(device.setTimeouts({-1, 0, 100}), korvane::errInvalid);
}

TEST_F(DeviceFixture, WakeEndsAWaitThatNothingElseWouldEnd)
{
    openIt();  // DTR off: the board is silent
    auto result = waitWhile([this] {
        ASSERT_TRUE(waitFallsAsleep());
        device.wake();
    });
    EXPECT_EQ(result, WaitResult::Woken);
}

TEST_F(DeviceFixture, AWakeBeforeTheWaitIsKeptForIt)
{
    openIt();
    device.wake();
    // The wake came before the waiting thread existed; were it lost, the wait would run to the
    // bound and give no result.
    EXPECT_EQ(waitWhile([] {}), WaitResult::Woken);
}

TEST_F(DeviceFixture, RaisingDtrWakesAWaiterForTheFirstReport)
{
    openIt();
    auto result = waitWhile([this] {
        ASSERT_TRUE(waitFallsAsleep()) << "blocked on the silent board first";
        ASSERT_EQ(device.setDtr(true), 0);
    });
    ASSERT_EQ(result, WaitResult::Readable);

    unsigned char buffer[16];
    std::size_t got = 0;
    ASSERT_EQ(device.read(buffer, sizeof buffer, got), 0);
    EXPECT_GE(got, 2u);
    EXPECT_EQ(got % 2, 0u);
    // The first read took what was queued, so this one should find only what arrived since: fewer
    // than four two-byte reports, under 8 bytes, and possibly none.
    ASSERT_EQ(device.read(buffer, sizeof buffer, got), 0);  // never blocks
    EXPECT_LT(got, 2u * 4);
}

TEST_F(DeviceFixture, PurgeDiscardsTheReportsNotYetRead)
{
    openIt();
    ASSERT_EQ(device.setDtr(true), 0);
    ASSERT_TRUE(korvane::eventually([this] { return waiting() >= 2u * 10; }, bound)) << "ten reports, none read";
    std::size_t before = waiting();
    ASSERT_EQ(device.purge(), 0);
    // The board goes on reporting after the purge, so the queue need not be empty, only shorter.
    // An even count means that whole reports remain.
    EXPECT_LT(waiting(), before);
    EXPECT_EQ(waiting() % 2, 0u);
}

TEST_F(DeviceFixture, TheProbeOutlivesTheDevice)
{
    std::shared_ptr<const BoardProbe> probe;
    {
        VirtualBoardDevice gone;
        probe = gone.probe();
        ASSERT_EQ(gone.open("COM1"), 0);
        ASSERT_EQ(gone.setDtr(true), 0);
        ASSERT_EQ(gone.transmitByte('J'), 0);
        ASSERT_EQ(gone.transmitByte(7), 0);
    }
    // The device was destroyed while open with DTR up, so this state shows that destruction closes
    // it too.
    auto state = probe->state();
    EXPECT_TRUE(state.inReset) << "closing the port drops DTR";
    EXPECT_EQ(state.setPoint, 0);
    // Raising DTR once is the one restart; dropping back into reset adds none.
    EXPECT_EQ(state.restarts, 1);
}

}  // namespace
