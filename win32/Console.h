#pragma once
// A program of the GUI subsystem starts without a console: what it prints for --help,
// --version, --list-ports and --analyse would go nowhere when it is typed in cmd.exe.

#include <cstdio>
#include <string>

namespace korvane {

// stdout and stderr that lead nowhere are reopened on the console of the program that
// started this one (cmd.exe, PowerShell), where it has one; a stream already redirected
// to a file or a pipe stays as it is.
void attachParentConsole();
// `text` (UTF-8) on `stream`: as UTF-16 to a console, whatever its code page, else as it is.
void writeText(std::FILE* stream, const std::string& text);

}  // namespace korvane
