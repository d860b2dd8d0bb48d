// The Win32 face's window on the fake device: its controls at the design's rectangles,
// classes, captions and tab order, scaled when the DPI changes; its events forwarded to the
// form's handlers; its keys; its error box.

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "FakeDevice.h"
#include "Win32Form1.h"
#include "FormDesign.h"
#include "Win32EventLoop.h"
#include "WindowTestKit.h"
#include "res/Resources.h"

namespace {

using namespace std::chrono_literals;

using korvane::test::pumpUntil;

std::wstring textOf(HWND window)
{
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

std::wstring classOf(HWND window)
{
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

RECT placeIn(HWND control, HWND parent)
{
    RECT rect;
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

struct Expected {
    const char* name;
    int id;
    const wchar_t* cls;
};
const Expected controls[] = {
    {"Label1", KORVANE_ID_LABEL1, L"Static"}, {"Label2", KORVANE_ID_LABEL2, L"Static"},
    {"Label3", KORVANE_ID_LABEL3, L"Static"}, {"Label4", KORVANE_ID_LABEL4, L"Static"},
    {"Edit1", KORVANE_ID_EDIT1, L"Edit"},     {"Edit2", KORVANE_ID_EDIT2, L"Edit"},
    {"BitBtn1", KORVANE_ID_BITBTN1, L"Button"}, {"BitBtn2", KORVANE_ID_BITBTN2, L"Button"},
    {"BitBtn3", KORVANE_ID_BITBTN3, L"Button"}, {"BitBtn4", KORVANE_ID_BITBTN4, L"Button"},
};

class Win32Form : public ::testing::Test {
protected:
    Win32Form()
    {
        auto device = std::make_unique<korvane::FakeDevice>();
        fake = device.get();
        form = std::make_unique<TForm1>(std::move(device), loop);
    }

    HWND control(int id) const { return GetDlgItem(form->Handle, id); }

    // Each control where the design puts it at `dpi`, the client area as designed.
    void expectDesignAt(UINT dpi)
    {
        ASSERT_EQ(form->dpi(), dpi);
        RECT client;
        GetClientRect(form->Handle, &client);
        EXPECT_EQ(client.right, MulDiv(korvane::clientWidth, dpi, 96));
        EXPECT_EQ(client.bottom, MulDiv(korvane::clientHeight, dpi, 96));
        for (const Expected& expected : controls) {
            SCOPED_TRACE(expected.name);
            const korvane::ControlDesign& design = korvane::controlDesign(expected.name);
            const RECT place = placeIn(control(expected.id), form->Handle);
            EXPECT_EQ(place.left, MulDiv(design.x, dpi, 96));
            EXPECT_EQ(place.top, MulDiv(design.y, dpi, 96));
            EXPECT_EQ(place.right - place.left, MulDiv(design.width, dpi, 96));
            EXPECT_EQ(place.bottom - place.top, MulDiv(design.height, dpi, 96));
            EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(control(expected.id), WM_GETFONT, 0, 0)), form->font());
        }
        LOGFONTW font{};
        GetObjectW(form->font(), sizeof font, &font);
        EXPECT_EQ(font.lfHeight, -MulDiv(korvane::designFontPixelHeight, dpi, 96));
        for (int id : {KORVANE_ID_BITBTN1, KORVANE_ID_BITBTN2, KORVANE_ID_BITBTN3, KORVANE_ID_BITBTN4}) {
            SCOPED_TRACE(id);
            auto glyph = reinterpret_cast<HICON>(SendMessageW(control(id), BM_GETIMAGE, IMAGE_ICON, 0));
            ASSERT_NE(glyph, nullptr);
            ICONINFO info{};
            ASSERT_TRUE(GetIconInfo(glyph, &info));
            BITMAP bitmap{};
            GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
            EXPECT_EQ(bitmap.bmWidth, MulDiv(16, dpi, 96));
            DeleteObject(info.hbmColor);
            DeleteObject(info.hbmMask);
        }
    }

    // A key pressed (or, `repeat`, held) as the message loop hands it to the window.
    bool press(HWND to, UINT message, WPARAM key, bool repeat = false)
    {
        MSG msg{to, message, key, repeat ? (1L << 30) : 0, 0, {}};
        return form->takeMessage(msg);
    }

    korvane::Win32EventLoop loop;
    korvane::FakeDevice* fake = nullptr;
    std::unique_ptr<TForm1> form;
};

TEST_F(Win32Form, ControlsAreTheSystemsOwnWithTheDesignsNamesCaptionsAndPlaces)
{
    EXPECT_EQ(classOf(form->Handle), L"KorvanePanelForm");
    EXPECT_EQ(textOf(form->Handle), korvane::wideText(korvane::startTitle));
    EXPECT_FALSE(IsWindowVisible(form->Handle));
    EXPECT_NE(GetClassLongPtrW(form->Handle, GCLP_HICON), 0u);
    const HWND members[] = {form->Label1, form->Label2, form->Label3,  form->Label4,  form->Edit1,
                            form->Edit2,  form->BitBtn1, form->BitBtn2, form->BitBtn3, form->BitBtn4};
    for (std::size_t i = 0; i < std::size(controls); ++i) {
        const Expected& expected = controls[i];
        SCOPED_TRACE(expected.name);
        ASSERT_EQ(control(expected.id), members[i]);
        EXPECT_EQ(classOf(members[i]), expected.cls);
        EXPECT_EQ(textOf(members[i]), korvane::wideText(korvane::controlDesign(expected.name).caption));
    }
    expectDesignAt(form->dpi());

    const auto style = [](HWND window) { return GetWindowLongW(window, GWL_STYLE); };
    EXPECT_TRUE(style(form->Edit1) & ES_READONLY);
    EXPECT_FALSE(style(form->Edit1) & WS_TABSTOP);
    EXPECT_EQ(SendMessageW(form->Edit1, EM_GETLIMITTEXT, 0, 0), korvane::speedFieldMaxLength);
    EXPECT_FALSE(style(form->Edit2) & ES_READONLY);
    EXPECT_EQ(style(form->BitBtn4) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    EXPECT_EQ(style(form->BitBtn1) & BS_TYPEMASK, BS_PUSHBUTTON);
    // The labels show their texts as they are, "&" included.
    EXPECT_TRUE(style(form->Label1) & SS_NOPREFIX);
}

TEST_F(Win32Form, TabGoesResetCloseStopSetPointSetAndRoundAgain)
{
    const HWND order[] = {form->BitBtn1, form->BitBtn2, form->BitBtn3, form->Edit2, form->BitBtn4, form->BitBtn1};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(GetNextDlgTabItem(form->Handle, order[i], FALSE), order[i + 1]);
    }
    EXPECT_EQ(GetNextDlgTabItem(form->Handle, form->BitBtn1, TRUE), form->BitBtn4);
    // The same as the design's table says.
    ASSERT_EQ(korvane::tabOrder.size(), 5u);
    for (std::size_t i = 0; i < korvane::tabOrder.size(); ++i)
        for (const Expected& expected : controls)
            if (std::string(expected.name) == korvane::tabOrder[i]) {
                EXPECT_EQ(GetDlgCtrlID(order[i]), expected.id) << expected.name;
            }
    // Each field comes right after the label that names it, as a screen reader looks for one.
    EXPECT_EQ(GetWindow(form->Edit1, GW_HWNDPREV), form->Label1);
    EXPECT_EQ(GetWindow(form->Edit2, GW_HWNDPREV), form->Label3);
}

TEST_F(Win32Form, AMonitorOf144DpiScalesEveryPlaceTheFontAndTheGlyphs)
{
    // What the system suggests: the window's frame at the new DPI around the client area
    // scaled with it.
    const auto suggested = [&](UINT dpi) {
        RECT window;
        GetWindowRect(form->Handle, &window);
        RECT frame{0, 0, MulDiv(korvane::clientWidth, dpi, 96), MulDiv(korvane::clientHeight, dpi, 96)};
        AdjustWindowRectExForDpi(&frame, GetWindowLongW(form->Handle, GWL_STYLE), FALSE,
                                 GetWindowLongW(form->Handle, GWL_EXSTYLE), dpi);
        return RECT{window.left, window.top, window.left + frame.right - frame.left,
                    window.top + frame.bottom - frame.top};
    };
    const UINT start = form->dpi();
    RECT at144 = suggested(144);
    SendMessageW(form->Handle, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&at144));
    expectDesignAt(144);
    RECT back = suggested(start);
    SendMessageW(form->Handle, WM_DPICHANGED, MAKEWPARAM(start, start), reinterpret_cast<LPARAM>(&back));
    expectDesignAt(start);
}

TEST_F(Win32Form, ActivationOpensTheLinkAndResetsAComingBackDoesAgain)
{
    SendMessageW(form->Handle, WM_ACTIVATE, WA_ACTIVE, 0);
    ASSERT_TRUE(pumpUntil([&] { return fake->calls(korvane::FakeOp::Dtr).size() == 2; }));
    EXPECT_TRUE(form->ComPort1->Connected());
    // An activation without having been away is no return.
    SendMessageW(form->Handle, WM_ACTIVATE, WA_INACTIVE, 0);
    SendMessageW(form->Handle, WM_ACTIVATE, WA_ACTIVE, 0);
    SendMessageW(form->Handle, WM_ACTIVATEAPP, FALSE, 0);
    SendMessageW(form->Handle, WM_ACTIVATE, WA_ACTIVE, 0);
    ASSERT_TRUE(pumpUntil([&] { return fake->calls(korvane::FakeOp::Dtr).size() == 4; }));
    bool quiet = false;
    auto after = loop.makeTimer([&] { quiet = true; });
    after->start(100ms);
    ASSERT_TRUE(pumpUntil([&] { return quiet; }));
    EXPECT_EQ(fake->calls(korvane::FakeOp::Dtr).size(), 4u);
}

// Each key as the loop hands it over, and what it presses: the title Reset or Stop leaves,
// or the set point Set sends.
TEST_F(Win32Form, KeysPressTheirButtonsOnceHeldOrNot)
{
    SetWindowTextW(form->Edit2, L"300");
    struct Case {
        const char* what;
        HWND* focus;
        UINT message;
        WPARAM key;
        const char* title;  // nullptr: the set point goes out
    } cases[] = {
        {"Esc in the set-point field", &form->Edit2, WM_KEYDOWN, VK_ESCAPE, korvane::stopTitle},
        {"Alt+R", &form->Edit2, WM_SYSKEYDOWN, 'R', korvane::resetTitle},
        {"Alt+S is Stop's", &form->BitBtn4, WM_SYSKEYDOWN, 'S', korvane::stopTitle},
        {"R on a button", &form->BitBtn3, WM_KEYDOWN, 'R', korvane::resetTitle},
        {"S on a button", &form->BitBtn1, WM_KEYDOWN, 'S', korvane::stopTitle},
        {"Enter on Reset", &form->BitBtn1, WM_KEYDOWN, VK_RETURN, korvane::resetTitle},
        {"Enter in the set-point field", &form->Edit2, WM_KEYDOWN, VK_RETURN, nullptr},
    };
    // The keys take the focus where they need it: the window is shown for that.
    form->show(SW_SHOWNOACTIVATE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetWindowTextW(form->Handle, L"none");
        fake->clearCalls();
        SetFocus(*c.focus);
        if (GetFocus() != *c.focus)
            GTEST_SKIP() << "the window system gives a window that is not active no focus";
        if (c.message == WM_SYSKEYDOWN) {
            BYTE keys[256] = {};
            GetKeyboardState(keys);
            keys[VK_MENU] = 0x80;
            SetKeyboardState(keys);
        }
        EXPECT_TRUE(press(*c.focus, c.message, c.key));
        EXPECT_TRUE(press(*c.focus, c.message, c.key, true));  // held: taken, pressing nothing more
        if (c.message == WM_SYSKEYDOWN) {
            BYTE keys[256] = {};
            GetKeyboardState(keys);
            keys[VK_MENU] = 0;
            SetKeyboardState(keys);
        }
        if (c.title) {
            EXPECT_EQ(textOf(form->Handle), korvane::wideText(c.title));
        } else {
            EXPECT_EQ(textOf(form->Handle), L"none");
            EXPECT_EQ(fake->transmitted(), std::string("J,K\x01", 4));  // 300 = 44 + 256
        }
    }
    // A letter in the set-point field is typing, not a button.
    SetFocus(form->Edit2);
    SetWindowTextW(form->Handle, L"none");
    press(form->Edit2, WM_KEYDOWN, 'R');
    EXPECT_EQ(textOf(form->Handle), L"none");
}

TEST_F(Win32Form, TheSpeedFieldTakesNoFocusByClickOrOtherwise)
{
    form->show(SW_SHOWNOACTIVATE);
    SetFocus(form->BitBtn2);
    if (GetFocus() != form->BitBtn2)
        GTEST_SKIP() << "the window system gives a window that is not active no focus";
    SendMessageW(form->Edit1, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    SendMessageW(form->Edit1, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(GetFocus(), form->BitBtn2);
    SetFocus(form->Edit1);
    EXPECT_EQ(GetFocus(), form->BitBtn2);
    // Its text stays as the speed left it.
    EXPECT_EQ(textOf(form->Edit1), L"0");
}

// The error box: titled with the application's title, the port's error text with no full
// stop after its ")", over the window; answered, the window goes on.
TEST_F(Win32Form, AFailingOpenShowsTheErrorBoxTitledKorvane)
{
    fake->fail(korvane::FakeOp::Open, ERROR_FILE_NOT_FOUND, 1);
    std::wstring text;
    HWND owner = nullptr;
    korvane::test::Answer answer(L"#32770", L"Korvane", [&](HWND box) {
        owner = GetWindow(box, GW_OWNER);
        text = korvane::test::windowText(GetDlgItem(box, 0xFFFF));
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    });
    PostMessageW(form->Handle, WM_COMMAND, MAKEWPARAM(KORVANE_ID_BITBTN1, BN_CLICKED),
                 reinterpret_cast<LPARAM>(form->BitBtn1));
    pumpUntil([&] { return answer.foundYet(); });
    const bool found = answer.found();
    ASSERT_TRUE(found);
    EXPECT_EQ(owner, form->Handle);
    EXPECT_EQ(text, L"Unable to open com port (win error code: 2)");
    EXPECT_EQ(textOf(form->Handle), korvane::wideText(korvane::startTitle));  // Reset ended at the open
    EXPECT_FALSE(form->ComPort1->Connected());
}

TEST_F(Win32Form, CloseClosesTheLinkAndTheWindowThenTellsOnce)
{
    int closed = 0;
    form->onClosed = [&] { ++closed; };
    SendMessageW(form->Handle, WM_ACTIVATE, WA_ACTIVE, 0);
    ASSERT_TRUE(pumpUntil([&] { return form->ComPort1->Connected(); }));
    const HWND window = form->Handle;
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(KORVANE_ID_BITBTN2, BN_CLICKED), reinterpret_cast<LPARAM>(form->BitBtn2));
    EXPECT_FALSE(form->ComPort1->Connected());
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(closed, 1);
}

}  // namespace
