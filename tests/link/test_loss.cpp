// A link that is lost by itself: every way the monitoring thread can end on its own
// lets go of the device at once, reports once, and leaves a link that Stop, Set and a
// later open treat as closed. First on the scripted fake, then on pseudo-terminals.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "ComPort.h"
#include "Eventually.h"
#include "FakeDevice.h"
#include "ManualLoop.h"
#include "OsError.h"
#include "ProcessProbe.h"
#include "PseudoTerminal.h"

using namespace std::chrono_literals;
using korvane::eventually;
using korvane::FakeDevice;
using korvane::FakeOp;
using korvane::PseudoTerminal;

namespace {

// This clock adds up the CPU time of the whole process, so a monitoring thread that spins is
// counted although the test thread does the asking.
std::chrono::nanoseconds processCpuTime()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// The CPU the whole process uses while it should be idle for a second. A spinning thread
// would take about all of it; the bound only tells a spin from sleeping.
std::chrono::nanoseconds cpuOverASecond()
{
    auto before = processCpuTime();
    // The calling thread sleeps and adds next to nothing itself, so the difference is what the
    // other threads used.
    std::this_thread::sleep_for(1s);
    return processCpuTime() - before;
}

// Splits at newlines and drops them, so that the size of the result is the number of lines
// printed. "a\n\nb" gives "a", "" and "b"; an empty text gives no lines.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        result.push_back(text.substr(start, end - start));
    // Keeps a last line that has no newline. After "a\n" `start` equals the size, so no empty line
    // is added at the end.
    if (start < text.size())
        result.push_back(text.substr(start));
    return result;
}

// Whether this process still has a descriptor open on `path`.
bool holdsOpen(const std::string& path)
{
    // With the error code overload a directory that cannot be opened gives an empty loop, and the
    // answer is then false.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        // A descriptor can be closed between the listing and the reading of its link. Such an
        // entry is skipped instead of ending the search with an exception.
        std::error_code linkError;
        auto target = std::filesystem::read_symlink(entry.path(), linkError);
        // The kernel shows the resolved file name here, so `path` has to be the device's own name;
        // a symlink to it would not match.
        if (!linkError && target == path)
            return true;
    }
    return false;
}

// Call this only once the loss has been seen, since the first check reads Connected without
// waiting. The stop comes before the transmit, so the transmit is tried on a port that has been
// through both a loss and a close.
void expectStoppedLink(TComPort& port, const std::string& what)
{
    EXPECT_FALSE(port.Connected()) << what;
    EXPECT_NO_THROW(port.SetConnected(false)) << what << ": Stop after the loss";
    try {
        port.TransmitChar('J');
        // ADD_FAILURE records and does not throw, so it cannot end up in the catch below. An
        // exception of another type leaves the function and fails the test that called it.
        ADD_FAILURE() << what << ": Set went out on a lost link";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Code(), opTransmit) << what;
        EXPECT_EQ(e.OsError(), EBADF) << what << ": not the error of a stopped link";
    }
}

// ---- on the fake

// What the handler does with the next event; set while the link runs.
enum class Handler { Reads, ThrowsPortError, ThrowsOther };

struct Loss {
    const char* name;
    // Runs on the test thread while the link is up. It may switch the handler's behaviour first
    // and then raise the event that meets it.
    std::function<void(FakeDevice&, std::atomic<Handler>&)> cause;
    const char* reported;  // part of the one line on stderr
    // Found by GoogleTest when it prints the parameter, so that a failure shows the case's name
    // instead of raw bytes.
    friend void PrintTo(const Loss& c, std::ostream* os) { *os << c.name; }
};

struct FakePort : ::testing::Test {
    FakePort()
    {
        auto device = std::make_unique<FakeDevice>();
        fake = device.get();
        port = std::make_unique<TComPort>(std::move(device), loop);
        port->DevicePath = "/dev/ttyUSB0";  // what the design's COM1 opens
    }
    korvane::ManualLoop loop;
    FakeDevice* fake = nullptr;
    std::unique_ptr<TComPort> port;
};

class FakeLoss : public FakePort, public ::testing::WithParamInterface<Loss> {};

TEST_P(FakeLoss, LetsGoAtOnceReportsOnceAndLeavesAStoppedLink)
{
    std::atomic<int> events{0};
    std::atomic<Handler> handler{Handler::Reads};
    port->OnRxChar = [&](TObject*, int) {
        ++events;
        if (handler == Handler::ThrowsPortError)
            throw EComPort(opRead, EIO);
        if (handler == Handler::ThrowsOther)
            throw std::runtime_error("decoder broke");
        port->ReadStr(2);
    };
    port->SetConnected(true);
    fake->feed("ab");
    ASSERT_TRUE(eventually([&] { return events == 1; }));

    ::testing::internal::CaptureStderr();
    GetParam().cause(*fake, handler);
    bool released = eventually([&] { return !port->Connected() && !fake->isOpen(); });
    auto waits = fake->calls(FakeOp::Wait).size();
    std::this_thread::sleep_for(50ms);
    auto said = lines(::testing::internal::GetCapturedStderr());
    ASSERT_TRUE(released) << "the lost device is still held";
    EXPECT_EQ(fake->calls(FakeOp::Wait).size(), waits) << "the thread went on waiting on a lost device";
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].rfind("COM1 (/dev/ttyUSB0): link lost ", 0), 0u) << said[0];
    EXPECT_NE(said[0].find(GetParam().reported), std::string::npos) << said[0];
    EXPECT_EQ(fake->usesWhileClosed(), 0);

    fake->clearCalls();
    expectStoppedLink(*port, GetParam().name);
    EXPECT_TRUE(fake->calls().empty()) << "Stop or Set reached the device after it was let go";

    // One open brings it all back.
    fake->fail(FakeOp::Read, 0, 0);
    handler = Handler::Reads;
    port->SetConnected(true);
    EXPECT_TRUE(port->Connected());
    EXPECT_EQ(fake->calls(FakeOp::Open).size(), 1u);
    const int before = events;
    fake->feed("cd");
    EXPECT_TRUE(eventually([&] { return events == before + 1; }));
}

INSTANTIATE_TEST_SUITE_P(
    EveryWayTheThreadEnds, FakeLoss,
    ::testing::Values(Loss{"HangUp", [](FakeDevice& f, auto&) { f.hangUp(ENXIO); }, "(error 6)"},
                      Loss{"FailedRead",
                           [](FakeDevice& f, auto&) {
                               f.fail(FakeOp::Read, EIO);
                               f.feed("x");
                           },
                           "(error 5)"},
                      Loss{"HandlersReadFails",
                           [](FakeDevice& f, auto& handler) {
                               handler = Handler::ThrowsPortError;
                               f.feed("x");
                           },
                           "ReadFile function failed (win error code: 5)"},
                      Loss{"HandlerThrowsSomethingElse",
                           [](FakeDevice& f, auto& handler) {
                               handler = Handler::ThrowsOther;
                               f.feed("x");
                           },
                           "decoder broke"}),
    [](const auto& info) { return std::string(info.param.name); });

struct PurgeCase {
    int err;
    bool lost;  // true: the device is gone and the close goes through quietly
    friend void PrintTo(const PurgeCase& c, std::ostream* os) { *os << c.err; }
};

class PurgeFailure : public FakePort, public ::testing::WithParamInterface<PurgeCase> {};

TEST_P(PurgeFailure, AGoneDeviceClosesQuietlyAnyOtherRefusalKeepsTheLink)
{
    const auto& c = GetParam();
    port->SetConnected(true);
    fake->fail(FakeOp::Purge, c.err, 1);
    ::testing::internal::CaptureStderr();
    try {
        port->SetConnected(false);
        EXPECT_TRUE(c.lost) << "a refused purge closed the link";
    } catch (const EComPort& e) {
        EXPECT_FALSE(c.lost) << "a gone device kept the link: " << e.what();
        EXPECT_EQ(e.Code(), opPurge);
        EXPECT_EQ(e.OsError(), c.err);
    }
    auto said = lines(::testing::internal::GetCapturedStderr());
    EXPECT_EQ(port->Connected(), !c.lost);
    EXPECT_EQ(fake->isOpen(), !c.lost);
    EXPECT_EQ(said.size(), c.lost ? 1u : 0u);
    if (c.lost && !said.empty()) {
        EXPECT_NE(said[0].find("(error " + std::to_string(c.err) + ")"), std::string::npos) << said[0];
    }
}

INSTANTIATE_TEST_SUITE_P(Errors, PurgeFailure,
                         ::testing::Values(PurgeCase{EIO, true}, PurgeCase{ENXIO, true}, PurgeCase{ENODEV, true},
                                           PurgeCase{EPERM, false}, PurgeCase{ENOTTY, false},
                                           PurgeCase{EINTR, false}),
                         [](const auto& info) { return std::to_string(info.param.err); });

TEST(FakeLossDevice, NoCallReachesTheDeviceOnceItIsLetGo)
{
    // The calls the window makes race the loss; none may get to a closed device, where
    // a real one could find its descriptor number handed to something else.
    auto device = std::make_unique<FakeDevice>();
    FakeDevice& fake = *device;
    korvane::ManualLoop loop;
    TComPort port(std::move(device), loop);
    port.Port = "/dev/fake0";
    for (int round = 0; round < 200; ++round) {
        ASSERT_NO_THROW(port.SetConnected(true)) << "round " << round;
        std::atomic<bool> done{false};
        std::thread caller([&] {
            while (!done) {
                try {
                    port.TransmitChar('J');
                    port.SetDTR(true);
                    (void)port.InputCount();
                    (void)port.ReadStr(2);
                } catch (const EComPort&) {
                }
            }
        });
        fake.hangUp(EIO);
        bool released = eventually([&] { return !port.Connected(); });
        done = true;
        caller.join();
        ASSERT_TRUE(released) << "round " << round;
    }
    EXPECT_EQ(fake.usesWhileClosed(), 0);
}

TEST(FakeLossDevice, AReadAfterTheMonitoringThreadMetTheLossFindsTheLinkLost)
{
    // The handler's read meets the failure, and a read from another thread comes before the
    // monitoring thread has let go: it finds the link lost, as it would a moment later, and
    // asks the device nothing. The handler keeps the failure to itself; the link ends anyway.
    auto device = std::make_unique<FakeDevice>();
    FakeDevice& fake = *device;
    korvane::ManualLoop loop;
    TComPort port(std::move(device), loop);
    port.Port = "/dev/fake0";
    std::atomic<int> events{0};
    std::atomic<int> handlerError{0};
    std::atomic<int> otherError{-1};
    std::atomic<std::size_t> readsByOther{0};
    port.OnRxChar = [&](TObject*, int) {
        ++events;
        try {
            (void)port.ReadStr(2);  // one byte waits: the second is asked of the device
        } catch (const EComPort& e) {
            handlerError = e.OsError();
        }
        const auto before = fake.calls(FakeOp::Read).size();
        std::thread other([&] {
            try {
                (void)port.ReadStr(2);
                otherError = 0;
            } catch (const EComPort& e) {
                otherError = e.OsError();
            }
        });
        other.join();
        readsByOther = fake.calls(FakeOp::Read).size() - before;
    };
    port.SetConnected(true);
    fake.fail(FakeOp::Read, ENOTTY, 1, 1);  // the monitoring thread's own read goes through
    ::testing::internal::CaptureStderr();
    fake.feed("x");
    bool released = eventually([&] { return !port.Connected() && !fake.isOpen(); });
    auto said = lines(::testing::internal::GetCapturedStderr());
    EXPECT_TRUE(released) << "the link went on after its handler's read failed";
    EXPECT_EQ(events, 1);
    EXPECT_EQ(handlerError, ENOTTY);
    EXPECT_EQ(otherError, EBADF) << "the read after the loss was met was not told the link is lost";
    EXPECT_EQ(readsByOther, 0u) << "the read after the loss was met asked the device";
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "/dev/fake0: link lost while reading: " + korvane::osErrorText(ENOTTY));
    EXPECT_EQ(fake.usesWhileClosed(), 0);
}

TEST(FakeLossDevice, OwnerHearsOfTheLossAndItsErrorOnItsOwnThreadOnceAndNotAfterAReopen)
{
    auto device = std::make_unique<FakeDevice>();
    FakeDevice& fake = *device;
    korvane::ManualLoop loop;
    TComPort port(std::move(device), loop);
    port.Port = "/dev/fake0";
    int heard = 0;
    int error = 0;
    bool onOwnThread = true;
    port.onLinkLost = [&](int osError) {
        ++heard;
        error = osError;
        onOwnThread = onOwnThread && std::this_thread::get_id() == loop.thread();
    };

    port.SetConnected(true);
    fake.hangUp(ENXIO);
    ASSERT_TRUE(eventually([&] { return !port.Connected(); }));
    EXPECT_EQ(heard, 0) << "told before the owner's own thread ran";
    // The monitoring thread posts the news after it has let go: it may come a while later.
    EXPECT_TRUE(loop.runUntil([&] { return heard > 0; })) << "the owner never heard of the loss";
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(error, ENXIO);
    EXPECT_TRUE(onOwnThread);

    // Reopened before the news arrived: the link is up again, and nobody is told otherwise.
    port.SetConnected(true);
    fake.hangUp(EIO);
    ASSERT_TRUE(eventually([&] { return !port.Connected(); }));
    port.SetConnected(true);
    EXPECT_TRUE(eventually([&] { return loop.posted() == 2; })) << "the second loss's news never came";
    loop.runPending();
    EXPECT_EQ(heard, 1);
    EXPECT_TRUE(port.Connected());
}

TEST(FakeLossDevice, NewsThatArrivesAfterThePortHasGoneTellsNobody)
{
    korvane::ManualLoop loop;
    int heard = 0;
    {
        auto device = std::make_unique<FakeDevice>();
        FakeDevice& fake = *device;
        TComPort port(std::move(device), loop);
        port.Port = "/dev/fake0";
        port.onLinkLost = [&](int) { ++heard; };
        port.SetConnected(true);
        ::testing::internal::CaptureStderr();
        fake.hangUp(EIO);
        EXPECT_TRUE(eventually([&] { return loop.posted() == 1; })) << "the loss was never posted";
        ::testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(loop.runPending(), 1);
    EXPECT_EQ(heard, 0);
}

// The device goes away while DTR is low, however the port comes to know it.
struct PulseLoss {
    const char* name;
    std::function<void(FakeDevice&)> inject;  // set up before the pulse
    int err;                                  // the OS error the stderr line names
    friend void PrintTo(const PulseLoss& c, std::ostream* os) { *os << c.name; }
};

class LossDuringThePulse : public ::testing::TestWithParam<PulseLoss> {};

TEST_P(LossDuringThePulse, IsALostLinkAndNoError)
{
    auto device = std::make_unique<FakeDevice>();
    FakeDevice& fake = *device;
    korvane::ManualLoop loop;
    TComPort port(std::move(device), loop);
    port.Port = "/dev/fake0";
    int heard = 0;
    int heardError = 0;
    port.onLinkLost = [&](int osError) {
        ++heard;
        heardError = osError;
    };
    port.SetConnected(true);
    GetParam().inject(fake);

    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(korvane::resetPulse(port));
    bool released = eventually([&] { return !port.Connected() && !fake.isOpen(); });
    auto said = lines(::testing::internal::GetCapturedStderr());
    fake.onDtr = nullptr;
    ASSERT_TRUE(released) << "the lost device is still held";
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].rfind("/dev/fake0: link lost", 0), 0u) << said[0];
    EXPECT_NE(said[0].find("(error " + std::to_string(GetParam().err) + ")"), std::string::npos) << said[0];
    EXPECT_TRUE(loop.runUntil([&] { return heard > 0; })) << "the owner never heard of the loss";
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(heardError, GetParam().err);
    EXPECT_EQ(fake.usesWhileClosed(), 0);
    expectStoppedLink(port, GetParam().name);

    // One open and the pulse work again once the device is back.
    fake.fail(FakeOp::Dtr, 0, 0);
    fake.clearCalls();
    port.SetConnected(true);
    EXPECT_NO_THROW(korvane::resetPulse(port));
    EXPECT_EQ(fake.calls(FakeOp::Dtr).size(), 2u);
    EXPECT_TRUE(port.Connected());
}

INSTANTIATE_TEST_SUITE_P(
    BetweenTheTwoDtrCalls, LossDuringThePulse,
    ::testing::Values(
        // The monitoring thread hears the hang-up while the pulse waits, or the second DTR
        // call finds the terminal hung up: the outcome is the same either way.
        PulseLoss{"HangUpWhileDtrIsLow",
                  [](FakeDevice& f) { f.onDtr = [&f](bool on) { if (!on) f.hangUp(EIO); }; }, EIO},
        PulseLoss{"SecondCallFindsNoDevice", [](FakeDevice& f) { f.fail(FakeOp::Dtr, ENODEV, 1, 1); }, ENODEV},
        PulseLoss{"SecondCallFails", [](FakeDevice& f) { f.fail(FakeOp::Dtr, EIO, 1, 1); }, EIO},
        PulseLoss{"FirstCallFindsNoDevice", [](FakeDevice& f) { f.fail(FakeOp::Dtr, ENXIO, 1); }, ENXIO}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FakeLossDevice, PulseOnALinkTheMonitorAlreadyLostSaysNothing)
{
    // The order that gave EBADF: the monitoring thread let go of the device first.
    auto device = std::make_unique<FakeDevice>();
    FakeDevice& fake = *device;
    korvane::ManualLoop loop;
    TComPort port(std::move(device), loop);
    port.Port = "/dev/fake0";
    port.SetConnected(true);
    ::testing::internal::CaptureStderr();
    fake.hangUp(EIO);
    ASSERT_TRUE(eventually([&] { return !port.Connected(); }));
    EXPECT_NO_THROW(EXPECT_FALSE(port.setDtrUnlessLost(true)));
    EXPECT_EQ(lines(::testing::internal::GetCapturedStderr()).size(), 1u);

    // Once stopped, the link is closed as the user sees it: the pulse's error is back.
    port.SetConnected(false);
    try {
        korvane::resetPulse(port);
        ADD_FAILURE() << "a pulse on a stopped link said nothing";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Code(), opDtr);
        EXPECT_EQ(e.OsError(), EBADF);
    }
}

TEST(FakeLossDevice, ADtrRefusalThatIsNoLossStaysAnError)
{
    auto device = std::make_unique<FakeDevice>();
    FakeDevice& fake = *device;
    korvane::ManualLoop loop;
    TComPort port(std::move(device), loop);
    port.SetConnected(true);
    fake.fail(FakeOp::Dtr, ENOTTY, 1, 1);
    try {
        korvane::resetPulse(port);
        ADD_FAILURE() << "no error for a line without DTR";
    } catch (const EComPort& e) {
        EXPECT_STREQ(e.what(), "EscapeCommFunction function failed (win error code: 25)");
    }
    EXPECT_TRUE(port.Connected());
}

// ---- on pseudo-terminals

struct FarSideEnd {
    const char* name;
    std::string lastWords;  // what the far side writes before it closes
    friend void PrintTo(const FarSideEnd& c, std::ostream* os) { *os << c.name; }
};

struct PtyLoss : ::testing::TestWithParam<FarSideEnd> {
    PtyLoss() { port.DevicePath = pty.slavePath(); }
    PseudoTerminal pty;
    korvane::ManualLoop loop;
    TComPort port{korvane::makePosixDevice(), loop};
};

TEST_P(PtyLoss, FarSideGoneLetsGoOfTheLineAndUsesNoCpu)
{
    std::atomic<int> events{0};
    port.OnRxChar = [&](TObject*, int) {
        ++events;
        port.ReadStr(2);
    };
    port.SetConnected(true);
    ASSERT_TRUE(pty.writeAll(GetParam().lastWords));
    ::testing::internal::CaptureStderr();
    pty.close();

    bool released = eventually([&] { return !port.Connected(); });
    auto cpu = cpuOverASecond();
    auto said = lines(::testing::internal::GetCapturedStderr());
    ASSERT_TRUE(released) << "Connected still reads true";
    EXPECT_FALSE(holdsOpen(port.DevicePath)) << "the lost line is still held open";
    EXPECT_LT(cpu, 250ms) << "something spins after the loss";
    ASSERT_EQ(said.size(), 1u);
    // The loop's wait or read hears the loss, or, after a lone byte, the handler's own read
    // waiting for the second may hear it first: one line either way, naming the port and its
    // device, with the system's reason.
    EXPECT_EQ(said[0].rfind("COM1 (" + pty.slavePath() + "): link lost ", 0), 0u) << said[0];
    EXPECT_TRUE(said[0].find("(error ") != std::string::npos || said[0].find("(win error code: ") != std::string::npos)
        << said[0];
    expectStoppedLink(port, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Ends, PtyLoss,
                         ::testing::Values(FarSideEnd{"MidStream", std::string(2048, 'r')},
                                           FarSideEnd{"AfterALoneByte", "r"}, FarSideEnd{"Silently", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PtyLossDevice, OneOpenFindsTheDeviceBackBehindItsName)
{
    // The name stands for the device, as a udev link does for an adapter.
    struct TempDir {
        std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("korvane-loss-" + std::to_string(::getpid()));
        TempDir() { std::filesystem::create_directories(path); }
        ~TempDir() { std::filesystem::remove_all(path); }
    } dir;
    auto name = dir.path / "board";
    auto first = std::make_unique<PseudoTerminal>();
    std::filesystem::create_symlink(first->slavePath(), name);

    std::mutex m;
    std::string got;
    korvane::ManualLoop loop;
    TComPort port(korvane::makePosixDevice(), loop);
    port.Port = name.string();
    port.OnRxChar = [&](TObject*, int count) {
        auto bytes = port.ReadStr(count);
        std::lock_guard lock(m);
        got += bytes;
    };
    auto received = [&] {
        std::lock_guard lock(m);
        return got;
    };
    port.SetConnected(true);
    ASSERT_TRUE(first->writeAll("one"));
    ASSERT_TRUE(eventually([&] { return received() == "one"; }));
    ::testing::internal::CaptureStderr();
    first.reset();  // the cable is pulled
    ASSERT_TRUE(eventually([&] { return !port.Connected(); }));
    (void)::testing::internal::GetCapturedStderr();

    PseudoTerminal second;  // and plugged back
    std::filesystem::remove(name);
    std::filesystem::create_symlink(second.slavePath(), name);
    ASSERT_NO_THROW(port.SetConnected(true));
    EXPECT_TRUE(port.Connected());
    ASSERT_TRUE(second.writeAll("two"));
    EXPECT_TRUE(eventually([&] { return received() == "onetwo"; })) << received();
    port.TransmitChar('K');
    EXPECT_EQ(second.read(1), "K");
    port.SetConnected(false);
}

// ---- the exclusive hold

// Opens the line as another program would, and says whether it is free for everyone:
// not held exclusively and not locked.
::testing::AssertionResult lineIsFree(const std::string& path)
{
    // O_NOCTTY keeps the line from becoming the controlling terminal, and O_NONBLOCK keeps the
    // open from waiting for a carrier. An exclusive line refuses an ordinary user here but lets
    // root through, hence the query below.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return ::testing::AssertionFailure() << "another program cannot open it: " << std::strerror(errno);
    int exclusive = 0;
    bool queried = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0;
    // Does not wait for the lock. If it is obtained, closing the descriptor gives it up again, so
    // the check leaves the line as it was.
    bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    // A query that fails counts as exclusive, so the line is not called free without an answer.
    if (!queried || exclusive)
        return ::testing::AssertionFailure() << "the line is still exclusive";
    if (locked)
        return ::testing::AssertionFailure() << "the line is still locked";
    return ::testing::AssertionSuccess();
}

struct LetGo {
    const char* name;
    // Gets the owning pointer by reference, so that a case can destroy the port. It may be null
    // afterwards.
    std::function<void(std::unique_ptr<TComPort>&, PseudoTerminal&)> path;
    friend void PrintTo(const LetGo& c, std::ostream* os) { *os << c.name; }
};

class ExclusiveHold : public ::testing::TestWithParam<LetGo> {};

TEST_P(ExclusiveHold, IsClearedOnEveryWayThePortLetsGo)
{
    PseudoTerminal pty;
    korvane::ManualLoop loop;
    auto port = std::make_unique<TComPort>(korvane::makePosixDevice(), loop);
    port->Port = pty.slavePath();
    GetParam().path(port, pty);
    EXPECT_TRUE(lineIsFree(pty.slavePath()));
    // And the next holder gets it, as an ordinary user too.
    TComPort next(korvane::makePosixDevice(), loop);
    next.Port = pty.slavePath();
    EXPECT_NO_THROW(next.SetConnected(true));
    EXPECT_TRUE(next.Connected());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ExclusiveHold,
    ::testing::Values(LetGo{"Close",
                            [](auto& port, auto&) {
                                port->SetConnected(true);
                                port->SetConnected(false);
                            }},
                      LetGo{"FailedOpenStep",
                            [](auto& port, auto&) {
                                port->Timeouts.ReadTotalConstant = 50;
                                EXPECT_THROW(port->SetConnected(true), EComPort);
                            }},
                      LetGo{"Destructor",
                            [](auto& port, auto&) {
                                port->SetConnected(true);
                                port.reset();
                            }},
                      LetGo{"LossInTheHandler",
                            [](auto& port, PseudoTerminal& pty) {
                                TComPort& p = *port;
                                p.OnRxChar = [](TObject*, int) { throw EComPort(opRead, EIO); };
                                p.SetConnected(true);
                                ::testing::internal::CaptureStderr();
                                ASSERT_TRUE(pty.writeAll("x"));
                                EXPECT_TRUE(eventually([&] { return !p.Connected(); }));
                                (void)::testing::internal::GetCapturedStderr();
                            }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExclusiveHoldWhileOpen, KeepsOthersOutAndIsTheLinesOwnFlag)
{
    PseudoTerminal pty;
    korvane::ManualLoop loop;
    TComPort port(korvane::makePosixDevice(), loop);
    port.Port = pty.slavePath();
    port.SetConnected(true);
    EXPECT_FALSE(lineIsFree(pty.slavePath()));
    port.SetConnected(false);
    EXPECT_TRUE(lineIsFree(pty.slavePath()));
}

// ---- a line that does not take the byte

struct Filled {
    long sent;  // bytes the line took
    EComPort error;  // what the first byte that found no room gave
    std::chrono::steady_clock::duration waited;  // and how long it waited
};

// A port whose device tells every wait for room it asks for, in ms, and leaves the
// answer to `answer`: the real wait unless a test says otherwise.
struct BlockedLinePort {
    BlockedLinePort() { port.Port = pty.slavePath(); }

    // Sends until the far side, which reads nothing, has no more room.
    Filled fill()
    {
        // The limit only ends the loop if the line never fills. At the first failure `sent` equals
        // the number of bytes that went through before it.
        for (long sent = 0; sent < 1'000'000; ++sent) {
            // Restarted for each byte, so the time returned is that of the failing byte alone.
            auto start = std::chrono::steady_clock::now();
            try {
                port.TransmitChar('f');
            } catch (const EComPort& e) {
                return {sent, e, std::chrono::steady_clock::now() - start};
            }
        }
        ADD_FAILURE() << "the line never filled";
        // ADD_FAILURE does not leave the function, so a placeholder is still needed.
        return {0, EComPort(0, 0), {}};
    }

    PseudoTerminal pty;
    std::vector<int> asked;
    korvane::WriteWait answer = korvane::pollForRoom;
    korvane::ManualLoop loop;
    TComPort port{korvane::makePosixDevice([this](int fd, int timeoutMs) {
        asked.push_back(timeoutMs);
        return answer(fd, timeoutMs);
    }), loop};
};

struct BlockedLine : BlockedLinePort, ::testing::Test {};

TEST_F(BlockedLine, AByteThatFindsNoRoomFailsAfterTheWriteTimeout)
{
    port.SetConnected(true);
    auto filled = fill();
    EXPECT_EQ(filled.error.Code(), opTransmit);
    EXPECT_TRUE(filled.error.OsError() == EAGAIN || filled.error.OsError() == ETIMEDOUT) << filled.error.what();
    // 100 ms for the one byte plus 1,000 ms for the write, waited once.
    EXPECT_GE(filled.waited, 1100ms);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_LE(asked[0], 1100);
    EXPECT_TRUE(port.Connected());
}

struct WriteLimit {
    const char* name;
    int multiplier;  // WriteTotalMultiplier
    int constant;    // WriteTotalConstant
    friend void PrintTo(const WriteLimit& c, std::ostream* os) { *os << c.multiplier << " + " << c.constant << " ms"; }
};

struct BlockedLineLimits : BlockedLinePort, ::testing::TestWithParam<WriteLimit> {};

// Each wait is answered at once as "no room in time", so what was asked for shows
// without waiting it out.
TEST_P(BlockedLineLimits, AByteIsGivenUpAfterOneWaitOfTheWholeWriteLimit)
{
    const WriteLimit& limit = GetParam();
    answer = [](int, int) { return korvane::RoomWait::TimedOut; };
    port.Timeouts.WriteTotalMultiplier = limit.multiplier;
    port.Timeouts.WriteTotalConstant = limit.constant;
    port.SetConnected(true);
    auto filled = fill();
    EXPECT_GT(filled.sent, 0);  // the bytes the line had room for went without a wait
    EXPECT_EQ(filled.error.Code(), opTransmit);
    EXPECT_EQ(filled.error.OsError(), ETIMEDOUT) << filled.error.what();
    ASSERT_EQ(asked.size(), 1u);
    const int whole = limit.multiplier + limit.constant;
    EXPECT_LE(asked[0], whole);
    EXPECT_GE(asked[0], whole - 20);  // short only by the time the byte's own write took
    EXPECT_TRUE(port.Connected());
}

INSTANTIATE_TEST_SUITE_P(Timeouts, BlockedLineLimits,
                         ::testing::Values(WriteLimit{"TheDesigns", 100, 1000}, WriteLimit{"Other", 7, 250},
                                           WriteLimit{"ConstantOnly", 0, 300}, WriteLimit{"MultiplierOnly", 250, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BlockedLine, AByteIsSentWhenRoomAppearsDuringTheWait)
{
    port.Timeouts.WriteTotalConstant = 3000;  // room comes well inside this, even on a loaded machine
    port.SetConnected(true);
    auto filled = fill();
    ASSERT_GT(filled.sent, 0);
    const pid_t sender = ::gettid();
    std::jthread reader([&] {
        // Room appears only once the byte below waits for it.
        EXPECT_TRUE(eventually([&] { return korvane::sleepsInPoll(sender); })) << "the byte never waited for room";
        EXPECT_EQ(pty.read(static_cast<std::size_t>(filled.sent)).size(), static_cast<std::size_t>(filled.sent));
    });
    EXPECT_NO_THROW(port.TransmitChar('Z'));
    reader.join();
    EXPECT_EQ(pty.read(1), "Z");
}

// A signal every 100 ms, with nothing to do, at the thread that waits: each one breaks
// its poll with EINTR.
TEST(WaitForRoom, EndsAtItsDeadlineHoweverOftenASignalBreaksIt)
{
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC), 0) << std::strerror(errno);
    const char block[4096] = {};
    while (::write(pipeFds[1], block, sizeof block) > 0) {
    }
    ASSERT_EQ(errno, EAGAIN) << "the pipe never filled";

    struct sigaction quiet {};
    quiet.sa_handler = [](int) {};  // no SA_RESTART: poll is broken off
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &quiet, &previous), 0);
    const pthread_t waiter = ::pthread_self();
    std::atomic<bool> done{false};
    std::atomic<int> sent{0};
    // However the wait goes, the signals stop after 3 s, so a wait that starts over after
    // each of them ends too.
    std::thread signaller([&] {
        for (auto until = std::chrono::steady_clock::now() + 3s; !done && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(100ms);
            if (!done && ::pthread_kill(waiter, SIGUSR1) == 0)
                ++sent;
        }
    });
    const auto start = std::chrono::steady_clock::now();
    const auto result = korvane::pollForRoom(pipeFds[1], 300);
    const auto waited = std::chrono::steady_clock::now() - start;
    const int during = sent;
    done = true;
    signaller.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);

    EXPECT_EQ(result, korvane::RoomWait::TimedOut);
    EXPECT_GE(during, 2) << "too few signals came during the wait to test it";
    EXPECT_GE(waited, 295ms);
    // A tolerant bound: a wait that started over after each signal took 3 s and more.
    EXPECT_LT(waited, 600ms) << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
}

}  // namespace
