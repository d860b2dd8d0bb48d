/*
 * Puts system error numbers and file modes into words for messages. The number's text and the test
 * for a lost device have a Windows and a POSIX form, chosen at compile time; osErrorText() adds
 * the number to whichever text is built.
 */
#include "OsError.h"

#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <system_error>
#endif

namespace korvane {

#ifdef _WIN32

std::string osErrorMessage(int err)
{
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer to its own buffer in text, hence the cast
    // of its address. IGNORE_INSERTS leaves marks such as %1 as they are, since no arguments are
    // passed for them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(err), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || !text)
        return "Unknown error " + std::to_string(err);
    // The system's texts end in a full stop and a line break; ours are words without either.
    DWORD end = length;
    while (end > 0 && (text[end - 1] == L'\r' || text[end - 1] == L'\n' || text[end - 1] == L' ' ||
                       text[end - 1] == L'.'))
        --end;
    std::string utf8;
    // The first call only measures and the second fills. The length is given, so no closing null
    // is counted.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(end), nullptr, 0, nullptr, nullptr);
    if (bytes > 0) {
        utf8.resize(static_cast<std::size_t>(bytes));
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(end), utf8.data(), bytes, nullptr, nullptr);
    }
    LocalFree(text);
    return utf8;
}

bool meansDeviceGone(int err)
{
    // 5 is also errBusy, so this reads errors of calls on a device already open, not of a failed
    // open.
    switch (err) {
    case ERROR_ACCESS_DENIED:         // 5
    case ERROR_BAD_COMMAND:           // 22
    case ERROR_GEN_FAILURE:           // 31
    case ERROR_OPERATION_ABORTED:     // 995
    case ERROR_DEVICE_NOT_CONNECTED:  // 1167
        return true;
    }
    return false;
}

#else

std::string osErrorMessage(int err)
{
    // The category's message is strerror_r's: safe on any thread.
    return std::error_code(err, std::generic_category()).message();
}

bool meansDeviceGone(int err)
{
    return err == EIO || err == ENXIO || err == ENODEV;
}

#endif

std::string osErrorText(int err)
{
    return osErrorMessage(err) + " (error " + std::to_string(err) + ")";
}

std::string specialFileKind(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
#ifdef S_ISSOCK
    if (S_ISSOCK(mode))
        return "a socket";
#endif
    // A regular file ends here, as does a mode that none of the tests knows.
    return {};
}

}  // namespace korvane
