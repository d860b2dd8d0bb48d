// Every setting of TComPort on the POSIX device, over a pseudo-terminal: it reaches the
// kernel's line, or the open fails at that setting's own step and leaves the line free.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "ComPort.h"
#include "ManualLoop.h"
#include "Eventually.h"
#include "PseudoTerminal.h"

using korvane::eventually;
using korvane::PseudoTerminal;

namespace {

// Opens ports on pseudo-terminals with settings changed from their defaults and checks what became
// of each. A Refused row makes SetConnected(true) throw, and the test then opens the same line
// itself to see that nothing kept it. A Taken row opens twice, without and with its setting, and
// reads the result from the kernel through the terminal's slave side. The last two tests cover the
// speeds and zero-byte removal. Each port is declared after the terminal and loop it uses, so it
// is destroyed before them.
struct Refused {
    const char* name;
    std::function<void(TComPort&)> set;
    int code;
    int err;
    // Found by googletest through argument-dependent lookup, so a failing row is reported by name
    // instead of as a dump of the struct's bytes.
    friend void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }
};

class RefusedSetting : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedSetting, FailsTheOpenAtItsStepAndLeavesTheLineFree)
{
    const auto& c = GetParam();
    PseudoTerminal pty;
    korvane::ManualLoop loop;
    TComPort port(korvane::makePosixDevice(), loop);
    port.Port = pty.slavePath();
    // The row's change is made before the open and everything else stays at its default, so a
    // refusal can only come from that change.
    c.set(port);
    try {
        port.SetConnected(true);
        // FAIL returns from the test at once, so an open that succeeds never reaches the checks
        // below the catch.
        FAIL() << "the open took it";
    } catch (const EComPort& e) {
        // The code names the step of the open that failed and OsError gives the reason. A setting
        // refused at the wrong step fails here even when the errno matches.
        EXPECT_EQ(e.Code(), c.code);
        EXPECT_EQ(e.OsError(), c.err);
    }
    EXPECT_FALSE(port.Connected());
    int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << "the line is still held: " << std::strerror(errno);
    // Root can open a line in exclusive mode, so a successful open alone proves little. The mode
    // is read back as well, and starting from 1 means that a request which stored nothing could
    // not pass for a free line.
    int exclusive = 1;
    EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    ::close(fd);
}

// The rows fall into three steps: line settings, timeouts and queue sizes. The name lambda turns
// each row's name into part of the test name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EachSetting, RefusedSetting,
    ::testing::Values(
        Refused{"OneAndAHalfStopBits", [](TComPort& p) { p.StopBits = sbOne5StopBits; }, opLineSettings, EINVAL},
        Refused{"MarkParity", [](TComPort& p) { p.Parity.Bits = prMark; }, opLineSettings, EINVAL},
        Refused{"SpaceParity", [](TComPort& p) { p.Parity.Bits = prSpace; }, opLineSettings, EINVAL},
        Refused{"ParityReplace", [](TComPort& p) { p.Parity.Replace = true; }, opLineSettings, EINVAL},
        Refused{"OutDSRFlow", [](TComPort& p) { p.FlowControl.OutDSRFlow = true; }, opLineSettings, EINVAL},
        Refused{"DtrHandshake", [](TComPort& p) { p.FlowControl.ControlDTR = dtrHandshake; }, opLineSettings, EINVAL},
        Refused{"DSRSensitivity", [](TComPort& p) { p.FlowControl.DSRSensitivity = true; }, opLineSettings, EINVAL},
        Refused{"OutCTSFlowAlone", [](TComPort& p) { p.FlowControl.OutCTSFlow = true; }, opLineSettings, EINVAL},
        Refused{"RtsHandshakeAlone", [](TComPort& p) { p.FlowControl.ControlRTS = rtsHandshake; }, opLineSettings,
                EINVAL},
        Refused{"XonXoffInStoppingOutput", [](TComPort& p) { p.FlowControl.XonXoffIn = true; }, opLineSettings,
                EINVAL},
        Refused{"EventChar", [](TComPort& p) { p.EventChar = 'E'; }, opLineSettings, EINVAL},
        Refused{"FewerEvents", [](TComPort& p) { p.Events = {evRxChar}; }, opLineSettings, EINVAL},
        Refused{"SyncMethod", [](TComPort& p) { p.SyncMethod = smThreadSync; }, opLineSettings, EINVAL},
        // A pseudo-terminal has no DTR or RTS to raise.
        Refused{"DtrEnableWithoutADtrLine", [](TComPort& p) { p.FlowControl.ControlDTR = dtrEnable; },
                opLineSettings, ENOTTY},
        Refused{"RtsEnableWithoutAnRtsLine", [](TComPort& p) { p.FlowControl.ControlRTS = rtsEnable; },
                opLineSettings, ENOTTY},
        Refused{"ReadInterval", [](TComPort& p) { p.Timeouts.ReadInterval = 0; }, opTimeouts, EINVAL},
        Refused{"ReadTotalMultiplier", [](TComPort& p) { p.Timeouts.ReadTotalMultiplier = 1; }, opTimeouts, EINVAL},
        Refused{"ReadTotalConstant", [](TComPort& p) { p.Timeouts.ReadTotalConstant = 10; }, opTimeouts, EINVAL},
        Refused{"NegativeWriteMultiplier", [](TComPort& p) { p.Timeouts.WriteTotalMultiplier = -1; }, opTimeouts,
                EINVAL},
        Refused{"NegativeWriteConstant", [](TComPort& p) { p.Timeouts.WriteTotalConstant = -1; }, opTimeouts,
                EINVAL},
        Refused{"NoInputQueue", [](TComPort& p) { p.Buffer.InputSize = 0; }, opQueueSizes, EINVAL},
        Refused{"NoOutputQueue", [](TComPort& p) { p.Buffer.OutputSize = 0; }, opQueueSizes, EINVAL}),
    [](const auto& info) { return std::string(info.param.name); });

struct Taken {
    const char* name;
    std::function<void(TComPort&)> set;
    // A pointer to member lets one test body look in c_cflag for some rows and in c_iflag for
    // others.
    tcflag_t termios::*field;
    tcflag_t bits;
    friend void PrintTo(const Taken& c, std::ostream* os) { *os << c.name; }
};

class TakenSetting : public ::testing::TestWithParam<Taken> {};

// The bits checked are ones the pseudo-terminal keeps as set; it pins data bits and
// parity itself.
TEST_P(TakenSetting, ReachesTheLineAndOnlyWhenAsked)
{
    const auto& c = GetParam();
    // The pass without the setting shows that the bit is off by default. Without it, a bit that
    // was set on every open would count as success.
    for (bool asked : {false, true}) {
        // A new terminal for each pass keeps the first open's line settings out of the second.
        PseudoTerminal pty;
        korvane::ManualLoop loop;
        TComPort port(korvane::makePosixDevice(), loop);
        port.Port = pty.slavePath();
        if (asked)
            c.set(port);
        ASSERT_NO_THROW(port.SetConnected(true));
        termios tio = pty.slaveTermios();
        // Comparing with the whole mask requires every bit of it, where a test for nonzero would
        // accept part of a mask with several bits.
        EXPECT_EQ((tio.*c.field & c.bits) == c.bits, asked) << (asked ? "asked for" : "not asked for");
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachSetting, TakenSetting,
    ::testing::Values(Taken{"TwoStopBits", [](TComPort& p) { p.StopBits = sbTwoStopBits; }, &termios::c_cflag, CSTOPB},
                      Taken{"RtsCtsHandshake",
                            [](TComPort& p) {
                                // Both halves are needed: either one alone is refused with EINVAL,
                                // as the OutCTSFlowAlone and RtsHandshakeAlone rows show.
                                p.FlowControl.OutCTSFlow = true;
                                p.FlowControl.ControlRTS = rtsHandshake;
                            },
                            &termios::c_cflag, CRTSCTS},
                      Taken{"XonXoffOut", [](TComPort& p) { p.FlowControl.XonXoffOut = true; }, &termios::c_iflag, IXON},
                      Taken{"XonXoffIn",
                            [](TComPort& p) {
                                // XonXoffIn is accepted here because TxContinueOnXoff goes with
                                // it; by itself it is the refused XonXoffInStoppingOutput row.
                                p.FlowControl.XonXoffIn = true;
                                p.FlowControl.TxContinueOnXoff = true;
                            },
                            &termios::c_iflag, IXOFF},
                      Taken{"ParityCheck", [](TComPort& p) { p.Parity.Check = true; }, &termios::c_iflag, INPCK}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Settings, EverySpeedReachesTheLine)
{
    struct Row {
        TBaudRate rate;
        speed_t speed;
    } rows[] = {{br110, B110},     {br300, B300},     {br600, B600},     {br1200, B1200},
                {br2400, B2400},   {br4800, B4800},   {br9600, B9600},   {br19200, B19200},
                {br38400, B38400}, {br57600, B57600}, {br115200, B115200}};
    PseudoTerminal pty;
    // All rows share one terminal. The port is local to the loop body, so it is gone before the
    // next row opens the same path.
    for (const auto& row : rows) {
        korvane::ManualLoop loop;
        TComPort port(korvane::makePosixDevice(), loop);
        port.Port = pty.slavePath();
        port.BaudRate = row.rate;
        ASSERT_NO_THROW(port.SetConnected(true)) << row.rate;
        termios tio = pty.slaveTermios();
        EXPECT_EQ(cfgetospeed(&tio), row.speed) << row.rate;
        EXPECT_EQ(cfgetispeed(&tio), row.speed) << row.rate;
    }
}

TEST(Settings, DiscardNullDropsZeroBytesOnTheLine)
{
    PseudoTerminal pty;
    korvane::ManualLoop loop;
    TComPort port(korvane::makePosixDevice(), loop);
    port.Port = pty.slavePath();
    port.DiscardNull = true;
    std::mutex m;
    std::string got;
    // The handler and the polling check below both touch the collected bytes, so each takes the
    // mutex.
    port.OnRxChar = [&](TObject*, int count) {
        auto bytes = port.ReadStr(count);
        std::lock_guard lock(m);
        got += bytes;
    };
    port.SetConnected(true);
    // The explicit length is needed because a string built from a bare literal would end at its
    // first zero byte, here leaving nothing.
    ASSERT_TRUE(pty.writeAll(std::string("\0K\0\0v\0", 6)));
    // A write of nothing but zeros must add no bytes, and the "!" sent after it shows that the
    // line still delivers.
    ASSERT_TRUE(pty.writeAll(std::string("\0\0\0", 3)));
    ASSERT_TRUE(pty.writeAll("!"));
    // Ten bytes go out and three should remain. If zeros got through, the count would reach three
    // too early or the comparison below would find them in the text.
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(m);
        return got.size() >= 3;
    }));
    // Closing ends the events, so the text can be compared without the lock. It also comes before
    // the mutex and string are destroyed, which happens ahead of the port because they were
    // declared later.
    port.SetConnected(false);
    EXPECT_EQ(got, "Kv!");
}

}  // namespace
