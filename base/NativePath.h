#pragma once
// A command-line argument as a path's bytes, the one form every floor keeps a path in.
// On Linux a path is bytes and argv holds them as they are. On Windows a path is UTF-16:
// the command line is read in UTF-16 and each argument kept as UTF-8. A lone surrogate,
// which a Windows file name may hold, is kept as the three bytes UTF-8 would give it
// (WTF-8), so that the path comes back as itself when it is opened.

#include <string>
#include <string_view>
#include <vector>

namespace korvane {

#ifdef _WIN32
// The process's own arguments (GetCommandLineW, split as CommandLineToArgvW splits it),
// the program's path first.
std::vector<std::string> commandLineBytes();
// wmain's argv, or any command line's arguments.
std::vector<std::string> argumentBytes(int argc, wchar_t* argv[]);
std::vector<std::string> splitCommandLine(const std::wstring& line);
// Between UTF-16 and the bytes above. A byte that is no part of well-formed UTF-8 (a path
// from anywhere else) becomes U+FFFD.
std::string pathBytes(std::wstring_view wide);
std::wstring widePath(std::string_view bytes);
#else
// main's argv, the program's path first.
std::vector<std::string> argumentBytes(int argc, char* argv[]);
#endif

}  // namespace korvane
