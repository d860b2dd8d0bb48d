#pragma once
// The Qt face's command line: the shared one (StartLine.h) with Qt's own options (-platform,
// -style, ...) read beside it and left for the application object, and the texts as Qt text.

#include <QString>
#include <QStringList>
#include <Qt>

#include <optional>

#include "StartLine.h"

namespace korvane {

// Either the options to start with, or what to print and the code to exit with.
struct CommandLine {
    StartOptions options;
    std::optional<int> exitCode;  // set: print, exit, open no window and no port
    QString out;                  // for stdout
    QString err;                  // for stderr
};

// `arguments` as main got them (each through pathText), the program's own path first.
CommandLine parseCommandLine(Program program, const QStringList& arguments);

// Qt's -platform and -display as given (empty when not): whether a window can open depends on them.
QString qtPlatform(const StartOptions& options);
QString qtDisplay(const StartOptions& options);
Qt::WindowState qtWindowState(WindowState state);

QString programName(Program program);
QString versionText(Program program);  // "korvane-panel 1.0"

}  // namespace korvane
