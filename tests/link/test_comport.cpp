// TComPort on the scripted fake: the order of open and close, each failing step's
// error, and the monitoring thread's events.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "ComPort.h"
#include "FakeDevice.h"
#include "ManualLoop.h"
#include "Eventually.h"

using namespace std::chrono_literals;
using korvane::FakeDevice;
using korvane::FakeOp;

using korvane::eventually;

namespace {

// Builds a closed port around a scripted device before each test. The test drives the component
// through `port`, then scripts failures, feeds bytes and reads the recorded calls through `fake`.
// Handlers run on the port's monitoring thread while the test body runs on its own, so tests share
// results through atomics or a mutex and wait with `eventually`.
struct PortFixture : ::testing::Test {
    PortFixture()
    {
        auto device = std::make_unique<FakeDevice>();
        // The raw pointer has to be taken before the move, because the port owns the device
        // afterwards. It is good only while the port lives, so nothing may use `fake` after
        // `port.reset()`.
        fake = device.get();
        port = std::make_unique<TComPort>(std::move(device), loop);
        port->Port = "/dev/fake0";
    }

    // Leaves out Wait and Read, which the monitoring thread issues at moments of its own, so that
    // the remaining calls come in an order a test can state exactly. Wake stays in, as the close
    // tests look for it.
    std::vector<FakeOp> ops() const
    {
        std::vector<FakeOp> result;
        for (const auto& call : fake->calls())
            if (call.op != FakeOp::Wait && call.op != FakeOp::Read)
                result.push_back(call.op);
        return result;
    }

    // Declared ahead of `port` because members are destroyed in reverse order: the port, which was
    // handed this loop, goes first.
    korvane::ManualLoop loop;
    FakeDevice* fake = nullptr;
    std::unique_ptr<TComPort> port;
};

}  // namespace

TEST_F(PortFixture, StartsClosedWithTheComponentsOwnQueueSizes)
{
    EXPECT_FALSE(port->Connected());
    EXPECT_EQ(port->Buffer.InputSize, 1024);
    EXPECT_EQ(port->Buffer.OutputSize, 1024);
    EXPECT_EQ(port->Timeouts.WriteTotalMultiplier, 100);
    EXPECT_EQ(port->Timeouts.WriteTotalConstant, 1000);
    // Building the component and assigning its Port must not reach the device; the first call
    // belongs to the open.
    EXPECT_TRUE(fake->calls().empty());
}

TEST_F(PortFixture, OpenRunsItsStepsInOrderWithTheLineRawAndQuiet)
{
    port->SetConnected(true);
    EXPECT_TRUE(port->Connected());
    // The exact list matters as much as its order: an additional Dtr or Purge during the open
    // would fail here too.
    EXPECT_THAT(ops(), ::testing::ElementsAre(FakeOp::Open, FakeOp::QueueSizes, FakeOp::Line, FakeOp::Timeouts));
    EXPECT_EQ(fake->openedPath(), "/dev/fake0");
    auto line = fake->line();
    EXPECT_EQ(line.baud, 9600);
    EXPECT_EQ(line.dataBits, 8);
    EXPECT_EQ(line.parity, 'N');
    // Stop bits are counted in tenths, so 10 is one stop bit and sbTwoStopBits shows up as 20 in
    // the field test below.
    EXPECT_EQ(line.stopBits, 10);
    EXPECT_FALSE(line.ctsFlow || line.dsrFlow || line.rtsHandshake || line.dtrHandshake || line.dsrSensitivity ||
                 line.xonXoffIn || line.xonXoffOut || line.parityCheck || line.parityReplace);
    // Opening leaves both DTR and RTS off; a caller who wants DTR raised asks for it afterwards
    // with SetDTR or resetPulse.
    EXPECT_FALSE(line.dtrOn);
    EXPECT_FALSE(line.rtsOn);
    auto timeouts = fake->timeouts();
    // In the Windows timeout convention, an interval of all ones with both read totals at zero
    // makes a read return at once with whatever is already queued, instead of waiting for more.
    EXPECT_EQ(timeouts.ReadInterval, -1);
    EXPECT_EQ(timeouts.ReadTotalMultiplier, 0);
    EXPECT_EQ(timeouts.ReadTotalConstant, 0);
    EXPECT_EQ(timeouts.WriteTotalMultiplier, 100);
    EXPECT_EQ(timeouts.WriteTotalConstant, 1000);
}

// Each field reaches the device as the field it means; a mix-up here would set the
// wrong line on a real port.
TEST_F(PortFixture, EachLineFieldReachesTheDeviceAsItself)
{
    // Each row sets one property and then inspects the settings the device received. Where two
    // fields are easily confused, the predicate also requires the other to be off: OutCTSFlow must
    // give ctsFlow without rtsHandshake, and rtsHandshake the reverse.
    struct Row {
        const char* name;
        std::function<void(TComPort&)> set;
        std::function<bool(const korvane::LineSettings&)> seen;
    } rows[] = {
        {"OutCTSFlow", [](TComPort& p) { p.FlowControl.OutCTSFlow = true; }, [](const auto& l) { return l.ctsFlow && !l.rtsHandshake; }},
        {"rtsHandshake", [](TComPort& p) { p.FlowControl.ControlRTS = rtsHandshake; }, [](const auto& l) { return l.rtsHandshake && !l.ctsFlow && !l.rtsOn; }},
        {"rtsEnable", [](TComPort& p) { p.FlowControl.ControlRTS = rtsEnable; }, [](const auto& l) { return l.rtsOn && !l.rtsHandshake; }},
        {"OutDSRFlow", [](TComPort& p) { p.FlowControl.OutDSRFlow = true; }, [](const auto& l) { return l.dsrFlow && !l.dtrHandshake; }},
        {"dtrHandshake", [](TComPort& p) { p.FlowControl.ControlDTR = dtrHandshake; }, [](const auto& l) { return l.dtrHandshake && !l.dsrFlow && !l.dtrOn; }},
        {"dtrEnable", [](TComPort& p) { p.FlowControl.ControlDTR = dtrEnable; }, [](const auto& l) { return l.dtrOn && !l.dtrHandshake; }},
        {"DSRSensitivity", [](TComPort& p) { p.FlowControl.DSRSensitivity = true; }, [](const auto& l) { return l.dsrSensitivity; }},
        {"XonXoffOut", [](TComPort& p) { p.FlowControl.XonXoffOut = true; }, [](const auto& l) { return l.xonXoffOut && !l.xonXoffIn; }},
        {"XonXoffIn", [](TComPort& p) { p.FlowControl.XonXoffIn = true; }, [](const auto& l) { return l.xonXoffIn && !l.xonXoffOut; }},
        {"TxContinueOnXoff", [](TComPort& p) { p.FlowControl.TxContinueOnXoff = true; }, [](const auto& l) { return l.txContinueOnXoff; }},
        {"Parity.Check", [](TComPort& p) { p.Parity.Check = true; }, [](const auto& l) { return l.parityCheck && !l.parityReplace; }},
        {"Parity.Replace", [](TComPort& p) { p.Parity.Replace = true; }, [](const auto& l) { return l.parityReplace && !l.parityCheck; }},
        {"prOdd", [](TComPort& p) { p.Parity.Bits = prOdd; }, [](const auto& l) { return l.parity == 'O'; }},
        {"prSpace", [](TComPort& p) { p.Parity.Bits = prSpace; }, [](const auto& l) { return l.parity == 'S'; }},
        {"dbSeven", [](TComPort& p) { p.DataBits = dbSeven; }, [](const auto& l) { return l.dataBits == 7; }},
        {"sbTwoStopBits", [](TComPort& p) { p.StopBits = sbTwoStopBits; }, [](const auto& l) { return l.stopBits == 20; }},
        {"br115200", [](TComPort& p) { p.BaudRate = br115200; }, [](const auto& l) { return l.baud == 115200; }},
    };
    for (const auto& row : rows) {
        // A fresh device and port for each row keep one row's setting from carrying over into the
        // next, which the "and not the other" predicates depend on.
        auto device = std::make_unique<FakeDevice>();
        FakeDevice& seen = *device;
        korvane::ManualLoop loop;
        TComPort p(std::move(device), loop);
        p.Port = "/dev/fake0";
        row.set(p);
        // The port is left open on purpose of brevity: its destructor closes the link at the end
        // of the iteration, before `loop` goes, since locals are destroyed in reverse order.
        p.SetConnected(true);  // the fake takes any line
        EXPECT_TRUE(row.seen(seen.line())) << row.name;
    }
}

TEST_F(PortFixture, WriteTimeoutsReachTheDevice)
{
    // The two values differ from the defaults of 100 and 1000 and from each other, so neither a
    // missed copy nor a swap of the two could pass.
    port->Timeouts.WriteTotalMultiplier = 7;
    port->Timeouts.WriteTotalConstant = 250;
    port->SetConnected(true);
    EXPECT_EQ(fake->timeouts().WriteTotalMultiplier, 7);
    EXPECT_EQ(fake->timeouts().WriteTotalConstant, 250);
}

// The component refuses what it does not offer itself, whatever the device would take.
TEST_F(PortFixture, SettingsTheComponentCannotHonourFailTheOpenAtTheirStep)
{
    // `code` is the step at which the open must stop: event and synchronisation settings count as
    // line settings, buffer sizes as queue sizes. The fake is not told to fail, so the EINVAL has
    // to come from the component itself.
    struct Row {
        const char* name;
        std::function<void(TComPort&)> set;
        int code;
    } rows[] = {
        {"EventChar", [](TComPort& p) { p.EventChar = '\n'; }, opLineSettings},
        {"Events without evRxFlag", [](TComPort& p) { p.Events.erase(evRxFlag); }, opLineSettings},
        {"Events empty", [](TComPort& p) { p.Events.clear(); }, opLineSettings},
        {"smThreadSync", [](TComPort& p) { p.SyncMethod = smThreadSync; }, opLineSettings},
        {"smWindowSync", [](TComPort& p) { p.SyncMethod = smWindowSync; }, opLineSettings},
        {"InputSize 0", [](TComPort& p) { p.Buffer.InputSize = 0; }, opQueueSizes},
        {"InputSize negative", [](TComPort& p) { p.Buffer.InputSize = -1; }, opQueueSizes},
        {"OutputSize negative", [](TComPort& p) { p.Buffer.OutputSize = -4096; }, opQueueSizes},
    };
    for (const auto& row : rows) {
        auto device = std::make_unique<FakeDevice>();
        FakeDevice& seen = *device;
        korvane::ManualLoop loop;
        TComPort p(std::move(device), loop);
        p.Port = "/dev/fake0";
        row.set(p);
        try {
            p.SetConnected(true);
            // Records the failure without leaving the test, so the remaining rows still run.
            ADD_FAILURE() << row.name << " was taken";
        } catch (const EComPort& e) {
            EXPECT_EQ(e.Code(), row.code) << row.name;
            EXPECT_EQ(e.OsError(), EINVAL) << row.name;
        }
        EXPECT_FALSE(p.Connected()) << row.name;
        // The refusal must also leave the device closed, whichever step it came at, or the port
        // would stay occupied after a failed open.
        EXPECT_FALSE(seen.isOpen()) << row.name;
    }
}

TEST_F(PortFixture, CloseRunsItsStepsInOrder)
{
    port->SetConnected(true);
    // Forgets the calls made by the open, so that index 0 below is the first step of the close.
    fake->clearCalls();
    port->SetConnected(false);
    EXPECT_FALSE(port->Connected());
    EXPECT_FALSE(fake->isOpen());
    auto seen = ops();
    // With three or more entries, the first, second and last are distinct, and the indexing below
    // stays in range. Calls between Wake and Close are allowed and not checked.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), FakeOp::Purge);
    EXPECT_EQ(seen[1], FakeOp::Wake);
    EXPECT_EQ(seen.back(), FakeOp::Close);
}

TEST_F(PortFixture, OpeningAnOpenLinkAndClosingAClosedOneTouchNothing)
{
    // Closing a link that was not opened must return quietly, neither throwing nor calling the
    // device.
    port->SetConnected(false);
    EXPECT_TRUE(fake->calls().empty());
    port->SetConnected(true);
    fake->clearCalls();
    port->SetConnected(true);
    // Uses the filtered list, because the monitoring thread of the open link may still record
    // waits and reads after clearCalls.
    EXPECT_THAT(ops(), ::testing::IsEmpty());
}

// One failing step of the open: the errno the fake reports there, and the operation code,
// exception text and stderr line that must follow. PrintTo lets GoogleTest show a row as its step
// and errno instead of raw bytes.
struct OpenFailure {
    FakeOp step;
    int err;
    int code;
    const char* text;
    const char* said;  // the line on stderr; empty: none
    friend void PrintTo(const OpenFailure& c, std::ostream* os) { *os << korvane::fakeOpName(c.step) << ' ' << c.err; }
};

class OpenFailureTest : public PortFixture, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenFailureTest, GivesItsNumberAndTextAndReleasesThePort)
{
    const auto& c = GetParam();
    // The name and the path differ so that the stderr line can be checked for both, as in "COM1
    // (/dev/ttyUSB0)".
    port->Port = "COM1";
    port->DevicePath = "/dev/ttyUSB0";
    // The failure is armed for one call only, which is why the second open further down can
    // succeed with no further setup.
    fake->fail(c.step, c.err, 1);
    ::testing::internal::CaptureStderr();
    try {
        port->SetConnected(true);
        ADD_FAILURE() << "open did not fail";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Code(), c.code);
        EXPECT_EQ(e.OsError(), c.err);
        EXPECT_STREQ(e.what(), c.text);  // the box's text, as the design has it
    }
    // The box names neither the device nor the reason in words; stderr does.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), *c.said ? std::string(c.said) + "\n" : "");
    EXPECT_FALSE(port->Connected());
    EXPECT_FALSE(fake->isOpen());
    // An open that failed must not have moved DTR on its way out.
    EXPECT_TRUE(fake->calls(FakeOp::Dtr).empty());

    // The next open starts again from the beginning and succeeds.
    fake->clearCalls();
    port->SetConnected(true);
    EXPECT_TRUE(port->Connected());
    // Starting with Open again shows that the retry repeats the whole sequence and does not resume
    // at the step that failed.
    EXPECT_EQ(ops().front(), FakeOp::Open);
}

// The numbers in the texts are Linux errno values, for example EBUSY as 16 and ELOOP as 40. Only
// failures of the Open step expect a line on stderr. The name generator joins step and errno,
// because test names must be unique and three rows share the Open step.
INSTANTIATE_TEST_SUITE_P(
    EachStep, OpenFailureTest,
    ::testing::Values(OpenFailure{FakeOp::Open, ENOENT, 1, "Unable to open com port (win error code: 2)",
                                  "COM1 (/dev/ttyUSB0): cannot open the device: No such file or directory (error 2)"},
                      OpenFailure{FakeOp::Open, EBUSY, 1, "Unable to open com port (win error code: 16)",
                                  "COM1 (/dev/ttyUSB0): cannot open the device: Device or resource busy (error 16)"},
                      OpenFailure{FakeOp::Open, ELOOP, 1, "Unable to open com port (win error code: 40)",
                                  "COM1 (/dev/ttyUSB0): cannot open the device: Too many levels of symbolic links "
                                  "(error 40)"},
                      OpenFailure{FakeOp::QueueSizes, EINVAL, 9, "SetupComm function failed (win error code: 22)", ""},
                      OpenFailure{FakeOp::Line, EIO, 7, "SetCommState function failed (win error code: 5)", ""},
                      OpenFailure{FakeOp::Timeouts, ENOTTY, 8, "SetCommTimeouts failed (win error code: 25)", ""}),
    [](const auto& info) { return std::string(korvane::fakeOpName(info.param.step)) + std::to_string(info.param.err); });

// The purge is the first step of a close, so when it is refused nothing has been taken down yet:
// the error is thrown, and the link and its thread carry on as before.
TEST_F(PortFixture, RefusedPurgeKeepsTheLinkOpen)
{
    std::atomic<int> events{0};
    // Reading both bytes empties the queue, so "ab" accounts for exactly one event.
    port->OnRxChar = [&](TObject*, int) { port->ReadStr(2); ++events; };
    port->SetConnected(true);
    fake->fail(FakeOp::Purge, EPERM, 1);
    try {
        port->SetConnected(false);
        FAIL() << "close did not fail";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Code(), 5);
        EXPECT_STREQ(e.what(), "PurgeComm function failed (win error code: 1)");
    }
    EXPECT_TRUE(port->Connected());
    EXPECT_TRUE(fake->isOpen());
    // The monitoring thread still runs: bytes still raise events.
    fake->feed("ab");
    EXPECT_TRUE(eventually([&] { return events == 1; }));
}

TEST_F(PortFixture, RefusedDtrAndTransmitKeepTheLinkOpen)
{
    port->SetConnected(true);
    // Both failures are armed up front; each waits for its own operation, so the DTR error does
    // not use up the one meant for the transmit.
    fake->fail(FakeOp::Dtr, ENOTTY, 1);
    fake->fail(FakeOp::Transmit, EIO, 1);
    try {
        port->SetDTR(true);
        FAIL();
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Code(), 12);
        EXPECT_STREQ(e.what(), "EscapeCommFunction function failed (win error code: 25)");
    }
    try {
        port->TransmitChar('J');
        FAIL();
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Code(), 13);
        EXPECT_STREQ(e.what(), "TransmitCommChar function failed (win error code: 5)");
    }
    EXPECT_TRUE(port->Connected());
    port->TransmitChar('K');
    // Only "K" went out: the refused 'J' is neither sent nor kept for a later attempt.
    EXPECT_EQ(fake->transmitted(), "K");
}

TEST_F(PortFixture, OperationsOnAClosedLinkFailAndReachNoLine)
{
    // On a closed link each operation reports the same code as when the device refuses it: 12 for
    // DTR, 13 for a transmit. resetPulse gives 12 because it works through DTR.
    struct Case {
        std::function<void()> call;
        int code;
    } cases[] = {
        {[&] { port->SetDTR(false); }, 12},
        {[&] { port->SetDTR(true); }, 12},
        {[&] { port->TransmitChar('J'); }, 13},
        {[&] { korvane::resetPulse(*port); }, 12},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no error for operation " << c.code;
        } catch (const EComPort& e) {
            EXPECT_EQ(e.Code(), c.code);
            // Only the end of the text is checked, so the test does not fix which system error
            // number a closed link reports.
            EXPECT_THAT(e.what(), ::testing::EndsWith(")"));
        }
    }
    EXPECT_TRUE(fake->calls().empty());
}

TEST_F(PortFixture, ResetPulseHoldsDtrOffForAtLeast150ms)
{
    port->SetConnected(true);
    korvane::resetPulse(*port);
    auto dtr = fake->calls(FakeOp::Dtr);
    ASSERT_EQ(dtr.size(), 2u);
    // The pulse is exactly two calls, off (0) and then on (1), so DTR is left on afterwards.
    EXPECT_EQ(dtr[0].arg, 0);
    EXPECT_EQ(dtr[1].arg, 1);
    // Only a lower bound is checked, since a sleeping thread may wake later than asked on a busy
    // machine.
    EXPECT_GE(dtr[1].at - dtr[0].at, 150ms);
}

TEST_F(PortFixture, ThirdByteWaitsForMoreAndFourBytesGiveTwoEvents)
{
    // Count is what was queued when the event was raised, not what the handler takes. "abc" gives
    // 3 and a read of "ab"; the single "c" left over raises nothing until "d" makes it 2. "wxyz"
    // gives 4, then 2 for the remaining pair.
    std::mutex m;
    std::vector<std::pair<int, std::string>> seen;  // Count, bytes read
    port->OnRxChar = [&](TObject* sender, int count) {
        EXPECT_EQ(sender, port.get());
        auto bytes = port->ReadStr(2);
        std::lock_guard lock(m);
        seen.emplace_back(count, bytes);
    };
    // Copies the list under the lock, so comparisons work on a stable copy while the handler may
    // still be appending.
    auto snapshot = [&] { std::lock_guard lock(m); return seen; };
    port->SetConnected(true);

    fake->feed("abc");
    ASSERT_TRUE(eventually([&] { return snapshot().size() == 1; }));
    std::this_thread::sleep_for(50ms);  // a second event here would be a fault
    EXPECT_EQ(snapshot(), (std::vector<std::pair<int, std::string>>{{3, "ab"}}));

    fake->feed("d");
    ASSERT_TRUE(eventually([&] { return snapshot().size() == 2; }));
    EXPECT_EQ(snapshot()[1], (std::pair<int, std::string>{2, "cd"}));

    fake->feed("wxyz");
    ASSERT_TRUE(eventually([&] { return snapshot().size() == 4; }));
    EXPECT_EQ(snapshot()[2], (std::pair<int, std::string>{4, "wx"}));
    EXPECT_EQ(snapshot()[3], (std::pair<int, std::string>{2, "yz"}));
}

TEST_F(PortFixture, NothingIsRaisedOrReadAgainAfterClose)
{
    std::atomic<int> events{0};
    std::atomic<bool> closed{false};
    std::atomic<bool> lateEvent{false};
    // Reads nothing, so "queued" may raise several events; the test therefore waits for at least
    // one and does not count them.
    port->OnRxChar = [&](TObject*, int) {
        if (closed)
            lateEvent = true;
        ++events;
        // Leaves every byte queued so that close has something to discard.
    };
    port->SetConnected(true);
    fake->feed("queued");
    ASSERT_TRUE(eventually([&] { return events >= 1; }));
    port->SetConnected(false);
    // Set only once the close has returned, so an event that was still finishing during the close
    // is not taken for a late one.
    closed = true;
    fake->feed("late");
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(lateEvent);

    // With the handler gone, the ReadStr below is the only reader. Its empty result shows that
    // neither "queued" nor the "late" bytes fed while closed survive into the new connection.
    port->OnRxChar = nullptr;
    port->SetConnected(true);
    EXPECT_EQ(port->ReadStr(10), "");
}

TEST_F(PortFixture, CloseDuringABacklogRaisesNoFurtherEvent)
{
    // With 2000 bytes read two at a time, an undisturbed backlog would raise 1000 events, so a
    // thread that missed the stop request would be noticed.
    port->Buffer.InputSize = 4096;  // the whole backlog is in the port's queue at once
    std::atomic<int> events{0};
    std::atomic<bool> inHandler{false};
    port->OnRxChar = [&](TObject*, int) {
        inHandler = true;
        port->ReadStr(2);
        if (++events == 1) {
            // Hold the first event until the close has asked the thread to stop.
            EXPECT_TRUE(eventually([&] { return !fake->calls(FakeOp::Wake).empty(); }));
        }
        inHandler = false;
    };
    port->SetConnected(true);
    fake->feed(std::string(2000, '\x07'));
    // The close must start while the first event is running; closing earlier could leave no event
    // at all to hold.
    ASSERT_TRUE(eventually([&] { return events >= 1; }));
    port->SetConnected(false);
    // The close has to wait for the running handler, since callers may destroy what the handler
    // uses as soon as SetConnected(false) returns.
    EXPECT_FALSE(inHandler) << "the close returned while an event was still running";
    EXPECT_EQ(events, 1) << "events went on after the close was asked for";
    EXPECT_FALSE(port->Connected());
}

TEST_F(PortFixture, DestructorClosesTheLink)
{
    std::atomic<int> closes{0};
    // Counts in a local variable because the fake is destroyed along with the port, so its call
    // list cannot be consulted after the reset.
    fake->onClose = [&] { ++closes; };
    port->SetConnected(true);
    port.reset();
    EXPECT_EQ(closes, 1);
}

// The device a port's name opens is the port's own setting: two ports named COM1 may
// open different devices, and nothing else in the process moves them. Without one, the
// name is the device path.
TEST(PortName, DevicePathIsWhatTheNameOpens)
{
    // The first row opens the DevicePath and not the name; the second leaves DevicePath empty, so
    // the name itself is opened.
    struct Row {
        const char* port;
        const char* devicePath;
        const char* opened;
    } rows[] = {
        {"COM1", "/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"/dev/pts/7", "", "/dev/pts/7"},
    };
    for (const auto& row : rows) {
        auto device = std::make_unique<FakeDevice>();
        FakeDevice* fake = device.get();
        korvane::ManualLoop loop;
        TComPort port(std::move(device), loop);
        port.Port = row.port;
        port.DevicePath = row.devicePath;
        port.SetConnected(true);
        EXPECT_EQ(fake->openedPath(), row.opened) << row.devicePath;
        port.SetConnected(false);
    }
}

TEST_F(PortFixture, DiscardNullDropsZeroBytesAndOnlyThen)
{
    for (bool discard : {true, false}) {
        std::mutex m;
        std::string got;
        // Takes everything the event announces, so the zero bytes that were kept show up in `got`
        // at their original places.
        port->OnRxChar = [&](TObject*, int count) {
            auto bytes = port->ReadStr(count);
            std::lock_guard lock(m);
            got += bytes;
        };
        port->DiscardNull = discard;
        port->SetConnected(true);
        // The explicit length is needed because a string built from the bare literal would end at
        // its first zero byte, here before any content.
        fake->feed(std::string("\0a\0\0b\0", 6));
        fake->feed(std::string("\0\0", 2));  // nothing but zeros: no event, no spin
        fake->feed("c");
        // The three feeds hold 6 + 2 + 1 = 9 bytes; dropping the six zeros leaves "abc".
        const std::string wanted = discard ? "abc" : std::string("\0a\0\0b\0\0\0c", 9);
        EXPECT_TRUE(eventually([&] {
            std::lock_guard lock(m);
            return got.size() >= wanted.size();
        }));
        // Once the close has returned no handler is running, so `got` can be compared without the
        // lock. Clearing OnRxChar then drops the references to `m` and `got` before this iteration
        // destroys them.
        port->SetConnected(false);
        EXPECT_EQ(got, wanted) << "DiscardNull " << discard;
        port->OnRxChar = nullptr;
    }
}

TEST_F(PortFixture, BytesAReadOnAnotherThreadTookInStillRaiseAnEvent)
{
    std::mutex m;
    std::string handlerRead;
    // Takes the lock before reading, so while the test holds `m` the handler cannot take any bytes
    // ahead of the ReadStr(1) below.
    port->OnRxChar = [&](TObject*, int) {
        std::lock_guard lock(m);
        handlerRead += port->ReadStr(2);
    };
    port->SetConnected(true);
    // The read here takes all ten in from the device and keeps one; the device has
    // nothing left to signal, yet nine bytes wait for the handler.
    {
        std::lock_guard lock(m);
        fake->feed("0123456789");
        EXPECT_EQ(port->ReadStr(1), "0");
    }
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(m);
        // Nine bytes remain after "0"; reads of two take "12", "34", "56" and "78", which makes
        // eight, and the single "9" stays queued.
        return handlerRead.size() >= 8;
    })) << "no event for the bytes another reader took in";
    std::lock_guard lock(m);
    EXPECT_EQ(handlerRead, "12345678");  // the ninth waits for a partner, as ever
}
