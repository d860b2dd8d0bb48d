// Test rig, cross-built and run under Wine in the prefix of the window under test: reads
// what a window of another program shows, as the window itself would answer, for the
// window's test (window.sh), which types and clicks with xdotool from outside.
//
// WINDOW is a top-level window's title, or class=NAME for its window class; ID a
// control's number (GetDlgItem). Waits are polls every 50 ms, SECONDS long (10 unless given).
//
//   window_probe title WINDOW [TEXT [SECONDS]]
//       the window's title; with TEXT, waits until it is exactly that
//   window_probe text WINDOW ID [PATTERN [SECONDS]]
//       the text of control ID; with PATTERN (an ECMAScript regular expression the whole
//       text must match), waits until it does
//   window_probe centre WINDOW ID
//       "X Y": the centre of control ID on the screen, where xdotool clicks
//   window_probe box TITLE [SECONDS]
//       waits for a message box titled TITLE and prints its text
//   window_probe menus COUNT [SECONDS]
//       waits until COUNT menus are open (0: all closed); prints the screen rectangle of
//       each, "LEFT TOP RIGHT BOTTOM"
//   window_probe list WINDOW
//       every control of the window: ID, class and text, for a failing test's log
//
// Exits 0 on success, 1 when the window, control or text is not there in time, 2 on a
// usage error. Prints UTF-8.

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void print(const std::wstring& text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    bytes += '\n';
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

int fail(const std::wstring& why)
{
    std::wstring line = L"window_probe: " + why + L"\n";
    std::fputws(line.c_str(), stderr);
    return 1;
}

// A window of another thread answers WM_GETTEXT from its own message loop: a hung one
// must not hang the test.
std::optional<std::wstring> textOf(HWND window)
{
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length))
        return std::nullopt;
    std::vector<wchar_t> buffer(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                             SMTO_ABORTIFHUNG, 2000, &copied))
        return std::nullopt;
    return std::wstring(buffer.data(), copied);
}

std::wstring classOf(HWND window)
{
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

// Polls `look` every 50 ms until it gives a value or `seconds` have passed.
template <typename Look>
auto within(double seconds, Look look) -> decltype(look())
{
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
        if (auto found = look())
            return found;
        if (Clock::now() >= deadline)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::optional<HWND> topLevel(const std::wstring& name)
{
    const std::wstring byClass = L"class=";
    HWND window = name.starts_with(byClass) ? FindWindowW(name.substr(byClass.size()).c_str(), nullptr)
                                            : FindWindowW(nullptr, name.c_str());
    if (!window)
        return std::nullopt;
    return window;
}

std::optional<HWND> control(const std::wstring& name, int id)
{
    auto window = topLevel(name);
    if (!window)
        return std::nullopt;
    HWND item = GetDlgItem(*window, id);
    if (!item)
        return std::nullopt;
    return item;
}

double secondsArg(int argc, wchar_t** argv, int index)
{
    return argc > index ? std::wcstod(argv[index], nullptr) : 10.0;
}

int text(int argc, wchar_t** argv)
{
    const std::wstring title = argv[2];
    const int id = std::wcstol(argv[3], nullptr, 0);
    if (argc < 5) {
        auto item = within(10, [&] { return control(title, id); });
        if (!item)
            return fail(L"no control " + std::to_wstring(id) + L" in the window " + title);
        auto shown = textOf(*item);
        if (!shown)
            return fail(L"control " + std::to_wstring(id) + L" does not answer");
        print(*shown);
        return 0;
    }
    const std::wregex pattern(argv[4]);
    std::wstring last = L"(no such control)";
    auto matched = within(secondsArg(argc, argv, 5), [&]() -> std::optional<std::wstring> {
        auto item = control(title, id);
        if (!item)
            return std::nullopt;
        auto shown = textOf(*item);
        if (!shown)
            return std::nullopt;
        last = *shown;
        if (!std::regex_match(*shown, pattern))
            return std::nullopt;
        return shown;
    });
    if (!matched)
        return fail(L"control " + std::to_wstring(id) + L" of the window " + title + L" shows \"" + last + L"\", not " + argv[4]);
    print(*matched);
    return 0;
}

int title(int argc, wchar_t** argv)
{
    const std::wstring name = argv[2];
    std::wstring last = L"(no such window)";
    auto shown = within(secondsArg(argc, argv, 4), [&]() -> std::optional<std::wstring> {
        auto window = topLevel(name);
        if (!window)
            return std::nullopt;
        auto text = textOf(*window);
        if (!text)
            return std::nullopt;
        last = *text;
        if (argc > 3 && *text != argv[3])
            return std::nullopt;
        return text;
    });
    if (!shown)
        return fail(L"the window " + name + L" is titled \"" + last + L"\"" +
                    (argc > 3 ? L", not \"" + std::wstring(argv[3]) + L"\"" : L""));
    print(*shown);
    return 0;
}

int centre(wchar_t** argv)
{
    auto item = within(10, [&] { return control(argv[2], std::wcstol(argv[3], nullptr, 0)); });
    if (!item)
        return fail(std::wstring(L"no control ") + argv[3] + L" in the window " + argv[2]);
    RECT rect{};
    GetWindowRect(*item, &rect);
    print(std::to_wstring((rect.left + rect.right) / 2) + L" " + std::to_wstring((rect.top + rect.bottom) / 2));
    return 0;
}

// A message box's text sits in its static control 0xFFFF, as on Windows.
int box(int argc, wchar_t** argv)
{
    const std::wstring title = argv[2];
    auto found = within(secondsArg(argc, argv, 3), [&]() -> std::optional<HWND> {
        HWND dialog = FindWindowW(L"#32770", title.c_str());
        if (!dialog || !IsWindowVisible(dialog))
            return std::nullopt;
        return dialog;
    });
    if (!found)
        return fail(L"no message box titled \"" + title + L"\"");
    HWND label = GetDlgItem(*found, 0xFFFF);
    auto shown = label ? textOf(label) : std::nullopt;
    if (!shown)
        return fail(L"the box \"" + title + L"\" has no text");
    print(*shown);
    return 0;
}

// Under Wine a menu belongs to its process: another one cannot read its items, only see
// its window (class #32768). The test opens menus and picks items with the keyboard, and
// waits here for each to show.
BOOL CALLBACK collectMenus(HWND window, LPARAM param)
{
    if (IsWindowVisible(window) && classOf(window) == L"#32768")
        reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
    return TRUE;
}

int menus(int argc, wchar_t** argv)
{
    const std::size_t wanted = std::wcstoul(argv[2], nullptr, 10);
    std::vector<HWND> shown;
    within(secondsArg(argc, argv, 3), [&] {
        shown.clear();
        EnumWindows(collectMenus, reinterpret_cast<LPARAM>(&shown));
        return shown.size() == wanted;
    });
    for (HWND window : shown) {
        RECT rect{};
        GetWindowRect(window, &rect);
        print(std::to_wstring(rect.left) + L" " + std::to_wstring(rect.top) + L" " + std::to_wstring(rect.right) + L" " +
              std::to_wstring(rect.bottom));
    }
    if (shown.size() != wanted)
        return fail(std::to_wstring(shown.size()) + L" menus open, not " + std::to_wstring(wanted));
    return 0;
}

BOOL CALLBACK listOne(HWND window, LPARAM)
{
    auto shown = textOf(window);
    print(std::to_wstring(GetDlgCtrlID(window)) + L" " + classOf(window) + L" \"" + shown.value_or(L"?") + L"\"" +
          (IsWindowEnabled(window) ? L"" : L" disabled"));
    return TRUE;
}

int list(wchar_t** argv)
{
    auto window = topLevel(argv[2]);
    if (!window)
        return fail(std::wstring(L"no window ") + argv[2]);
    EnumChildWindows(*window, listOne, 0);
    return 0;
}

int usage()
{
    std::fputs("usage: window_probe title WINDOW [TEXT [SECONDS]] | text WINDOW ID [PATTERN [SECONDS]]"
               " | centre WINDOW ID | box TITLE [SECONDS] | menus COUNT [SECONDS] | list WINDOW\n",
               stderr);
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3)
        return usage();
    const std::wstring command = argv[1];
    try {
        if (command == L"title")
            return title(argc, argv);
        if (command == L"text" && argc >= 4)
            return text(argc, argv);
        if (command == L"centre" && argc == 4)
            return centre(argv);
        if (command == L"box")
            return box(argc, argv);
        if (command == L"menus")
            return menus(argc, argv);
        if (command == L"list" && argc == 3)
            return list(argv);
    } catch (const std::regex_error&) {
        std::fputs("window_probe: the pattern is not a regular expression\n", stderr);
        return 2;
    }
    return usage();
}
