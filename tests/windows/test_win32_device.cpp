// The Win32 device on a COM port of the prefix whose far side is the pty peer: the line as
// the pty's termios sees it, the modem lines as the shim logs them, the bytes both ways,
// the waits, the wake and a far side that hangs up.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Eventually.h"
#include "Messages.h"
#include "OsError.h"
#include "PtyPeer.h"
#include "SerialDevice.h"

using namespace std::chrono_literals;
using korvane::eventually;
using korvane::LineSettings;
using korvane::SerialDevice;
using korvane::WaitResult;
using korvane::wintest::PtyPeer;

namespace {

// What a device opened by the port component asks for first.
int openAsThePortDoes(SerialDevice& device, const std::string& port, const LineSettings& line = {})
{
    if (int err = device.open(port))
        return err;
    if (int err = device.setQueueSizes(4096, 1024))
        return err;
    if (int err = device.configureLine(line))
        return err;
    return device.setTimeouts(TComTimeouts{});
}

// device.wait() on a thread of its own. A wait that a broken device never ends is woken
// before the test lets go of it, so that a failure fails rather than hangs.
class PendingWait {
public:
    explicit PendingWait(SerialDevice& device)
        : device_(device), result_(std::async(std::launch::async, [this] {
              int err = 0;
              auto result = device_.wait(err);
              return Outcome{result, err, std::chrono::steady_clock::now()};
          }))
    {
    }
    ~PendingWait()
    {
        if (result_.valid() && result_.wait_for(0ms) != std::future_status::ready)
            device_.wake();
    }
    struct Outcome {
        WaitResult result;
        int err;
        std::chrono::steady_clock::time_point at;
    };
    bool stillWaiting() { return result_.wait_for(100ms) == std::future_status::timeout; }
    bool ended() { return result_.wait_for(5s) == std::future_status::ready; }
    Outcome get() { return result_.get(); }

private:
    SerialDevice& device_;
    std::future<Outcome> result_;
};

class Win32DeviceTest : public ::testing::Test {
protected:
    Win32DeviceTest() : peer(korvane::wintest::requiredEnvironment("KORVANE_TEST_COM"))
    {
        korvane::wintest::clearModemLog();
    }
    ~Win32DeviceTest() override { device->close(); }

    void openDevice(const LineSettings& line = {})
    {
        ASSERT_EQ(openAsThePortDoes(*device, peer.com(), line), 0);
    }

    std::string bytesSent()
    {
        std::string bytes;
        for (auto b : peer.received())
            bytes.push_back(static_cast<char>(b.byte));
        return bytes;
    }

    // DTR and RTS as the shim saw them last; both up (as a line comes) when never changed.
    std::pair<bool, bool> lastLines()
    {
        auto log = korvane::wintest::modemLog();
        return log.empty() ? std::pair{true, true} : std::pair{log.back().dtr, log.back().rts};
    }

    PtyPeer peer;
    std::unique_ptr<SerialDevice> device = korvane::makeWin32Device();
};

// A pty pins CS8 and no parity itself: the data bits and parity prove nothing there.
struct LineCase {
    const char* name;
    LineSettings line;
    int speed;
    bool cstopb, crtscts;
    bool dtr, rts;
};

LineSettings with(void (*change)(LineSettings&))
{
    LineSettings line;
    change(line);
    return line;
}

class LineSettingsTest : public Win32DeviceTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineSettingsTest, ReachTheLineAsItsTermiosSeesThem)
{
    const LineCase& c = GetParam();
    openDevice(c.line);
    auto t = peer.termios();
    EXPECT_EQ(t.speed, c.speed);
    EXPECT_EQ(t.cstopb, c.cstopb);
    EXPECT_EQ(t.crtscts, c.crtscts);
    EXPECT_FALSE(t.ixon);
    EXPECT_FALSE(t.ixoff);
    // Raw: no line editing holding bytes back, nothing echoed to the board.
    EXPECT_FALSE(t.icanon);
    EXPECT_FALSE(t.echo);
    EXPECT_EQ(lastLines(), (std::pair{c.dtr, c.rts}));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineSettingsTest,
    ::testing::Values(LineCase{"design_9600_8N1_lines_off", LineSettings{}, 9600, false, false, false, false},
                      LineCase{"faster_with_two_stop_bits", with([](LineSettings& l) {
                                   l.baud = 19200;
                                   l.dataBits = 7;
                                   l.parity = 'E';
                                   l.stopBits = 20;
                               }),
                               19200, true, false, false, false},
                      LineCase{"dtr_and_rts_on", with([](LineSettings& l) {
                                   l.dtrOn = true;
                                   l.rtsOn = true;
                               }),
                               9600, false, false, true, true},
                      LineCase{"odd_with_cts_flow", with([](LineSettings& l) {
                                   l.parity = 'O';
                                   l.ctsFlow = true;
                                   l.rtsHandshake = true;
                               }),
                               9600, false, true, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Windows keeps a COM port to its one opener (share 0); Wine does not, so only the
// giving back shows here.
TEST_F(Win32DeviceTest, GivesThePortBackOnClose)
{
    openDevice();
    device->close();
    device->close();  // twice: nothing left to give back
    unsigned lines = 0;
    EXPECT_EQ(device->modemLines(lines), ERROR_INVALID_HANDLE);
    auto second = korvane::makeWin32Device();
    EXPECT_EQ(openAsThePortDoes(*second, peer.com()), 0);
    EXPECT_EQ(second->transmitByte('y'), 0);
    EXPECT_TRUE(eventually([&] { return bytesSent() == "y"; }));
}

TEST_F(Win32DeviceTest, OpensTheDeviceNamespaceFormAsItIs)
{
    // COM10 and up are only there; the prefix maps COM1..COM9, so the long form of ours is tried.
    EXPECT_EQ(korvane::win32PortPath("COM12"), L"\\\\.\\COM12");
    EXPECT_EQ(korvane::win32PortPath("\\\\.\\COM12"), L"\\\\.\\COM12");
    EXPECT_EQ(openAsThePortDoes(*device, "\\\\.\\" + peer.com()), 0);
    device->transmitByte('x');
    EXPECT_TRUE(eventually([&] { return bytesSent() == "x"; }));
}

TEST(Win32Device, RefusesANameThatIsNoSerialLine)
{
    auto device = korvane::makeWin32Device();
    EXPECT_EQ(device->open("NOSUCHPORT"), ERROR_FILE_NOT_FOUND);
    // COM9's link is never made by these tests: Wine opens something there all the same,
    // which is no serial line.
    EXPECT_NE(device->open("COM9"), 0);
    unsigned lines = 0;
    EXPECT_EQ(device->modemLines(lines), ERROR_INVALID_HANDLE);
}

TEST_F(Win32DeviceTest, SendsEachByteInOrder)
{
    openDevice();
    auto set = korvane::encodeSetPoint(300);
    for (unsigned char b : set.first)
        ASSERT_EQ(device->transmitByte(b), 0);
    for (unsigned char b : set.second)
        ASSERT_EQ(device->transmitByte(b), 0);
    EXPECT_TRUE(eventually([&] { return bytesSent().size() == 4; }));
    EXPECT_EQ(bytesSent(), std::string("J\x2c" "K\x01", 4));
}

TEST_F(Win32DeviceTest, GivesUpAByteTheLineDoesNotTakeWithinTheWriteTimeouts)
{
    openDevice();
    TComTimeouts timeouts;
    timeouts.WriteTotalMultiplier = 0;
    timeouts.WriteTotalConstant = 200;
    ASSERT_EQ(device->setTimeouts(timeouts), 0);
    peer.hold();
    int err = 0;
    std::size_t sent = 0;
    auto before = std::chrono::steady_clock::now();
    for (; sent < 1'000'000 && (err = device->transmitByte('w')) == 0; ++sent)
        before = std::chrono::steady_clock::now();
    auto waited = std::chrono::steady_clock::now() - before;
    std::printf("the line took %zu bytes; the next gave up after %.1f ms\n", sent,
                std::chrono::duration<double, std::milli>(waited).count());
    EXPECT_EQ(err, ERROR_TIMEOUT);
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 5s);  // loose: a write that waits on for good fails here
    // The line takes bytes again once the far side does.
    peer.take();
    EXPECT_TRUE(eventually([&] { return device->transmitByte('!') == 0; }));
}

TEST_F(Win32DeviceTest, DrivesDtrAndRtsApart)
{
    openDevice();
    ASSERT_EQ(lastLines(), (std::pair{false, false}));
    ASSERT_EQ(device->setDtr(true), 0);
    EXPECT_EQ(lastLines(), (std::pair{true, false}));
    ASSERT_EQ(device->setRts(true), 0);
    EXPECT_EQ(lastLines(), (std::pair{true, true}));
    ASSERT_EQ(device->setDtr(false), 0);
    EXPECT_EQ(lastLines(), (std::pair{false, true}));
    ASSERT_EQ(device->setRts(false), 0);
    EXPECT_EQ(lastLines(), (std::pair{false, false}));
}

TEST_F(Win32DeviceTest, ReadsTheFarSidesModemLines)
{
    openDevice();
    unsigned lines = 0;
    ASSERT_EQ(device->modemLines(lines), 0);
    // The shim's far side: CTS, DSR and carrier present, no ring.
    EXPECT_EQ(lines, korvane::modemCts | korvane::modemDsr | korvane::modemRlsd);
}

TEST_F(Win32DeviceTest, ReadsWhatWaitsWithoutEverBlocking)
{
    openDevice();
    unsigned char buffer[16];
    std::size_t got = 99;
    auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(device->read(buffer, sizeof buffer, got), 0);
    EXPECT_EQ(got, 0u);
    // Whatever the read timeouts would have let a plain ReadFile wait.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);

    peer.send(korvane::encodeSpeedReport(300) + "abc");
    std::size_t waiting = 0;
    EXPECT_TRUE(eventually([&] { return device->bytesWaiting(waiting) == 0 && waiting == 5; }));
    ASSERT_EQ(device->read(buffer, 2, got), 0);
    ASSERT_EQ(got, 2u);
    EXPECT_EQ(korvane::decodeSpeedReport(std::string_view(reinterpret_cast<char*>(buffer), 2)), 300);
    ASSERT_EQ(device->read(buffer, sizeof buffer, got), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "abc");
}

TEST_F(Win32DeviceTest, PurgeDropsWhatCameIn)
{
    openDevice();
    peer.send("abc");
    std::size_t waiting = 0;
    ASSERT_TRUE(eventually([&] { return device->bytesWaiting(waiting) == 0 && waiting == 3; }));
    ASSERT_EQ(device->purge(), 0);
    ASSERT_EQ(device->bytesWaiting(waiting), 0);
    EXPECT_EQ(waiting, 0u);
}

TEST_F(Win32DeviceTest, WaitEndsWithInputAndReportsBytesLeftBehind)
{
    openDevice();
    PendingWait waited(*device);
    // The wait is pending (or about to be) when the bytes come.
    EXPECT_TRUE(waited.stillWaiting());
    auto sentAt = std::chrono::steady_clock::now();
    peer.send(korvane::encodeSpeedReport(42));
    ASSERT_TRUE(waited.ended());
    auto outcome = waited.get();
    EXPECT_EQ(outcome.result, WaitResult::Readable);
    std::printf("event latency (send asked to wait ended): %.2f ms\n",
                std::chrono::duration<double, std::milli>(outcome.at - sentAt).count());
    // Bytes read only in part raise no new event: the next wait says so at once.
    unsigned char one = 0;
    std::size_t got = 0;
    ASSERT_EQ(device->read(&one, 1, got), 0);
    int err = -1;
    EXPECT_EQ(device->wait(err), WaitResult::Readable);
}

// Not a bound: the figure for the notes, from twenty reports each into a pending wait.
TEST_F(Win32DeviceTest, EveryReportEndsAPendingWait)
{
    openDevice();
    std::vector<double> latencies;
    for (int i = 0; i < 20; ++i) {
        PendingWait waited(*device);
        ASSERT_TRUE(waited.stillWaiting());
        auto sentAt = std::chrono::steady_clock::now();
        peer.send(korvane::encodeSpeedReport(i));
        ASSERT_TRUE(waited.ended());
        auto outcome = waited.get();
        ASSERT_EQ(outcome.result, WaitResult::Readable);
        latencies.push_back(std::chrono::duration<double, std::milli>(outcome.at - sentAt).count());
        unsigned char report[2];
        std::size_t got = 0;
        ASSERT_EQ(device->read(report, sizeof report, got), 0);
        ASSERT_EQ(got, 2u);
        EXPECT_EQ(korvane::decodeSpeedReport(std::string_view(reinterpret_cast<char*>(report), 2)), i);
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("event latency over 20 reports (send asked to wait ended): median %.2f ms, most %.2f ms\n",
                latencies[latencies.size() / 2], latencies.back());
}

TEST_F(Win32DeviceTest, WakeEndsAPendingWaitFromAnotherThread)
{
    openDevice();
    {
        PendingWait waited(*device);
        EXPECT_TRUE(waited.stillWaiting());
        auto wokenAt = std::chrono::steady_clock::now();
        device->wake();
        ASSERT_TRUE(waited.ended());
        auto outcome = waited.get();
        EXPECT_EQ(outcome.result, WaitResult::Woken);
        std::printf("wake to wait ended: %.2f ms\n",
                    std::chrono::duration<double, std::milli>(outcome.at - wokenAt).count());
    }
    // Woken once; the next wait waits again, and input still ends it.
    PendingWait again(*device);
    EXPECT_TRUE(again.stillWaiting());
    peer.send("z");
    ASSERT_TRUE(again.ended());
    EXPECT_EQ(again.get().result, WaitResult::Readable);
}

TEST_F(Win32DeviceTest, AWakeBeforeTheWaitIsKept)
{
    openDevice();
    device->wake();
    int err = -1;
    EXPECT_EQ(device->wait(err), WaitResult::Woken);
}

TEST_F(Win32DeviceTest, AFarSideThatHangsUpEndsTheWait)
{
    openDevice();
    PendingWait waited(*device);
    EXPECT_TRUE(waited.stillWaiting());
    peer.hangUp();
    ASSERT_TRUE(waited.ended());
    auto outcome = waited.get();
    EXPECT_EQ(outcome.result, WaitResult::Hangup);
    EXPECT_TRUE(korvane::meansDeviceGone(outcome.err)) << outcome.err;
    std::printf("hang-up ended the wait with error %d\n", outcome.err);
}

}  // namespace
