#pragma once
// The one way the program words an operating-system error number, the numbers that the
// port and the program's own devices give, and the kind of a file that is not a regular one.

#include <sys/types.h>

#include <cstring>
#include <string>

#ifndef _WIN32
#include <cerrno>
#endif

namespace korvane {

#ifdef _WIN32
inline constexpr int errBadHandle = 6;  // ERROR_INVALID_HANDLE
inline constexpr int errInvalid = 87;   // ERROR_INVALID_PARAMETER
inline constexpr int errBusy = 5;       // ERROR_ACCESS_DENIED: what opening a port already open gives
#else
inline constexpr int errBadHandle = EBADF;
inline constexpr int errInvalid = EINVAL;
inline constexpr int errBusy = EBUSY;
#endif

// The system's text for `err`, such as "Input/output error".
std::string osErrorMessage(int err);
// "<system text> (error <err>)", such as "No space left on device (error 28)".
std::string osErrorText(int err);
// A call on the device that failed for this finds no device behind it any more.
bool meansDeviceGone(int err);
// The words of a C library's errno (a failed stream): on POSIX the system's own number, on
// Windows the C runtime's, which is no GetLastError number.
inline std::string cErrorText(int err)
{
#ifdef _WIN32
    return std::string(std::strerror(err)) + " (error " + std::to_string(err) + ")";
#else
    return osErrorText(err);
#endif
}
// What a file of this mode is, when it is none of the regular ones: "a FIFO", "a directory",
// "a character device", "a block device", "a socket"; empty otherwise.
std::string specialFileKind(mode_t mode);

}  // namespace korvane
