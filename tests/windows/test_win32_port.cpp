// The port component and the form's handlers on the Win32 device, the pty peer standing in
// for the board: the reset pulse as the shim logs it, Set's bytes and its pause as the peer
// receives them, reports in, a far side that hangs up, and Close.

#include <gtest/gtest.h>

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ComPort.h"
#include "FormDesign.h"
#include "ManualLoop.h"
#include "Messages.h"
#include "OsError.h"
#include "PanelForm.h"
#include "PtyPeer.h"
#include "SerialDevice.h"

using namespace std::chrono_literals;
using korvane::ManualLoop;
using korvane::wintest::PtyPeer;

namespace {

double msBetween(std::int64_t fromNs, std::int64_t toNs)
{
    return static_cast<double>(toNs - fromNs) / 1e6;
}

// What the program writes on stderr while it lives, in a file of its own.
class StderrCapture {
public:
    StderrCapture()
        : path_(std::filesystem::temp_directory_path() /
                ("korvane-stderr-" + std::to_string(GetCurrentProcessId()) + ".txt"))
    {
        std::fflush(stderr);
        saved_ = _dup(2);
        int file = _wopen(path_.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC, 0644);
        _dup2(file, 2);
        _close(file);
    }
    ~StderrCapture()
    {
        restore();
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    std::vector<std::string> lines()
    {
        std::fflush(stderr);
        std::ifstream in(path_);
        std::vector<std::string> all;
        for (std::string line; std::getline(in, line);)
            all.push_back(line);
        return all;
    }
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        _dup2(saved_, 2);
        _close(saved_);
        saved_ = -1;
    }

private:
    std::filesystem::path path_;
    int saved_ = -1;
};

// The form with a face that only records what it was asked to show.
class RecordingForm final : public PanelForm {
public:
    RecordingForm(korvane::EventLoop& loop) : PanelForm(korvane::makeWin32Device(), loop, nullptr) {}
    ~RecordingForm() override = default;

    std::vector<std::string> titles;
    std::vector<int> speeds;
    std::vector<std::string> errorBoxes;
    std::string setPoint = "300";
    bool closed = false;

protected:
    void showTitle(const char* title) override { titles.emplace_back(title); }
    void showSpeed(int speed) override { speeds.push_back(speed); }
    std::string setPointText() const override { return setPoint; }
    void showErrorBox(const std::string& text) override { errorBoxes.push_back(text); }
    void closeWindow() override { closed = true; }
};

class Win32PortTest : public ::testing::Test {
protected:
    Win32PortTest() : peer(korvane::wintest::requiredEnvironment("KORVANE_TEST_COM"))
    {
        korvane::wintest::clearModemLog();
        // The design's port is COM1; which device that is, is decided outside the form.
        form->ComPort1->DevicePath = peer.com();
    }

    std::vector<korvane::wintest::SentByte> sentWhenThereAre(std::size_t count)
    {
        std::vector<korvane::wintest::SentByte> bytes;
        loop.runUntil([&] { return (bytes = peer.received()).size() >= count; });
        return bytes;
    }

    ManualLoop loop;
    PtyPeer peer;
    std::unique_ptr<RecordingForm> form = std::make_unique<RecordingForm>(loop);
};

TEST_F(Win32PortTest, ResetOpensTheLineAsDesignedAndPulsesDtrFor150Ms)
{
    form->BitBtn1Click(form.get());
    ASSERT_TRUE(form->ComPort1->Connected());
    EXPECT_EQ(form->titles, std::vector<std::string>{korvane::resetTitle});
    auto t = peer.termios();
    EXPECT_EQ(t.speed, 9600);
    EXPECT_FALSE(t.cstopb);
    EXPECT_FALSE(t.crtscts);
    EXPECT_FALSE(t.ixon);
    EXPECT_FALSE(t.ixoff);

    // The open leaves DTR and RTS off; the pulse is DTR off, then on.
    auto log = korvane::wintest::modemLog();
    auto on = std::find_if(log.begin(), log.end(), [](auto& c) { return c.dtr; });
    ASSERT_NE(on, log.end()) << "DTR never came on";
    ASSERT_NE(on, log.begin()) << "no DTR off before it came on";
    auto off = std::prev(on);
    EXPECT_FALSE(off->dtr);
    // RTS is off from the open on (the log shows each request's result: the open's first
    // requests may still show RTS as the line came).
    for (auto c = off; c != log.end(); ++c)
        EXPECT_FALSE(c->rts);
    double pulse = msBetween(off->atNs, on->atNs);
    std::printf("reset pulse, from the shim's log: %.3f ms\n", pulse);
    EXPECT_GE(pulse, 150.0);
    EXPECT_LT(pulse, 400.0);  // loose: only a pulse that is plainly too long
    EXPECT_EQ(std::count_if(on, log.end(), [](auto& c) { return !c.dtr; }), 0) << "DTR fell again after the pulse";
}

TEST_F(Win32PortTest, SetSendsBothMessagesWithTheirPauseBetween)
{
    form->BitBtn1Click(form.get());
    form->BitBtn4Click(form.get());
    auto bytes = sentWhenThereAre(4);
    ASSERT_EQ(bytes.size(), 4u);
    auto expected = korvane::encodeSetPoint(300);
    EXPECT_EQ(bytes[0].byte, expected.first[0]);
    EXPECT_EQ(bytes[1].byte, expected.first[1]);
    EXPECT_EQ(bytes[2].byte, expected.second[0]);
    EXPECT_EQ(bytes[3].byte, expected.second[1]);
    double pause = msBetween(bytes[1].atNs, bytes[2].atNs);
    std::printf("Set: pause between the two messages, at the peer: %.3f ms\n", pause);
    // Seen at the far side, the first message may reach it later than it left (Wine hands
    // the bytes on through its server), so the gap there can fall short of the pause by the
    // delivery's own lag: 9.6 ms was seen on two busy cores. Without the pause the gap is a
    // fraction of a millisecond; half the pause tells the two apart with room to spare.
    // The pause itself is held to its full length where the bytes leave (test_panel_form).
    EXPECT_GE(pause, korvane::setPointPauseMs / 2.0);
    EXPECT_TRUE(form->errorBoxes.empty());
}

TEST_F(Win32PortTest, ReportsReachTheFormAsSpeeds)
{
    form->BitBtn1Click(form.get());
    peer.send(korvane::encodeSpeedReport(300));
    EXPECT_TRUE(loop.runUntil([&] { return !form->speeds.empty() && form->speeds.back() == 300; }));
    peer.send(korvane::encodeSpeedReport(7));
    EXPECT_TRUE(loop.runUntil([&] { return form->speeds.back() == 7; }));
}

TEST_F(Win32PortTest, AFarSideThatHangsUpIsALossWithOneLineAndNoBox)
{
    form->BitBtn1Click(form.get());
    StderrCapture captured;
    peer.hangUp();
    ASSERT_TRUE(loop.runUntil([&] { return !form->titles.empty() && form->titles.back() == korvane::stopTitle; }));
    EXPECT_FALSE(form->ComPort1->Connected());
    auto lines = captured.lines();
    ASSERT_EQ(lines.size(), 1u);
    std::printf("the loss's line: %s\n", lines[0].c_str());
    EXPECT_NE(lines[0].find("COM1 (" + peer.com() + "): link lost"), std::string::npos) << lines[0];
    EXPECT_TRUE(form->errorBoxes.empty());
    // Stop after the loss is quiet, and a Reset opens anew once the board is back.
    form->BitBtn3Click(form.get());
    EXPECT_TRUE(form->errorBoxes.empty());
    EXPECT_EQ(captured.lines().size(), 1u);
    PtyPeer back(peer.com());
    form->BitBtn1Click(form.get());
    EXPECT_TRUE(form->ComPort1->Connected());
    EXPECT_TRUE(form->errorBoxes.empty());
    // Stopped by the user this time: quiet.
    form->BitBtn3Click(form.get());
    loop.runPending();
    EXPECT_EQ(captured.lines().size(), 1u);
    EXPECT_EQ(form->titles.back(), korvane::stopTitle);
}

TEST_F(Win32PortTest, CloseEndsTheLinkWellWithinASecond)
{
    form->BitBtn1Click(form.get());
    StderrCapture captured;
    auto before = std::chrono::steady_clock::now();
    form->BitBtn2Click(form.get());
    auto took = std::chrono::steady_clock::now() - before;
    // A close ends the monitoring thread's wait as a close, never as a lost line.
    loop.runPending();
    EXPECT_EQ(captured.lines(), std::vector<std::string>{});
    captured.restore();
    EXPECT_EQ(form->titles, std::vector<std::string>{korvane::resetTitle});
    std::printf("Close: %.2f ms\n", std::chrono::duration<double, std::milli>(took).count());
    EXPECT_TRUE(form->closed);
    EXPECT_FALSE(form->ComPort1->Connected());
    EXPECT_LT(took, 1s);  // a bound on the monitoring thread's join, not a figure
    // The port is given back: another opener has it now.
    auto device = korvane::makeWin32Device();
    EXPECT_EQ(device->open(peer.com()), 0);
}

// The port's errors carry the system's own numbers and words.
TEST(Win32Port, NamesTheSystemsOwnErrors)
{
    ManualLoop loop;
    TComPort port(korvane::makeWin32Device(), loop);
    try {
        port.SetDTR(true);
        ADD_FAILURE() << "DTR set on a closed port";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Code(), opDtr);
        EXPECT_EQ(e.OsError(), ERROR_INVALID_HANDLE);
        EXPECT_STREQ(e.what(), "EscapeCommFunction function failed (win error code: 6)");
    }
    port.Port = "NOSUCHPORT";
    StderrCapture captured;
    try {
        port.SetConnected(true);
        ADD_FAILURE() << "a port that is not there opened";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Code(), opOpen);
        EXPECT_EQ(e.OsError(), ERROR_FILE_NOT_FOUND);
    }
    auto lines = captured.lines();
    captured.restore();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "NOSUCHPORT: cannot open the device: " + korvane::osErrorText(ERROR_FILE_NOT_FOUND));
    std::printf("%s\n", lines[0].c_str());
    EXPECT_FALSE(port.Connected());
}

// The port alone: OnRxChar on the monitoring thread with the bytes that came.
TEST(Win32Port, RaisesOnRxCharWithTheBytes)
{
    PtyPeer peer(korvane::wintest::requiredEnvironment("KORVANE_TEST_COM"));
    ManualLoop loop;
    std::mutex mutex;
    std::string got;
    std::chrono::steady_clock::time_point firstAt{};
    TComPort port(korvane::makeWin32Device(), loop);  // after what its handler uses
    port.Port = peer.com();
    port.OnRxChar = [&](TObject* sender, int count) {
        EXPECT_EQ(sender, &port);
        auto bytes = port.ReadStr(count);
        std::lock_guard lock(mutex);
        if (got.empty())
            firstAt = std::chrono::steady_clock::now();
        got += bytes;
    };
    port.SetConnected(true);
    auto sentAt = std::chrono::steady_clock::now();
    peer.send(korvane::encodeSpeedReport(511) + korvane::encodeSpeedReport(42));
    EXPECT_TRUE(loop.runUntil([&] {
        std::lock_guard lock(mutex);
        return got.size() >= 4;
    }));
    port.SetConnected(false);
    EXPECT_EQ(got, korvane::encodeSpeedReport(511) + korvane::encodeSpeedReport(42));
    std::printf("event latency (send asked to OnRxChar): %.2f ms\n",
                std::chrono::duration<double, std::milli>(firstAt - sentAt).count());
}

}  // namespace
