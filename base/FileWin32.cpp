/*
 * Does for Win32 handles what the POSIX half does for descriptors: File owns a handle kept as an
 * integer, and errors are GetLastError numbers. A path is turned to UTF-16 by widePath() before
 * each open. fileInfoAt() goes by the name first, then by the attributes, and opens the file only
 * when it is a link; File::info() asks the open handle instead.
 */
#include "File.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <string_view>

#include "NativePath.h"

namespace korvane {

namespace {

// INVALID_HANDLE_VALUE is -1 as an integer, so a failed CreateFileW gives a File that release()
// sees as empty.
HANDLE handleOf(std::intptr_t native)
{
    return reinterpret_cast<HANDLE>(native);
}

int lastError()
{
    return static_cast<int>(::GetLastError());
}

// Sharing for delete lets others rename or remove the file while it is open here.
constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What a name of the system's device space is, empty for any other: a device (COM1, NUL,
// CON, also as "dir\nul"), which GetFullPathNameW gives back as "\\.\NAME", or a pipe,
// "\\.\pipe\NAME". Neither is opened to find out.
std::string deviceKind(const std::wstring& path)
{
    // With no buffer the call returns the length with the closing null, and the second call the
    // length without it. For NUL the full name is \\.\NUL: 8 first, then 7, and the resize drops
    // the spare character.
    DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return {};
    std::wstring full(size, L'\0');
    size = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    full.resize(size);
    const std::wstring_view space = L"\\\\.\\";
    if (full.size() <= space.size() || std::wstring_view(full).substr(0, space.size()) != space)
        return {};
    const std::wstring_view name = std::wstring_view(full).substr(space.size());
    if (name.find(L'\\') == std::wstring_view::npos)
        return "a character device";
    // The name must go on after the prefix, so "pipe\" alone is no pipe. The comparison ignores
    // case: "PIPE\x" is one.
    if (name.size() > 5 && ::CompareStringOrdinal(name.data(), 5, L"pipe\\", 5, TRUE) == CSTR_EQUAL)
        return "a pipe";
    return {};  // a file by its device's path, such as \\.\C:\run.csv
}

FileInfo infoOfAttributes(DWORD attributes, DWORD sizeHigh, DWORD sizeLow)
{
    FileInfo info;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        info.kind = "a directory";
    else if (attributes & FILE_ATTRIBUTE_DEVICE)
        info.kind = "a character device";
    else
        info.regular = true;
    // Widened before the shift, since a DWORD has only 32 bits: high 1 and low 0 give 4294967296.
    info.size = (static_cast<std::uint64_t>(sizeHigh) << 32) | sizeLow;
    return info;
}

}  // namespace

bool fileInfoAt(const std::string& path, FileInfo& info, int& err)
{
    const std::wstring wide = widePath(path);
    if (std::string kind = deviceKind(wide); !kind.empty()) {
        info = FileInfo{};
        info.kind = std::move(kind);
        return true;
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
        err = lastError();
        return false;
    }
    // The attributes of a link describe the link itself, so only a path that is none can be
    // answered from them. The open below follows the link, and FILE_FLAG_BACKUP_SEMANTICS lets it
    // succeed on a directory too.
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        info = infoOfAttributes(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow);
        return true;
    }
    // A link: what it leads to, opened for no access at all, which reads nothing.
    HANDLE h = ::CreateFileW(wide.c_str(), 0, shareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        err = lastError();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION by{};
    const bool ok = ::GetFileInformationByHandle(h, &by);
    // Taken before CloseHandle, which may change the last error.
    err = ok ? 0 : lastError();
    ::CloseHandle(h);
    if (ok)
        info = infoOfAttributes(by.dwFileAttributes, by.nFileSizeHigh, by.nFileSizeLow);
    return ok;
}

File::~File()
{
    release();
}

File::File(File&& other) noexcept : native_(other.native_)
{
    other.native_ = -1;
}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        release();
        native_ = other.native_;
        other.native_ = -1;
    }
    return *this;
}

void File::release()
{
    if (native_ != -1)
        ::CloseHandle(handleOf(native_));
    native_ = -1;
}

// The Open mode has no effect here: either way the same call is made.
File File::openToRead(const std::string& path, Open, int& err)
{
    HANDLE h = ::CreateFileW(widePath(path).c_str(), GENERIC_READ, shareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    err = h == INVALID_HANDLE_VALUE ? lastError() : 0;
    return File(reinterpret_cast<std::intptr_t>(h));
}

// Others may read the recording while it grows, as on Linux.
File File::createToWrite(const std::string& path, int& err, bool& waitsForReader)
{
    waitsForReader = false;
    // CREATE_ALWAYS empties a file that is already there, as O_TRUNC does.
    HANDLE h = ::CreateFileW(widePath(path).c_str(), GENERIC_WRITE, shareAll, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    err = h == INVALID_HANDLE_VALUE ? lastError() : 0;
    return File(reinterpret_cast<std::intptr_t>(h));
}

// Windows has no FIFO in its file system; a pipe's name opens as any file does.
File File::openFifoToWrite(const std::string& path, int& err)
{
    // OPEN_EXISTING makes a missing name an error, where CREATE_ALWAYS would leave a new plain
    // file in its place.
    HANDLE h = ::CreateFileW(widePath(path).c_str(), GENERIC_WRITE, shareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    err = h == INVALID_HANDLE_VALUE ? lastError() : 0;
    return File(reinterpret_cast<std::intptr_t>(h));
}

bool File::info(FileInfo& info, int& err) const
{
    const HANDLE h = handleOf(native_);
    info = FileInfo{};
    ::SetLastError(NO_ERROR);
    switch (::GetFileType(h)) {
    case FILE_TYPE_DISK: {
        BY_HANDLE_FILE_INFORMATION by{};
        if (!::GetFileInformationByHandle(h, &by)) {
            err = lastError();
            return false;
        }
        info = infoOfAttributes(by.dwFileAttributes, by.nFileSizeHigh, by.nFileSizeLow);
        return true;
    }
    case FILE_TYPE_CHAR:
        info.kind = "a character device";
        return true;
    case FILE_TYPE_PIPE:
        info.kind = "a pipe";
        return true;
    default:
        // GetFileType gives FILE_TYPE_UNKNOWN both when it fails and when the type is truly
        // unknown. The last error was cleared before the call, so one found now means failure;
        // otherwise info stays at its defaults and the call succeeds.
        if (::GetLastError() != NO_ERROR) {
            err = lastError();
            return false;
        }
        return true;
    }
}

std::ptrdiff_t File::read(void* data, std::size_t size, int& err)
{
    DWORD got = 0;
    // ReadFile counts in a DWORD, so a larger size is capped and the read comes back short. A
    // plain cast would turn a size of exactly 4 GiB into 0, and the 0 bytes read would look like
    // the end.
    if (!::ReadFile(handleOf(native_), data, static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD)), &got,
                    nullptr)) {
        err = lastError();
        // The return value is 0 while err keeps the code, so only -1 marks a failure.
        if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF)  // the writer has gone: the end
            return 0;
        return -1;
    }
    err = 0;
    return static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t File::write(const void* data, std::size_t size, int& err)
{
    DWORD put = 0;
    // Capped as in read(): at most 4294967295 bytes go in one call, and the return value tells how
    // many were taken.
    if (!::WriteFile(handleOf(native_), data, static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD)), &put,
                     nullptr)) {
        err = lastError();
        return -1;
    }
    if (put == 0 && size > 0) {  // takes nothing and says no more
        // WriteFile reported success, so there is no last error to pass on and one is supplied.
        err = ERROR_WRITE_FAULT;
        return -1;
    }
    err = 0;
    return static_cast<std::ptrdiff_t>(put);
}

bool File::cutTo(std::uint64_t size, int& err)
{
    const HANDLE h = handleOf(native_);
    // Pipes and devices have no end to set; they count as done, as EINVAL does in the POSIX half.
    if (::GetFileType(h) != FILE_TYPE_DISK)
        return true;
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    // SetEndOfFile cuts at the current position, so the pointer must move first. It stays there,
    // and the next write goes on from the new end; ftruncate leaves the position alone.
    if (!::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)) {
        err = lastError();
        return false;
    }
    return true;
}

bool File::close(int& err)
{
    const HANDLE h = handleOf(native_);
    // Cleared first, so that the destructor cannot close the same value again once the system has
    // given it to another object.
    native_ = -1;
    if (!::CloseHandle(h)) {
        err = lastError();
        return false;
    }
    return true;
}

// A write to a broken pipe comes back as an error from WriteFile and raises no signal, so there is
// nothing to block.
void keepSignalsOffWriterThread() {}

}  // namespace korvane
