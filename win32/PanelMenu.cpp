/*
 * Builds the context menu afresh at each opening, runs it, and turns the id it returns into a
 * call. A port choice goes through the same steps whether listed, typed or default: the memory is
 * updated, the link is closed and reopened on the new port, and a failed save is told last. The
 * check marks come from two pieces of state that reopen sets together, source_ and the form's
 * DevicePath. The vector filled while the menu is built is the one the chosen id indexes, so both
 * belong to one opening.
 */
#include "PanelMenu.h"

#include <commdlg.h>

#include "Win32Form1.h"
#include "Win32PortMemory.h"
#include "res/Resources.h"

namespace korvane {

namespace {

// A menu entry shows its text as it is: "&" is no accelerator here.
std::wstring plainText(const std::string& text)
{
    std::wstring wide;
    // "R&D port" goes in as "R&&D port", which the menu draws with a single "&".
    for (wchar_t c : wideText(text)) {
        wide += c;
        if (c == L'&')
            wide += L'&';
    }
    return wide;
}

bool samePort(const std::string& a, const std::string& b)
{
    // Case does not count in a port's name: a typed "com5" still checks the listed "COM5".
    return _stricmp(a.c_str(), b.c_str()) == 0;
}

// Carries the text into the dialog and back out. It lives on askForOther's stack, which outlasts
// the modal dialog.
struct OtherPort {
    std::wstring text;
};

INT_PTR CALLBACK otherPortProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        // The pointer comes only with this message, so it is kept in the dialog for the later
        // IDOK.
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        SetDlgItemTextW(dialog, KORVANE_ID_OTHER_EDIT, reinterpret_cast<OtherPort*>(lParam)->text.c_str());
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            auto* other = reinterpret_cast<OtherPort*>(GetWindowLongPtrW(dialog, DWLP_USER));
            // Room for 255 characters and the terminator; longer text is cut.
            wchar_t text[256] = {};
            GetDlgItemTextW(dialog, KORVANE_ID_OTHER_EDIT, text, 256);
            other->text = text;
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    // For " COM5 " first is 1 and the last non-blank is 4, so 4 characters are taken. The last
    // search cannot fail once the first has found something.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

PanelMenu::PanelMenu(TForm1& form, PortMemory* memory, const Com1Choice& start, PortLister list,
                     RecordingHooks recording)
    : form_(form), memory_(memory), source_(start.source), list_(std::move(list)), recording_(std::move(recording))
{
}

HMENU PanelMenu::portMenu(std::vector<SerialPortEntry>& ports)
{
    HMENU menu = CreatePopupMenu();
    const std::string current = form_.ComPort1->DevicePath;
    ports = list_();
    bool found = false;
    // Ids run in list order: the third port gets this base plus 2, and open subtracts the base
    // again to index `ports`.
    UINT id = KORVANE_ID_LISTED_PORT;
    for (const SerialPortEntry& port : ports) {
        // At most one entry is checked, even if a name comes twice. Under Default no listed port
        // is, not even COM1 itself, since the Default entry carries the mark.
        const bool checked = source_ != Com1Source::Default && !found && samePort(current, port.port);
        found = found || checked;
        AppendMenuW(menu, MF_STRING | (checked ? MF_CHECKED : 0), id++, plainText(port.friendlyName).c_str());
    }
    if (ports.empty())
        AppendMenuW(menu, MF_STRING | MF_GRAYED, 0, L"No serial ports found");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    // A port the list does not hold is named here, so the menu always shows what COM1 opens.
    const bool other = source_ != Com1Source::Default && !found;
    AppendMenuW(menu, MF_STRING | (other ? MF_CHECKED : 0), KORVANE_ID_OTHER_PORT,
                other ? (L"Other port: " + plainText(current)).c_str() : L"Other port...");
    AppendMenuW(menu, MF_STRING | (source_ == Com1Source::Default ? MF_CHECKED : 0), KORVANE_ID_DEFAULT_PORT,
                plainText(std::string("Default (") + defaultPort + ")").c_str());
    return menu;
}

void PanelMenu::open(POINT at)
{
    HMENU menu = CreatePopupMenu();
    std::vector<SerialPortEntry> ports;
    // An empty hook means no recording entries, and calling it would throw, hence the test before
    // the call.
    if (recording_.active) {
        if (recording_.active())
            AppendMenuW(menu, MF_STRING, KORVANE_ID_STOP_RECORDING, L"Stop recording");
        else
            AppendMenuW(menu, MF_STRING, KORVANE_ID_RECORD, L"Record to CSV...");
    }
    if (memory_) {
        if (GetMenuItemCount(menu) > 0)
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(portMenu(ports)), L"Port");
    }
    // With neither hooks nor memory there is nothing to show.
    if (GetMenuItemCount(menu) == 0) {
        DestroyMenu(menu);
        return;
    }
    // TPM_RETURNCMD hands back the id instead of posting WM_COMMAND to the form; a dismissed menu
    // gives 0.
    const UINT chosen = static_cast<UINT>(
        TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, form_.Handle, nullptr));
    DestroyMenu(menu);  // its submenu with it
    if (chosen == KORVANE_ID_RECORD)
        askForRecording();
    else if (chosen == KORVANE_ID_STOP_RECORDING)
        recording_.stop();
    else if (chosen == KORVANE_ID_OTHER_PORT)
        askForOther();
    else if (chosen == KORVANE_ID_DEFAULT_PORT)
        chooseDefault();
    else if (chosen >= KORVANE_ID_LISTED_PORT && chosen < KORVANE_ID_LISTED_PORT + ports.size())
        chooseListed(ports[chosen - KORVANE_ID_LISTED_PORT]);
}

// Kept first: a box that the open may bring up, or the end of the run while it is up,
// does not lose the choice.
void PanelMenu::choosePort(const std::string& port)
{
    const bool kept = memory_->remember(port);
    reopen(port, Com1Source::Remembered);
    saved(kept);
}

void PanelMenu::chooseDefault()
{
    // The choice is dropped rather than stored as a port name, and source_ becomes Default to
    // match.
    const bool kept = memory_->forget();
    reopen(defaultPort, Com1Source::Default);
    saved(kept);
}

void PanelMenu::saved(bool ok)
{
    if (ok)
        return;
    if (memory_->file().empty())
        form_.errorBox("Cannot save the port choice: there is no folder for application data (APPDATA); it holds "
                       "until the panel closes.");
    else
        form_.errorBox("Cannot save the port choice in \"" + memory_->file() + "\"; it holds until the panel closes.");
}

void PanelMenu::askForOther()
{
    OtherPort other{wideText(form_.ComPort1->DevicePath)};
    // Anything but IDOK counts as Cancel, including the -1 of a dialog that could not be made.
    INT_PTR answer = IDCANCEL;
    form_.runOwnDialog([&] {
        answer = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(KORVANE_IDD_OTHER_PORT), form_.Handle,
                                 otherPortProc, reinterpret_cast<LPARAM>(&other));
    });
    const std::string text = trimmed(utf8Text(other.text));
    if (answer != IDOK || text.empty())
        return;
    if (!isPortName(text)) {
        form_.errorBox("The port must be a port name such as COM5, not '" + text + "'.");
        return;
    }
    choosePort(text);
}

// The window's own close of the link (so a recording gets its stop), then what Reset does,
// on the new port; a failure shows in the usual error box.
void PanelMenu::reopen(const std::string& port, Com1Source source)
{
    // Both are set before the guarded part, so the menu names the new port even when opening it
    // fails. A throw from FormClose skips the reset.
    source_ = source;
    form_.ComPort1->DevicePath = port;
    form_.runGuarded([this] {
        TCloseAction action = TCloseAction::Hide;
        form_.FormClose(&form_, action);
        form_.BitBtn1Click(&form_);
    });
}

void PanelMenu::askForRecording()
{
    // Both the suggested name going in and the full path coming out.
    wchar_t file[MAX_PATH * 4] = L"korvane.csv";
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = form_.Handle;
    dialog.lpstrFilter = L"CSV files (*.csv)\0*.csv\0All files\0*.*\0";
    dialog.lpstrFile = file;
    // Counted in characters, not bytes: 260 * 4 = 1040.
    dialog.nMaxFile = static_cast<DWORD>(std::size(file));
    dialog.lpstrTitle = L"Record to CSV";
    dialog.lpstrDefExt = L"csv";
    // OFN_NOCHANGEDIR keeps browsing from moving the process's current directory, on which
    // relative paths depend.
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
    bool chosen = false;
    form_.runOwnDialog([&] { chosen = GetSaveFileNameW(&dialog) != FALSE; });
    if (chosen)
        recording_.start(utf8Text(file));
}

}  // namespace korvane
