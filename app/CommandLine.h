#pragma once
// The command lines of the programs built on the window: which options each takes, its
// help and version, and the start options left for the entry. Qt's own options (-platform,
// -style, ...) pass through untouched for the application object to take.

#include <QString>
#include <QStringList>
#include <Qt>

#include <optional>
#include <string>

#include "Programme.h"
#include "StepReport.h"

namespace korvane {

enum class Program { Panel, Demo };

struct StartOptions {
    Program program = Program::Panel;  // the one whose command line they came from
    Qt::WindowState windowState = Qt::WindowNoState;
    std::optional<std::string> port;  // what COM1 opens for this run: the path's bytes
    bool listPorts = false;
    bool chart = false;  // the speed chart opens beside the window
    // Qt's -platform and -display, as given: whether a window can open depends on them.
    QString platform, display;
    std::optional<std::string> record;   // a CSV file that records from the start: the path's bytes
    std::optional<std::string> analyse;  // a recording whose step figures are printed instead
    std::optional<StepFormat> format;    // how they are printed
    std::optional<std::string> report;   // with analyse: the PDF report written as well
    std::optional<int> reportRate;       // the demo's board: its reports a second
    std::optional<std::string> programme;  // a set-point programme run once the link is open
    Programme programmeSteps;              // its steps, read and found well formed
};

// Either the options to start with, or what to print and the code to exit with.
struct CommandLine {
    StartOptions options;
    std::optional<int> exitCode;  // set: print, exit, open no window and no port
    QString out;                  // for stdout
    QString err;                  // for stderr
};

// `arguments` as main got them (each through pathText), the program's own path first.
CommandLine parseCommandLine(Program program, const QStringList& arguments);

QString programName(Program program);
QString versionText(Program program);  // "korvane-panel 1.0"

}  // namespace korvane
