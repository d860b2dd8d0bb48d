#pragma once
// The one way the program words an operating-system error number, and the kind of a file
// that is not a regular one.

#include <sys/types.h>

#include <string>

namespace korvane {

// The system's text for `err`, such as "Input/output error".
std::string osErrorMessage(int err);
// "<system text> (error <err>)", such as "No space left on device (error 28)".
std::string osErrorText(int err);
// What a file of this mode is, when it is none of the regular ones: "a FIFO", "a directory",
// "a character device", "a block device", "a socket"; empty otherwise.
std::string specialFileKind(mode_t mode);

}  // namespace korvane
