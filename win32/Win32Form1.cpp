#include "Win32Form1.h"

#include <commctrl.h>

#include <cstring>
#include <exception>

#include "FormDesign.h"
#include "res/Resources.h"

namespace korvane {

std::wstring wideText(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

std::string utf8Text(const std::wstring& wide)
{
    if (wide.empty())
        return {};
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

namespace {

HFONT fontOf(const wchar_t* family, int height, int width);

// Whether the system draws `family` as itself, not through a substitute of its own
// (Wine, for one, lists the design's family and draws it in another).
bool drawnAsItself(const wchar_t* family)
{
    HFONT font = fontOf(family, 11, 0);
    const std::wstring face = fontFace(font);
    DeleteObject(font);
    return _wcsicmp(face.c_str(), family) == 0;
}

HFONT fontOf(const wchar_t* family, int height, int width)
{
    return CreateFontW(-height, width, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, family);
}

}  // namespace

HFONT makeDesignFont(UINT dpi)
{
    const int height = MulDiv(designFontPixelHeight, static_cast<int>(dpi), 96);
    const std::wstring design = wideText(designFontFamily);
    if (drawnAsItself(design.c_str()))
        return fontOf(design.c_str(), height, 0);
    // Arial's metrics, a shade wider than the design's font: narrowed (the Qt face takes
    // 96%; GDI's widths go in whole pixels) until every label's text fits the label it
    // was laid out for.
    const wchar_t* substitute = drawnAsItself(L"Liberation Sans") ? L"Liberation Sans" : L"Arial";
    HDC screen = GetDC(nullptr);
    HFONT font = fontOf(substitute, height, 0);
    HGDIOBJ old = SelectObject(screen, font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(screen, &metrics);
    for (int width = metrics.tmAveCharWidth; width > 1; --width) {
        bool fits = true;
        for (const ControlDesign& control : controlDesigns) {
            if (std::strncmp(control.name, "Label", 5) != 0)
                continue;
            const std::wstring text = wideText(control.caption);
            SIZE extent{};
            GetTextExtentPoint32W(screen, text.c_str(), static_cast<int>(text.size()), &extent);
            fits = fits && extent.cx <= MulDiv(control.width, static_cast<int>(dpi), 96);
        }
        if (fits)
            break;
        SelectObject(screen, old);
        DeleteObject(font);
        font = fontOf(substitute, height, width - 1);
        SelectObject(screen, font);
    }
    SelectObject(screen, old);
    ReleaseDC(nullptr, screen);
    return font;
}

std::wstring fontFace(HFONT font)
{
    HDC screen = GetDC(nullptr);
    HGDIOBJ old = SelectObject(screen, font);
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(screen, LF_FACESIZE, face);
    SelectObject(screen, old);
    ReleaseDC(nullptr, screen);
    return face;
}

}  // namespace korvane

namespace {

constexpr const wchar_t* formClass = L"KorvanePanelForm";
// The window's own messages: what the window system told of its activation, handled once
// the system is done activating (a box opened inside WM_ACTIVATE upsets the focus).
constexpr UINT activatedLater = WM_APP + 10;
constexpr UINT wentAwayLater = WM_APP + 11;

// One control of the window: its design name, the member that holds it, its number, class
// and style.
struct ControlMaking {
    const char* name;
    HWND TForm1::*member;
    int id;
    const wchar_t* cls;
    DWORD style;
    DWORD exStyle;
    int glyph;  // icon resource, 0 for none
};

// In the order of the window's children, which is the order of Tab and of a screen
// reader's reading: each field right after the label that names it, and the buttons
// where Tab reaches them (Reset, Close, Stop, Set Point, Set). Labels show "&" as it is.
constexpr DWORD labelStyle = WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX;
constexpr DWORD buttonStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
const ControlMaking controlMakings[] = {
    {"Label1", &TForm1::Label1, KORVANE_ID_LABEL1, WC_STATICW, labelStyle, 0, 0},
    {"Edit1", &TForm1::Edit1, KORVANE_ID_EDIT1, WC_EDITW, WS_CHILD | WS_VISIBLE | ES_LEFT | ES_READONLY,
     WS_EX_CLIENTEDGE, 0},
    {"Label2", &TForm1::Label2, KORVANE_ID_LABEL2, WC_STATICW, labelStyle, 0, 0},
    {"BitBtn1", &TForm1::BitBtn1, KORVANE_ID_BITBTN1, WC_BUTTONW, buttonStyle | WS_GROUP, 0, KORVANE_IDI_BBRETRY},
    {"BitBtn2", &TForm1::BitBtn2, KORVANE_ID_BITBTN2, WC_BUTTONW, buttonStyle, 0, KORVANE_IDI_BBCLOSE},
    {"BitBtn3", &TForm1::BitBtn3, KORVANE_ID_BITBTN3, WC_BUTTONW, buttonStyle, 0, KORVANE_IDI_BBNO},
    {"Label3", &TForm1::Label3, KORVANE_ID_LABEL3, WC_STATICW, labelStyle, 0, 0},
    {"Edit2", &TForm1::Edit2, KORVANE_ID_EDIT2, WC_EDITW, WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL,
     WS_EX_CLIENTEDGE, 0},
    {"Label4", &TForm1::Label4, KORVANE_ID_LABEL4, WC_STATICW, labelStyle, 0, 0},
    {"BitBtn4", &TForm1::BitBtn4, KORVANE_ID_BITBTN4, WC_BUTTONW, buttonStyle | BS_DEFPUSHBUTTON, 0, KORVANE_IDI_BBYES},
};

int scaled(int design, UINT dpi)
{
    return MulDiv(design, static_cast<int>(dpi), 96);
}

bool isRepeat(const MSG& msg)
{
    return (msg.lParam & (1L << 30)) != 0;  // the key was down before this message
}

bool modifierDown()
{
    return (GetKeyState(VK_CONTROL) | GetKeyState(VK_SHIFT) | GetKeyState(VK_MENU) | GetKeyState(VK_LWIN) |
            GetKeyState(VK_RWIN)) < 0;
}

// The speed field takes no focus and no typing: a click or a Tab never lands in it, and
// its text stays whole and readable (a disabled field's grey would not be). Its context
// menu is the window's.
LRESULT CALLBACK speedFieldProc(HWND field, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR)
{
    switch (message) {
    case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
    case WM_SETFOCUS:
        SetFocus(wParam ? reinterpret_cast<HWND>(wParam) : GetParent(field));
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_RBUTTONDOWN:
        return 0;
    case WM_CONTEXTMENU:
        return SendMessageW(GetParent(field), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(field), lParam);
    }
    return DefSubclassProc(field, message, wParam, lParam);
}

// A key held down while a box is up: its repeats do not answer the box. The press that
// opened it was the window's; whatever repeats of it follow are no answer of the user's.
LRESULT CALLBACK heldKeyFilter(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == MSGF_DIALOGBOX) {
        const MSG& msg = *reinterpret_cast<const MSG*>(lParam);
        const bool key = msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN || msg.message == WM_CHAR ||
                         msg.message == WM_SYSCHAR;
        if (key && isRepeat(msg))
            return 1;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

void registerClass(WNDPROC proc)
{
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = proc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.hIcon = LoadIconW(cls.hInstance, MAKEINTRESOURCEW(KORVANE_IDI_APP));
    cls.hIconSm = static_cast<HICON>(LoadImageW(cls.hInstance, MAKEINTRESOURCEW(KORVANE_IDI_APP), IMAGE_ICON,
                                                GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    cls.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    cls.lpszClassName = formClass;
    RegisterClassExW(&cls);  // a second form finds it registered
}

}  // namespace

TForm1::TForm1(std::unique_ptr<korvane::SerialDevice> device, korvane::Win32EventLoop& loop,
               korvane::LinkEvents* events)
    : PanelForm(std::move(device), loop, events), loop_(loop)
{
    for (std::size_t speed = 0; speed < speedTexts_.size(); ++speed)
        speedTexts_[speed] = std::to_wstring(speed);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    registerClass(&TForm1::windowProc);

    dpi_ = GetDpiForSystem();
    RECT frame{0, 0, scaled(korvane::clientWidth, dpi_), scaled(korvane::clientHeight, dpi_)};
    const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    AdjustWindowRectExForDpi(&frame, style, FALSE, WS_EX_CONTROLPARENT, dpi_);
    Handle = CreateWindowExW(WS_EX_CONTROLPARENT, formClass, korvane::wideText(korvane::startTitle).c_str(), style,
                             scaled(korvane::windowX, dpi_), scaled(korvane::windowY, dpi_), frame.right - frame.left,
                             frame.bottom - frame.top, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!Handle)
        throw std::runtime_error("the panel's window cannot be made: " + std::to_string(GetLastError()));
    createControls();
    // The monitor it landed on may have a DPI of its own.
    const UINT own = GetDpiForWindow(Handle);
    layOut(own ? own : dpi_);
    fitClientArea();
    // Reset has the focus once the window is active; SetFocus now would activate it.
    focusKept_ = BitBtn1;
}

TForm1::~TForm1()
{
    // No report is to arrive while the window goes.
    try {
        ComPort1->SetConnected(false);
    } catch (const std::exception&) {
    }
    if (Handle) {
        SetWindowLongPtrW(Handle, GWLP_USERDATA, 0);
        DestroyWindow(Handle);
    }
    for (HICON glyph : glyphs_)
        if (glyph)
            DestroyIcon(glyph);
    if (font_)
        DeleteObject(font_);
}

void TForm1::createControls()
{
    for (const ControlMaking& making : controlMakings) {
        const korvane::ControlDesign& design = korvane::controlDesign(making.name);
        HWND control = CreateWindowExW(making.exStyle, making.cls, korvane::wideText(design.caption).c_str(),
                                       making.style, 0, 0, 0, 0, Handle,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(making.id)),
                                       GetModuleHandleW(nullptr), nullptr);
        this->*making.member = control;
    }
    SendMessageW(Edit1, EM_SETLIMITTEXT, korvane::speedFieldMaxLength, 0);
    SetWindowSubclass(Edit1, speedFieldProc, 1, 0);
}

// Places, font and glyphs at `dpi`, from the design's 96-DPI values.
void TForm1::layOut(UINT dpi)
{
    dpi_ = dpi;
    HFONT font = korvane::makeDesignFont(dpi);
    const int glyphSize = scaled(16, dpi);
    std::size_t glyph = 0;
    for (const ControlMaking& making : controlMakings) {
        const korvane::ControlDesign& design = korvane::controlDesign(making.name);
        HWND control = this->*making.member;
        SetWindowPos(control, nullptr, scaled(design.x, dpi), scaled(design.y, dpi), scaled(design.width, dpi),
                     scaled(design.height, dpi), SWP_NOZORDER | SWP_NOACTIVATE);
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        if (making.glyph) {
            HICON icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(making.glyph),
                                                       IMAGE_ICON, glyphSize, glyphSize, LR_DEFAULTCOLOR));
            SendMessageW(control, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon));
            if (glyphs_[glyph])
                DestroyIcon(glyphs_[glyph]);
            glyphs_[glyph++] = icon;
        }
        InvalidateRect(control, nullptr, TRUE);
    }
    if (font_)
        DeleteObject(font_);
    font_ = font;
}

// The client area as designed at the DPI in use, whatever the frame around it measures
// (a system may scale its frame otherwise than the size it suggests says).
void TForm1::fitClientArea()
{
    RECT window, client;
    GetWindowRect(Handle, &window);
    GetClientRect(Handle, &client);
    const int dx = scaled(korvane::clientWidth, dpi_) - client.right;
    const int dy = scaled(korvane::clientHeight, dpi_) - client.bottom;
    if (dx || dy)
        SetWindowPos(Handle, nullptr, 0, 0, window.right - window.left + dx, window.bottom - window.top + dy,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm1::show(int showCommand)
{
    ShowWindow(Handle, showCommand);
    UpdateWindow(Handle);
}

bool TForm1::takeMessage(MSG& msg)
{
    if (msg.hwnd != Handle && !IsChild(Handle, msg.hwnd))
        return false;
    if (takeKey(msg))
        return true;
    return IsDialogMessageW(Handle, &msg) != FALSE;
}

// Esc is Stop, Enter the focused button or else Set; Alt+R, Alt+S, Alt+C and, while a button
// has the focus, the bare letters press Reset, Stop and Close (Alt+S is Stop's, the first of
// the two with S). A key held down presses once.
bool TForm1::takeKey(const MSG& msg)
{
    const bool down = msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN;
    if (!down && msg.message != WM_CHAR && msg.message != WM_SYSCHAR)
        return false;
    const auto key = static_cast<int>(msg.wParam);
    HWND focus = GetFocus();
    const bool onButton = focus == BitBtn1 || focus == BitBtn2 || focus == BitBtn3 || focus == BitBtn4;
    int target = 0;
    if (msg.message == WM_KEYDOWN && key == VK_ESCAPE) {
        target = KORVANE_ID_BITBTN3;
    } else if (msg.message == WM_KEYDOWN && key == VK_RETURN) {
        target = onButton ? GetDlgCtrlID(focus) : KORVANE_ID_BITBTN4;
    } else if (down && (key == 'R' || key == 'S' || key == 'C')) {
        const bool alt = msg.message == WM_SYSKEYDOWN && GetKeyState(VK_MENU) < 0 && GetKeyState(VK_CONTROL) >= 0;
        if (alt || (msg.message == WM_KEYDOWN && onButton && !modifierDown()))
            target = key == 'R' ? KORVANE_ID_BITBTN1 : key == 'S' ? KORVANE_ID_BITBTN3 : KORVANE_ID_BITBTN2;
    } else if (msg.message == WM_KEYDOWN && key == VK_SPACE && onButton && isRepeat(msg)) {
        return true;  // the button presses on the first, and its repeats are none of its business
    }
    if (!target)
        return false;
    if (!isRepeat(msg))
        clicked(target);
    return true;
}

// A button's press, as its click handler runs it: a throw ends there in the error box.
void TForm1::clicked(int id)
{
    switch (id) {
    case KORVANE_ID_BITBTN1: runGuarded([this] { BitBtn1Click(this); }); break;
    case KORVANE_ID_BITBTN2: runGuarded([this] { BitBtn2Click(this); }); break;
    case KORVANE_ID_BITBTN3: runGuarded([this] { BitBtn3Click(this); }); break;
    case KORVANE_ID_BITBTN4: runGuarded([this] { BitBtn4Click(this); }); break;
    }
}

void TForm1::showTitle(const char* title)
{
    SetWindowTextW(Handle, korvane::wideText(title).c_str());
}

void TForm1::showSpeed(int speed)
{
    SetWindowTextW(Edit1, speedTexts_[static_cast<std::size_t>(speed)].c_str());
}

std::string TForm1::setPointText() const
{
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(Edit2)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(Edit2, text.data(), static_cast<int>(text.size()))));
    return korvane::utf8Text(text);
}

void TForm1::showErrorBox(const std::string& text)
{
    HHOOK held = SetWindowsHookExW(WH_MSGFILTER, heldKeyFilter, nullptr, GetCurrentThreadId());
    MessageBoxW(Handle, korvane::wideText(text).c_str(), korvane::wideText(korvane::applicationTitle).c_str(),
                MB_OK | MB_ICONERROR);
    if (held)
        UnhookWindowsHookEx(held);
}

void TForm1::errorBox(const std::string& message)
{
    runOwnDialog([&] { showErrorBox(korvane::errorBoxText(message)); });
}

void TForm1::closeWindow()
{
    SendMessageW(Handle, WM_CLOSE, 0, 0);
}

LRESULT CALLBACK TForm1::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        static_cast<TForm1*>(create->lpCreateParams)->Handle = window;
    }
    auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!form)
        return DefWindowProcW(window, message, wParam, lParam);
    return form->handle(message, wParam, lParam);
}

LRESULT TForm1::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_ACTIVATE:
        // As a dialog does: the focus leaves with the control that had it, and comes back there.
        if (LOWORD(wParam) == WA_INACTIVE) {
            if (HWND focus = GetFocus(); focus && IsChild(Handle, focus))
                focusKept_ = focus;
            return 0;
        }
        if (!HIWORD(wParam))  // not minimized
            SetFocus(IsWindow(focusKept_) ? focusKept_ : BitBtn1);
        PostMessageW(Handle, activatedLater, 0, 0);
        return 0;
    case WM_ACTIVATEAPP:
        if (!wParam)
            PostMessageW(Handle, wentAwayLater, 0, 0);
        return 0;
    case activatedLater:
        windowActivated();
        return 0;
    case wentAwayLater:
        userWentAway();
        return 0;
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED && lParam)
            clicked(LOWORD(wParam));
        return 0;
    case WM_CONTEXTMENU:
        if (onContextMenu) {
            POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            if (lParam == -1) {  // from the keyboard: at the window's top left
                at = {0, 0};
                ClientToScreen(Handle, &at);
            }
            onContextMenu(at);
        }
        return 0;
    case WM_CTLCOLORSTATIC:
        // The speed field, read only, in the text colour of a field that can be read.
        if (reinterpret_cast<HWND>(lParam) == Edit1) {
            HDC dc = reinterpret_cast<HDC>(wParam);
            SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
            SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        }
        break;
    case WM_DPICHANGED: {
        layOut(HIWORD(wParam));
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(Handle, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        fitClientArea();
        return 0;
    }
    case WM_ENDSESSION:
        // The user logs off or the system shuts down: the run ends as Close ends it.
        if (wParam)
            closeWindow();
        return 0;
    case WM_CLOSE:
        if (windowClosing())
            DestroyWindow(Handle);
        return 0;
    case WM_DESTROY:
        SetWindowLongPtrW(Handle, GWLP_USERDATA, 0);
        Handle = nullptr;
        if (onClosed)
            onClosed();
        return 0;
    }
    return DefWindowProcW(Handle, message, wParam, lParam);
}
