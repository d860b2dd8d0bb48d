// TComPort on the POSIX device over a pseudo-terminal: what reaches the kernel's line,
// the bytes both ways, the events, the exclusive open and a line that hangs up.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ComPort.h"
#include "ManualLoop.h"
#include "PseudoTerminal.h"
#include "Eventually.h"

using namespace std::chrono_literals;
using korvane::PseudoTerminal;

using korvane::eventually;

namespace {

using Event = std::pair<int, std::string>;  // Count, bytes the handler read

class PtyPort : public ::testing::Test {
protected:
    PtyPort() { port.Port = pty.slavePath(); }

    // A handler that reads `perEvent` bytes each time (everything waiting when 0).
    void readOnEvent(int perEvent)
    {
        port.OnRxChar = [this, perEvent](TObject* sender, int count) {
            EXPECT_EQ(sender, &port);
            auto bytes = port.ReadStr(perEvent > 0 ? perEvent : count);
            std::lock_guard lock(mutex);
            seen.emplace_back(count, bytes);
            received += bytes;
        };
    }
    std::vector<Event> events() const
    {
        std::lock_guard lock(mutex);
        return seen;
    }
    std::string bytesRead() const
    {
        std::lock_guard lock(mutex);
        return received;
    }

    mutable std::mutex mutex;
    std::vector<Event> seen;
    std::string received;
    PseudoTerminal pty;
    korvane::ManualLoop loop;
    TComPort port{korvane::makePosixDevice(), loop};  // last, so it closes before the master goes
};

struct Flag {
    const char* name;
    tcflag_t termios::*field;
    tcflag_t bits;
    bool wanted;
};
#define KV_FLAG(field, bits, wanted) Flag{#bits, &termios::field, bits, wanted}

// CS8, CREAD and no parity are missing: the pty pins them itself, so they prove nothing here.
const Flag rawLine[] = {
    KV_FLAG(c_cflag, CLOCAL, true),  KV_FLAG(c_cflag, CSTOPB, false), KV_FLAG(c_cflag, CRTSCTS, false),
    KV_FLAG(c_iflag, IXON, false),   KV_FLAG(c_iflag, IXOFF, false),  KV_FLAG(c_iflag, IXANY, false),
    KV_FLAG(c_iflag, ICRNL, false),  KV_FLAG(c_iflag, INLCR, false),  KV_FLAG(c_iflag, IGNCR, false),
    KV_FLAG(c_iflag, ISTRIP, false), KV_FLAG(c_iflag, INPCK, false),  KV_FLAG(c_iflag, PARMRK, false),
    KV_FLAG(c_iflag, BRKINT, false), KV_FLAG(c_oflag, OPOST, false),  KV_FLAG(c_lflag, ISIG, false),
    KV_FLAG(c_lflag, ICANON, false), KV_FLAG(c_lflag, ECHO, false),   KV_FLAG(c_lflag, IEXTEN, false),
};

}  // namespace

TEST_F(PtyPort, OpenLeavesTheLineRawAt9600)
{
    // Start from the opposite of every wanted setting, so that each one has to be made.
    termios dirty = pty.slaveTermios();
    for (const auto& f : rawLine) {
        if (f.wanted)
            dirty.*f.field &= ~f.bits;
        else
            dirty.*f.field |= f.bits;
    }
    cfsetispeed(&dirty, B115200);
    cfsetospeed(&dirty, B115200);
    dirty.c_cc[VMIN] = 1;
    dirty.c_cc[VTIME] = 5;
    pty.setSlaveTermios(dirty);
    termios before = pty.slaveTermios();
    for (const auto& f : rawLine)
        ASSERT_EQ((before.*f.field & f.bits) != 0, !f.wanted) << f.name << " did not take the starting value";

    port.SetConnected(true);
    termios tio = pty.slaveTermios();
    for (const auto& f : rawLine)
        EXPECT_EQ((tio.*f.field & f.bits) != 0, f.wanted) << f.name;
    EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 0);
}

TEST_F(PtyPort, EveryByteValuePassesBothWaysUnchanged)
{
    // The bytes a cooked line would eat or change first, then every other value.
    std::string bytes("\x00\x03\x0A\x0D\x11\x13\x7F\xFF", 8);
    for (int b = 0; b < 256; ++b)
        bytes += static_cast<char>(b);
    readOnEvent(0);
    port.SetConnected(true);

    for (char b : bytes)
        port.TransmitChar(b);
    EXPECT_EQ(pty.read(bytes.size()), bytes);

    ASSERT_TRUE(pty.writeAll(bytes));
    ASSERT_TRUE(eventually([&] { return bytesRead().size() >= bytes.size(); }));
    EXPECT_EQ(bytesRead(), bytes);
    EXPECT_EQ(pty.read(1, 50ms), "") << "the line echoed what it received";
}

TEST_F(PtyPort, ThirdByteWaitsForMoreAndFourBytesGiveTwoEvents)
{
    readOnEvent(2);
    port.SetConnected(true);

    ASSERT_TRUE(pty.writeAll("abc"));
    ASSERT_TRUE(eventually([&] { return events().size() == 1; }));
    std::this_thread::sleep_for(50ms);  // a second event here would be a fault
    EXPECT_EQ(events(), (std::vector<Event>{{3, "ab"}}));

    ASSERT_TRUE(pty.writeAll("d"));
    ASSERT_TRUE(eventually([&] { return events().size() == 2; }));
    EXPECT_EQ(events()[1], (Event{2, "cd"}));

    ASSERT_TRUE(pty.writeAll("wxyz"));
    ASSERT_TRUE(eventually([&] { return events().size() == 4; }));
    EXPECT_EQ(events()[2], (Event{4, "wx"}));
    EXPECT_EQ(events()[3], (Event{2, "yz"}));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(events().size(), 4u);
}

TEST_F(PtyPort, BurstsOfReportsLeaveNoBacklog)
{
    readOnEvent(2);
    port.SetConnected(true);

    std::string sent;
    unsigned seed = 1;
    for (int report = 0; report < 400; ++report) {
        std::string chunk;
        for (int i = 0; i < 16; ++i) {
            seed = seed * 1103515245u + 12345u;
            chunk += static_cast<char>(seed >> 16);
        }
        ASSERT_TRUE(pty.writeAll(chunk));
        sent += chunk;
    }
    EXPECT_TRUE(eventually([&] { return bytesRead().size() >= sent.size(); }))
        << bytesRead().size() << " of " << sent.size() << " bytes read";
    auto got = bytesRead();
    ASSERT_EQ(got.size(), sent.size());
    auto differ = std::mismatch(got.begin(), got.end(), sent.begin()).first;
    EXPECT_TRUE(differ == got.end()) << "bytes differ from offset " << (differ - got.begin());
    EXPECT_EQ(port.InputCount(), 0);
}

TEST_F(PtyPort, CloseEndsTheEventsAndReopenStartsEmpty)
{
    std::atomic<int> raised{0};
    std::atomic<bool> closed{false};
    std::atomic<bool> lateEvent{false};
    port.OnRxChar = [&](TObject*, int) {
        if (closed)
            lateEvent = true;
        ++raised;
        // Reads nothing, so that close has bytes to throw away.
    };
    port.SetConnected(true);
    ASSERT_TRUE(pty.writeAll("queued"));
    ASSERT_TRUE(eventually([&] { return raised >= 1; }));
    EXPECT_EQ(port.InputCount(), 6);

    port.SetConnected(false);
    closed = true;
    ASSERT_TRUE(pty.writeAll("late"));
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(lateEvent);

    port.OnRxChar = nullptr;
    port.SetConnected(true);
    EXPECT_EQ(port.InputCount(), 0);
    EXPECT_EQ(port.ReadStr(64), "");
}

TEST_F(PtyPort, SecondPortOnAHeldLineIsRefusedEvenForRoot)
{
    readOnEvent(0);
    port.SetConnected(true);
    // The tests run as root, which TIOCEXCL lets through; the lock has to stop it.
    TComPort second(korvane::makePosixDevice(), loop);
    second.Port = pty.slavePath();
    for (int attempt = 0; attempt < 2; ++attempt) {  // a refused attempt must not free the line either
        try {
            second.SetConnected(true);
            ADD_FAILURE() << "a second port opened the held line";
        } catch (const EComPort& e) {
            EXPECT_EQ(e.Code(), opOpen);
            EXPECT_EQ(e.OsError(), EBUSY);
            EXPECT_EQ(std::string(e.what()).rfind("Unable to open com port (win error code: ", 0), 0u) << e.what();
        }
        EXPECT_FALSE(second.Connected());
    }

    // The holder still has the line, and once it lets go the other gets it.
    ASSERT_TRUE(pty.writeAll("ok"));
    EXPECT_TRUE(eventually([&] { return bytesRead() == "ok"; }));
    port.SetConnected(false);
    EXPECT_NO_THROW(second.SetConnected(true));
    EXPECT_TRUE(second.Connected());
}

TEST_F(PtyPort, SecondOpenOfAHeldLineIsRefusedForAnOrdinaryUser)
{
    port.SetConnected(true);
    // Another user's program that takes no lock: only the line's exclusive mode can stop it,
    // and that mode lets root through, so a root run checks it from a child turned nobody.
    const bool root = ::geteuid() == 0;
    uid_t uid = 0;
    gid_t gid = 0;
    if (root) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody)
            GTEST_SKIP() << "running as root, and there is no user nobody to run the other program as";
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
        // Past the file's permissions, so that the refusal can only come from the line.
        ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0666), 0) << std::strerror(errno);
    }
    constexpr int cannotDrop = 255;
    const char* path = pty.slavePath().c_str();
    pid_t child = ::fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
        // Nothing but system calls between fork and _exit.
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(cannotDrop);
        int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
        ::_exit(fd >= 0 ? 0 : errno);
    }
    int status = 0;
    pid_t waited = 0;
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    ASSERT_EQ(waited, child) << std::strerror(errno);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    int result = WEXITSTATUS(status);
    if (result == cannotDrop)
        GTEST_SKIP() << "running as root, and the child could not become nobody";
    EXPECT_EQ(result, EBUSY) << (result == 0 ? "another user's program opened the held line"
                                             : std::strerror(result));
}

TEST_F(PtyPort, ModemControlIsRefusedAndTheLinkStaysUp)
{
    port.SetConnected(true);
    struct Case {
        const char* name;
        std::function<void()> call;
        int code;
    } cases[] = {
        {"SetDTR(true)", [&] { port.SetDTR(true); }, opDtr},
        {"SetDTR(false)", [&] { port.SetDTR(false); }, opDtr},
        {"SetRTS(true)", [&] { port.SetRTS(true); }, opDtr},
        {"SetRTS(false)", [&] { port.SetRTS(false); }, opDtr},
        {"resetPulse", [&] { korvane::resetPulse(port); }, opDtr},
        {"ModemSignals", [&] { port.ModemSignals(); }, opModemLines},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.name << " succeeded on a pty";
        } catch (const EComPort& e) {
            EXPECT_EQ(e.Code(), c.code) << c.name;
            EXPECT_EQ(e.OsError(), ENOTTY) << c.name;
        }
        EXPECT_TRUE(port.Connected()) << c.name;
    }
    port.TransmitChar('K');
    EXPECT_EQ(pty.read(1), "K");
}

// A pseudo-terminal refuses every modem-line request alike, so the device's requests are
// seen at its seam instead: which one goes out for each line going on or off. The adapter
// tier sees the same on a real driver.
TEST(PtyModemRequests, EachLineGoesOnAndOffWithItsOwnRequest)
{
    using Request = std::pair<unsigned long, int>;  // the request and the lines it names
    PseudoTerminal pty;
    std::vector<Request> sent;
    int answer = 0;  // the lines a read of them finds
    korvane::ManualLoop loop;
    TComPort port{korvane::makePosixDevice(korvane::pollForRoom, [&](int, unsigned long request, int& bits) {
        if (request == TIOCMGET)
            bits = answer;
        else
            sent.emplace_back(request, bits);
        return 0;
    }), loop};
    port.Port = pty.slavePath();

    port.SetConnected(true);
    EXPECT_EQ(sent, (std::vector<Request>{{TIOCMBIC, TIOCM_DTR}, {TIOCMBIC, TIOCM_RTS}})) << "the open lowers both";
    port.SetConnected(false);
    sent.clear();
    port.FlowControl.ControlDTR = dtrEnable;
    port.FlowControl.ControlRTS = rtsEnable;
    port.SetConnected(true);
    EXPECT_EQ(sent, (std::vector<Request>{{TIOCMBIS, TIOCM_DTR}, {TIOCMBIS, TIOCM_RTS}})) << "the open raises both";

    const struct {
        const char* name;
        std::function<void()> call;
        std::vector<Request> requests;
    } cases[] = {
        {"SetDTR(true)", [&] { port.SetDTR(true); }, {{TIOCMBIS, TIOCM_DTR}}},
        {"SetDTR(false)", [&] { port.SetDTR(false); }, {{TIOCMBIC, TIOCM_DTR}}},
        {"SetRTS(true)", [&] { port.SetRTS(true); }, {{TIOCMBIS, TIOCM_RTS}}},
        {"SetRTS(false)", [&] { port.SetRTS(false); }, {{TIOCMBIC, TIOCM_RTS}}},
        {"resetPulse", [&] { EXPECT_TRUE(korvane::resetPulse(port)); }, {{TIOCMBIC, TIOCM_DTR}, {TIOCMBIS, TIOCM_DTR}}},
    };
    for (const auto& c : cases) {
        sent.clear();
        EXPECT_NO_THROW(c.call()) << c.name;
        EXPECT_EQ(sent, c.requests) << c.name;
    }

    answer = TIOCM_CTS | TIOCM_CAR;
    EXPECT_EQ(port.ModemSignals(), unsigned{korvane::modemCts | korvane::modemRlsd});
    answer = TIOCM_DSR | TIOCM_RNG | TIOCM_DTR | TIOCM_RTS;  // the last two are ours, not the far side's
    EXPECT_EQ(port.ModemSignals(), unsigned{korvane::modemDsr | korvane::modemRing});
    port.SetConnected(false);
}

TEST_F(PtyPort, OpenCloseCyclesWhileTheBoardKeepsSending)
{
    std::atomic<int> raised{0};
    std::atomic<bool> closed{true};
    std::atomic<bool> lateEvent{false};
    port.OnRxChar = [&](TObject*, int) {
        if (closed)
            lateEvent = true;
        port.ReadStr(2);
        ++raised;
    };
    std::jthread board([this](std::stop_token stop) {
        while (!stop.stop_requested())
            (void)pty.writeAll("\x5A\xA5", 20ms);
    });

    for (int cycle = 0; cycle < 50; ++cycle) {
        int before = raised;
        closed = false;
        ASSERT_NO_THROW(port.SetConnected(true)) << "cycle " << cycle;
        EXPECT_TRUE(eventually([&] { return raised > before; })) << "no event in cycle " << cycle;
        ASSERT_NO_THROW(port.SetConnected(false)) << "cycle " << cycle;
        closed = true;
        ASSERT_FALSE(port.Connected());
    }
    EXPECT_FALSE(lateEvent);
}
