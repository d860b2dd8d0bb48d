#pragma once
// TForm1 on Windows: the form's behaviour (PanelForm) in a window of the system's own
// controls, made from the design's table and scaled to the monitor's DPI. It only draws
// and forwards: the window's events go to PanelForm's handlers, which call back the hooks.

#include <windows.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "Messages.h"
#include "PanelForm.h"
#include "Win32EventLoop.h"

class TForm1 : public PanelForm {
public:
    // The window is made hidden; show() shows it. `loop` and `events` must outlive the form.
    TForm1(std::unique_ptr<korvane::SerialDevice> device, korvane::Win32EventLoop& loop,
           korvane::LinkEvents* events = nullptr);
    ~TForm1() override;

    // The window (class "KorvanePanelForm") and its controls, named as in the design.
    HWND Handle = nullptr;
    HWND Label1 = nullptr;
    HWND Label2 = nullptr;
    HWND Label3 = nullptr;
    HWND Label4 = nullptr;
    HWND Edit1 = nullptr;
    HWND BitBtn1 = nullptr;
    HWND BitBtn2 = nullptr;
    HWND BitBtn3 = nullptr;
    HWND Edit2 = nullptr;
    HWND BitBtn4 = nullptr;

    // ShowWindow's command: SW_SHOWNORMAL, SW_SHOWMAXIMIZED, SW_SHOWMINIMIZED, ...
    void show(int showCommand);
    // The message loop hands each message here first: the window's keys (Esc, Enter,
    // Alt+R/S/C, R/S/C on a button, held keys) and Tab between its controls. True when taken.
    bool takeMessage(MSG& msg);
    // The pixels per inch the window is laid out for now.
    UINT dpi() const { return dpi_; }
    // The font the controls are drawn in.
    HFONT font() const { return font_; }

    // The error box over the window with `message` (full stop by the box's rule), as a
    // handler's failure shows; for what the window's menu runs into.
    void errorBox(const std::string& message);

    // Right-click (or the menu key) on the window, anywhere but in the set-point field:
    // the screen point to open a menu at.
    std::function<void(POINT at)> onContextMenu;

protected:
    void showTitle(const char* title) override;
    void showSpeed(int speed) override;
    std::string setPointText() const override;
    void showErrorBox(const std::string& text) override;
    void closeWindow() override;

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    void createControls();
    void layOut(UINT dpi);
    void fitClientArea();
    void clicked(int id);
    bool takeKey(const MSG& msg);

    korvane::Win32EventLoop& loop_;
    UINT dpi_ = 96;
    HWND focusKept_ = nullptr;  // the control that had the focus when the window was left
    HFONT font_ = nullptr;
    std::array<HICON, 4> glyphs_{};
    // Every speed a report can carry, as text, made with the window: a report then
    // allocates nothing on its way to Edit1.
    std::array<std::wstring, korvane::maxCarriedSpeed + 1> speedTexts_;
};

namespace korvane {

// UTF-8 to the system's UTF-16 and back.
std::wstring wideText(const std::string& utf8);
std::string utf8Text(const std::wstring& wide);
// The design's font at `dpi`, or where the system draws it otherwise a substitute of the
// same height: Liberation Sans (else Arial), narrowed until the labels' texts fit.
HFONT makeDesignFont(UINT dpi);
// The face name `font` is drawn with.
std::wstring fontFace(HFONT font);

}  // namespace korvane
