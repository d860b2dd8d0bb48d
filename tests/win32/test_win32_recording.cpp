// The Win32 face's recording: started before the window opens it has the link's open
// and first reset, and Close's stop; one that fails says so in the error box.

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "FakeDevice.h"
#include "Win32Form1.h"
#include "Recording.h"
#include "SpeedTraceCore.h"
#include "Win32EventLoop.h"
#include "WindowTestKit.h"

namespace {

using namespace std::chrono_literals;

// Chart deliveries are dropped; the tests look at the recorded file instead.
class Trace final : public korvane::SpeedTraceCore {
    void postChartDelivery() override {}
};

using korvane::test::pumpUntil;

// The process id keeps runs at the same time apart; within one run each test needs a name of its
// own.
std::string tempPath(const char* name)
{
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    return korvane::utf8Text(base) + "korvane-" + std::to_string(GetCurrentProcessId()) + "-" + name;
}

// Binary mode keeps the \r\n row ends, which text mode on Windows would turn into \n, and the row
// checks would fail. A file that cannot be opened gives an empty string.
std::string contentOf(const std::string& path)
{
    std::ifstream in(std::filesystem::path(korvane::wideText(path)), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Win32Recording : public ::testing::Test {
protected:
    Win32Recording() : form(makeDevice(), loop, &trace), recording(form, trace, loop) {}
    std::unique_ptr<korvane::SerialDevice> makeDevice()
    {
        auto device = std::make_unique<korvane::FakeDevice>();
        fake = device.get();
        return device;
    }

    // recording comes last, so it is destroyed first, while the form, trace and loop it was given
    // still exist. fake stands before form because makeDevice() sets it during form's
    // construction.
    korvane::Win32EventLoop loop;
    Trace trace;
    korvane::FakeDevice* fake = nullptr;
    TForm1 form;
    korvane::Recording recording;
};

TEST_F(Win32Recording, FromTheStartItHasTheOpenTheResetTheReportsAndCloseStop)
{
    const std::string path = tempPath("start.csv");
    recording.start(path);
    EXPECT_TRUE(recording.hooks().active());
    // Activation sets off the open and the first reset, so the recording has to be running by now
    // to get their rows. Two Dtr calls mean that the reset's pulse is over.
    SendMessageW(form.Handle, WM_ACTIVATE, WA_ACTIVE, 0);
    ASSERT_TRUE(pumpUntil([&] { return form.ComPort1->Connected() && fake->calls(korvane::FakeOp::Dtr).size() == 2; }));
    // The low byte comes first: 0x2c is 44 and 0x01 counts 256, together 300. The length is given
    // because the bytes are data, not text.
    fake->feed(std::string("\x2c\x01", 2));  // 300
    // Once the field shows it, the trace has it (the report goes there first).
    ASSERT_TRUE(pumpUntil([&] {
        wchar_t shown[8] = {};
        GetWindowTextW(form.Edit1, shown, 8);
        return std::wstring(shown) == L"300";
    }));
    // The stop is made from the close itself. SendMessageW returns only when WM_CLOSE has been
    // handled, so the hooks can be checked on the next line.
    form.onClosed = [&] { recording.stop(true); };
    SendMessageW(form.Handle, WM_CLOSE, 0, 0);
    EXPECT_FALSE(recording.hooks().active());
    const std::string rows = contentOf(path);
    // Deleted before the checks, so a failing one leaves no file behind.
    DeleteFileW(korvane::wideText(path).c_str());
    EXPECT_EQ(rows.rfind("time_s,speed_rpm,set_point_rpm,event\r\n", 0), 0u) << rows;
    EXPECT_NE(rows.find(",,,open\r\n"), std::string::npos) << rows;
    EXPECT_NE(rows.find(",,,reset\r\n"), std::string::npos) << rows;
    // The speed is in the second column and the set point is empty. The time before the first
    // comma varies and is not compared.
    EXPECT_NE(rows.find(",300,,report\r\n"), std::string::npos) << rows;
    EXPECT_NE(rows.find(",,,stop\r\n"), std::string::npos) << rows;
}

TEST_F(Win32Recording, OneThatCannotBeMadeSaysSoInTheErrorBox)
{
    const std::string path = tempPath("no-such-folder\\rec.csv");
    std::wstring text;
    korvane::test::Answer answer(L"#32770", L"Korvane", korvane::test::readBox(text));
    recording.start(path);
    // The box need not be up when start() returns, so messages are pumped until it has been found.
    pumpUntil([&] { return answer.foundYet(); });
    const bool found = answer.found();
    ASSERT_TRUE(found);
    // Only the beginning is compared; the reason after it is left open.
    EXPECT_EQ(text.rfind(L"The recording to \"" + korvane::wideText(path) + L"\" ended: ", 0), 0u)
        << korvane::utf8Text(text);
    EXPECT_FALSE(recording.active());
}

}  // namespace
