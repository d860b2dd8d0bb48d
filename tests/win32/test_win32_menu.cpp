// The Win32 face's Port menu and the remembered port: a choice is kept in the INI file
// with the Linux panel's key as it is made, and opened at once through the window's close
// and Reset; a value that cannot be a port is reported and passed over; --port wins.

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "FakeDevice.h"
#include "Win32Form1.h"
#include "FormDesign.h"
#include "PanelMenu.h"
#include "Win32PortList.h"
#include "Win32PortMemory.h"
#include "Win32EventLoop.h"
#include "WindowTestKit.h"
#include "res/Resources.h"

namespace {

using namespace std::chrono_literals;

using korvane::test::Answer;
using korvane::test::readBox;

std::wstring textOf(HWND window)
{
    return korvane::test::windowText(window);
}

// A folder of the test's own under %TEMP%, gone with it.
struct TempFolder {
    TempFolder()
    {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        // GetTempPathW's result already ends in a backslash, so the name follows it directly. The
        // process id keeps two runs at the same time apart, and the tick count separates folders
        // made at different moments of one run.
        path = std::wstring(base) + L"korvane-menu-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(GetTickCount64());
        CreateDirectoryW(path.c_str(), nullptr);
    }
    ~TempFolder()
    {
        // RemoveDirectoryW takes only empty folders, so the files go first, then the folders
        // inside, then the folder itself. A test that writes a file under another name must add it
        // here, or its folder stays behind. Names a test never made simply fail to delete, which
        // is ignored.
        for (const wchar_t* name : {L"\\korvane-panel.ini", L"\\sub\\korvane-panel.ini"})
            DeleteFileW((path + name).c_str());
        RemoveDirectoryW((path + L"\\sub").c_str());
        // A folder in spite of its name: the test of a choice that cannot be saved makes it.
        RemoveDirectoryW((path + L"\\dir.ini").c_str());
        RemoveDirectoryW(path.c_str());
    }
    std::string file(const wchar_t* name) const { return korvane::utf8Text(path + L"\\" + name); }
    std::wstring path;
};

std::wstring iniValue(const std::string& file)
{
    wchar_t value[256] = {};
    GetPrivateProfileStringW(L"COM1", L"device", L"<none>", value, 256, korvane::wideText(file).c_str());
    return value;
}

// Plants a value without going through PortMemory, so a test can leave one there that remember()
// was never asked to keep. The path must be a full one, since Windows looks for a bare file name
// in its own folder.
void writeIni(const std::string& file, const wchar_t* value)
{
    WritePrivateProfileStringW(L"COM1", L"device", value, korvane::wideText(file).c_str());
}

// Only COM3 carries the true flag, which makes it the single USB adapter for the port choice
// tests. COM1 is left out on purpose of those tests: the last one needs it absent.
const std::vector<korvane::SerialPortEntry> listed = {
    {"COM3", "USB Serial Port (COM3)", true},
    {"COM4", "Communications Port (COM4)", false},
};

class PortMenu : public ::testing::Test {
protected:
    PortMenu()
        : memory(folder.file(L"korvane-panel.ini")),
          form(makeDevice(), loop),
          menu(form, &memory, korvane::Com1Choice{"COM1", korvane::Com1Source::Default}, [] { return listed; }, {})
    {
        // The same port as in the Com1Choice handed to the menu, so form and menu start out
        // agreeing.
        form.ComPort1->DevicePath = "COM1";
    }
    // Runs while form is being constructed. The form takes the device over, and fake is only a
    // borrowed pointer for looking at its calls, good for as long as the form keeps the device.
    std::unique_ptr<korvane::SerialDevice> makeDevice()
    {
        auto device = std::make_unique<korvane::FakeDevice>();
        fake = device.get();
        return device;
    }

    // The order of these members matters. They are built from the top down, so folder exists
    // before memory names a file in it, and fake gets its nullptr before makeDevice() fills it in
    // for form. They go in reverse, so menu and form are gone before the loop, and the folder is
    // removed last.
    TempFolder folder;
    korvane::PortMemory memory;
    korvane::Win32EventLoop loop;
    korvane::FakeDevice* fake = nullptr;
    TForm1 form;
    korvane::PanelMenu menu;
};

TEST_F(PortMenu, AListedPortIsKeptAsItIsChosenAndOpenedAsResetOpens)
{
    form.ComPort1->SetConnected(true);
    // Drops the calls of the first open, so the counts below belong to the choice alone.
    fake->clearCalls();
    menu.chooseListed(listed[0]);
    EXPECT_EQ(iniValue(memory.file()), L"COM3");
    EXPECT_EQ(form.ComPort1->DevicePath, "COM3");
    EXPECT_EQ(fake->openedPath(), "COM3");
    EXPECT_TRUE(form.ComPort1->Connected());
    // Closed first (the recording's stop), then Reset's open, pulse and title. The
    // monitoring thread's own calls come whenever it runs.
    std::vector<korvane::FakeOp> ui;
    for (const auto& call : fake->calls())
        if (call.op != korvane::FakeOp::Wait && call.op != korvane::FakeOp::Wake &&
            call.op != korvane::FakeOp::BytesWaiting && call.op != korvane::FakeOp::Read)
            ui.push_back(call.op);
    ASSERT_FALSE(ui.empty());
    EXPECT_EQ(ui.front(), korvane::FakeOp::Purge);
    EXPECT_EQ(fake->calls(korvane::FakeOp::Close).size(), 1u);
    // One pulse is two calls, one for each edge, so two of them mean a single reset.
    EXPECT_EQ(fake->calls(korvane::FakeOp::Dtr).size(), 2u);
    EXPECT_EQ(textOf(form.Handle), korvane::wideText(korvane::resetTitle));
    EXPECT_EQ(memory.remembered().port, "COM3");

    menu.chooseDefault();
    EXPECT_EQ(iniValue(memory.file()), L"<none>");
    EXPECT_EQ(form.ComPort1->DevicePath, "COM1");
    EXPECT_FALSE(memory.remembered().port);
}

TEST_F(PortMenu, OtherPortTakesAPortNameAndRefusesAnythingElse)
{
    // The blanks around the name must be gone from both the file and the opened path. The lambda
    // holds this string by reference, so the new value given further down is what the second
    // dialog gets.
    std::wstring typed = L" COM12 ";
    const auto answerWith = [&typed](HWND dialog) {
        SetDlgItemTextW(dialog, KORVANE_ID_OTHER_EDIT, typed.c_str());
        // The text is set before OK is posted, so it is in the box when the dialog reads it.
        // Posting returns at once and does not wait for the dialog to act.
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    };
    {
        Answer answer(L"#32770", L"Other port", answerWith);
        menu.askForOther();
        ASSERT_TRUE(answer.found());
    }
    EXPECT_EQ(iniValue(memory.file()), L"COM12");
    EXPECT_EQ(fake->openedPath(), "COM12");

    typed = L"/dev/ttyUSB0";
    std::wstring box;
    {
        // Both helpers are in place before the call, one for the input dialog and one for the
        // error box it leads to. Dialogs and message boxes share the window class #32770, so the
        // title tells them apart.
        Answer answer(L"#32770", L"Other port", answerWith);
        Answer error(L"#32770", L"Korvane", readBox(box));
        menu.askForOther();
        ASSERT_TRUE(answer.found());
        ASSERT_TRUE(error.found());
    }
    EXPECT_EQ(box, L"The port must be a port name such as COM5, not '/dev/ttyUSB0'.");
    EXPECT_EQ(iniValue(memory.file()), L"COM12");  // unchanged
}

TEST_F(PortMenu, AChoiceThatCannotBeSavedHoldsForTheRunAndSaysSo)
{
    korvane::PortMemory unwritable(folder.file(L"dir.ini"));
    // A directory standing where the INI file should be makes the write fail.
    CreateDirectoryW(korvane::wideText(unwritable.file()).c_str(), nullptr);
    korvane::PanelMenu onDirectory(form, &unwritable, {"COM1", korvane::Com1Source::Default},
                                   [] { return listed; }, {});
    std::wstring box;
    {
        Answer error(L"#32770", L"Korvane", readBox(box));
        onDirectory.chooseListed(listed[1]);
        ASSERT_TRUE(error.found());
    }
    EXPECT_EQ(box, L"Cannot save the port choice in \"" + korvane::wideText(unwritable.file()) +
                       L"\"; it holds until the panel closes.");
    // The port changes even though nothing could be saved.
    EXPECT_EQ(form.ComPort1->DevicePath, "COM4");
    EXPECT_EQ(unwritable.fileProblem(), unwritable.file() + " is a directory, not a settings file");
}

TEST(PortMemory, MakesItsFolderAndReadsBackWhatItKept)
{
    TempFolder folder;
    // The folder sub does not exist yet; remember() has to make it.
    korvane::PortMemory memory(folder.file(L"sub\\korvane-panel.ini"));
    EXPECT_FALSE(memory.remembered().port);
    EXPECT_TRUE(memory.forget());  // nothing kept: nothing to do
    ASSERT_TRUE(memory.remember("COM5"));
    EXPECT_EQ(memory.remembered().port, "COM5");
    ASSERT_TRUE(memory.forget());
    EXPECT_FALSE(memory.remembered().port);
    // A key that is gone counts as nothing remembered and is no problem to report, unlike a key
    // with an empty value, which the next test covers.
    EXPECT_TRUE(memory.remembered().problem.empty());
}

TEST(PortMemory, AValueThatCannotBeAPortIsPassedOverWithWhy)
{
    // Accepted values come back as they were written: com12 stays in lower case and the device
    // prefix of COM20 is kept. COM0 and COM256 have the right shape but are refused for their
    // numbers.
    const struct {
        const wchar_t* value;
        const char* port;  // nullptr: passed over
        const char* why;
    } cases[] = {
        {L"COM5", "COM5", ""},
        {L"com12", "com12", ""},
        {L"\\\\.\\COM20", "\\\\.\\COM20", ""},
        {L"", nullptr, "it is empty"},
        {L"/dev/ttyUSB0", nullptr, "it is no port name (such as COM5)"},
        {L"COM0", nullptr, "it is no port name (such as COM5)"},
        {L"COM256", nullptr, "it is no port name (such as COM5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(korvane::utf8Text(c.value));
        // A new folder for each case, so no value is left over from the one before.
        TempFolder folder;
        korvane::PortMemory memory(folder.file(L"korvane-panel.ini"));
        writeIni(memory.file(), c.value);
        const auto kept = memory.remembered();
        if (c.port) {
            EXPECT_EQ(kept.port, c.port);
            EXPECT_EQ(kept.problem, "");
        } else {
            EXPECT_FALSE(kept.port);
            EXPECT_EQ(kept.problem, memory.file() + ": the port remembered there, \"" + korvane::utf8Text(c.value) +
                                        "\", cannot be a port: " + c.why);
        }
    }
}

TEST(PortChoice, PortOfTheCommandLineThenTheRememberedThenTheOnlyAdapterThenCom1)
{
    TempFolder folder;
    korvane::PortMemory memory(folder.file(L"korvane-panel.ini"));
    const auto oneAdapter = [] { return listed; };
    // Leaves only COM4, whose flag is false, so there is a port present but no USB adapter.
    const auto noAdapter = [] { return std::vector<korvane::SerialPortEntry>{listed[1]}; };
    const std::string given = "COM9";

    auto choice = korvane::chooseCom1(&given, &memory, oneAdapter);
    EXPECT_EQ(choice.port, "COM9");
    EXPECT_EQ(korvane::com1Reason(choice), "COM9 (chosen by --port)");
    // A null first argument stands for no --port. Nothing is remembered yet, so the choice falls
    // to the adapter.
    choice = korvane::chooseCom1(nullptr, &memory, oneAdapter);
    EXPECT_EQ(korvane::com1Reason(choice), "COM3 (the only USB serial adapter)");
    choice = korvane::chooseCom1(nullptr, &memory, noAdapter);
    EXPECT_EQ(korvane::com1Reason(choice), "COM1 (the default)");
    // Without a memory the adapter is not taken either, though COM3 is there.
    choice = korvane::chooseCom1(nullptr, nullptr, oneAdapter);  // the demo
    EXPECT_EQ(choice.port, "COM1");

    // COM6 is not in the list, yet it wins over the adapter COM3: a remembered port need not be
    // present.
    ASSERT_TRUE(memory.remember("COM6"));
    choice = korvane::chooseCom1(nullptr, &memory, oneAdapter);
    EXPECT_EQ(korvane::com1Reason(choice), "COM6 (remembered from the Port menu)");
    EXPECT_EQ(choice.warning, "");

    // With the remembered value refused and no adapter, the choice falls through to COM1, and the
    // warning joins PortMemory's problem to what is opened instead.
    writeIni(memory.file(), L"ttyS0");
    choice = korvane::chooseCom1(nullptr, &memory, noAdapter);
    EXPECT_EQ(choice.port, "COM1");
    EXPECT_EQ(choice.warning, memory.file() +
                                  ": the port remembered there, \"ttyS0\", cannot be a port: it is no port name (such "
                                  "as COM5); COM1 opens COM1 (the default) instead.");

    EXPECT_EQ(korvane::portListText(listed, choice),
              "  COM3  USB Serial Port (COM3)\n  COM4  Communications Port (COM4)\n"
              "COM1 opens COM1 (the default; choose another in the Port menu or with --port COMn), which is not "
              "among the ports present.\n");
}

}  // namespace
