/*
 * Keeps one port name between runs, as a single key in an INI file read and written through the
 * Windows profile functions. Reading, writing and forgetting each ask fileProblem first and give
 * up if the file cannot be used. The stored text is checked with isPortName when it is read, not
 * when it is written, so a value edited by hand comes back as a problem to report instead of a
 * port.
 */
#include "Win32PortMemory.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "Win32Form1.h"  // wideText, utf8Text

namespace korvane {

namespace {

constexpr const wchar_t* section = L"COM1";
constexpr const wchar_t* key = L"device";

// A remembered value as the user would type it again: control characters as \xNN.
std::string shownValue(const std::string& text)
{
    std::string shown;
    for (char c : text) {
        // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for negative values below 0x20.
        // A byte 0x1f becomes \x1f.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            static const char digits[] = "0123456789abcdef";
            shown += {'\\', 'x', digits[byte >> 4], digits[byte & 0xf]};
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace

bool isPortName(const std::string& name)
{
    if (name.rfind("\\\\.\\", 0) == 0)
        return name.size() > 4;
    if (name.size() < 4 || name.size() > 6)
        return false;
    for (int i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(name[static_cast<std::size_t>(i)])) != "COM"[i])
            return false;
    // COM0 and COM05 are refused. Having one to three digits and nothing else, the rest cannot
    // make stoi throw; COM255 passes, COM256 does not.
    if (name[3] == '0' || !std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    return std::stoi(name.substr(3)) <= 255;
}

PortMemory::PortMemory(std::string file) : file_(std::move(file)) {}

std::string PortMemory::userFile()
{
    PWSTR folder = nullptr;
    std::string file;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder)) && folder)
        file = utf8Text(folder) + "\\korvane\\korvane-panel.ini";
    // Needed on failure too; a null pointer is allowed.
    CoTaskMemFree(folder);
    return file;
}

std::string PortMemory::fileProblem() const
{
    if (file_.empty())
        return "there is no folder for application data (APPDATA), so there is no settings file";
    const DWORD attributes = GetFileAttributesW(wideText(file_).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return {};  // made when a choice is first kept
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return file_ + " is a directory, not a settings file";
    return {};
}

PortMemory::Remembered PortMemory::remembered() const
{
    if (!fileProblem().empty())
        return {};
    const std::wstring path = wideText(file_);
    // A value that is not there reads as the default, which no value the panel writes is.
    constexpr const wchar_t* absent = L"\x01absent";
    std::vector<wchar_t> value(1024);
    for (;;) {
        const DWORD got = GetPrivateProfileStringW(section, key, absent, value.data(),
                                                   static_cast<DWORD>(value.size()), path.c_str());
        // A cut-off value returns the buffer size less one: 1023 of 1024 means the text may go on,
        // so the buffer doubles and the read is repeated.
        if (got + 1 < value.size())
            break;
        value.resize(value.size() * 2);
    }
    const std::wstring wide(value.data());
    // An absent key is no problem, while a key with an empty value goes on and is reported.
    if (wide == absent)
        return {};
    const std::string port = utf8Text(wide);
    std::string why;
    if (port.empty())
        why = "it is empty";
    else if (!isPortName(port))
        why = "it is no port name (such as COM5)";
    if (why.empty())
        return {port, {}};
    return {std::nullopt, file_ + ": the port remembered there, \"" + shownValue(port) + "\", cannot be a port: " + why};
}

bool PortMemory::remember(const std::string& port)
{
    if (!fileProblem().empty())
        return false;
    const std::wstring path = wideText(file_);
    const std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
    // WritePrivateProfileStringW creates a missing file but not its folder, so the folder comes
    // first. One that already exists counts as success.
    const int made = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS)
        return false;
    return WritePrivateProfileStringW(section, key, wideText(port).c_str(), path.c_str()) != FALSE;
}

bool PortMemory::forget()
{
    if (!fileProblem().empty())
        return false;
    const std::wstring path = wideText(file_);
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return true;  // nothing kept, nothing to forget
    // A null value deletes the key, so remembered then finds it absent.
    return WritePrivateProfileStringW(section, key, nullptr, path.c_str()) != FALSE;
}

}  // namespace korvane
