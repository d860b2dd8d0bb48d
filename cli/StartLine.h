#pragma once
// The command lines of korvane-panel and korvane-demo, on either face and without a
// toolkit: which options each takes, their help and version texts, what a wrong line
// prints and exits with, and the start options left for the entry. Faces use it; it uses
// nothing of a face.
//
// The syntax is the one the panel has always read: "--name value", "--name=value", and a
// single dash for a word as well ("-platform xcb", "-port /dev/ttyUSB0").

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Programme.h"
#include "StepReport.h"

namespace korvane {

enum class Program { Panel, Demo };
// The face the program shows, which decides a few options: the chart window and the PDF
// report are the Qt face's, and a port is a device path on Linux but a name on Windows.
enum class Face { Qt, Win32 };
enum class WindowState { Normal, Maximized, Minimized };

// An option of the face's toolkit (Qt's -platform, -style, ...): read with the rest so that
// its value is not taken for an argument, kept out of the help, and handed back.
struct FaceOption {
    std::string_view name;  // without dashes
    bool takesValue;
};

struct StartOptions {
    Program program = Program::Panel;  // the one whose command line they came from
    WindowState windowState = WindowState::Normal;
    std::optional<std::string> port;  // what COM1 opens for this run: the path's bytes
    bool listPorts = false;
    bool chart = false;  // the speed chart opens beside the window
    std::optional<std::string> record;   // a CSV file that records from the start: the path's bytes
    std::optional<std::string> analyse;  // a recording whose step figures are printed instead
    std::optional<StepFormat> format;    // how they are printed
    std::optional<std::string> report;   // with analyse: the PDF report written as well
    std::optional<int> reportRate;       // the demo's board: its reports a second
    std::optional<std::string> programme;  // a set-point programme run once the link is open
    Programme programmeSteps;              // its steps, read and found well formed
    // The face's own options as given, in their order: the name as found, the value ("" for a flag).
    std::vector<std::pair<std::string, std::string>> faceOptions;

    // The last value given to the face's option `name`; empty when none was.
    std::string faceOption(std::string_view name) const;
};

// Either the options to start with, or what to print and the code to exit with.
struct StartLine {
    StartOptions options;
    std::optional<int> exitCode;  // set: print, exit, open no window and no port
    std::string out;              // for stdout
    std::string err;              // for stderr
};

// `arguments` as the program got them, each as its path's bytes (NativePath.h), the
// program's own path first. A wrong line exits with 2, --help and --version with 0.
StartLine parseStartLine(Program program, Face face, const std::vector<std::string>& arguments,
                         std::span<const FaceOption> faceOptions = {});

std::string commandName(Program program);  // "korvane-panel"
std::string versionLine(Program program);  // "korvane-panel 1.0"

}  // namespace korvane
