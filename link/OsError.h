#pragma once
// The one way the program words an operating-system error number.

#include <string>

namespace korvane {

// The system's text for `err`, such as "Input/output error".
std::string osErrorMessage(int err);
// "<system text> (error <err>)", such as "No space left on device (error 28)".
std::string osErrorText(int err);

}  // namespace korvane
