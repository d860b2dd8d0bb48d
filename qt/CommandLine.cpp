#include "CommandLine.h"

#include <array>
#include <string>
#include <vector>

#include "PathBytes.h"

namespace korvane {

namespace {

// Qt's own options: the application object takes them from argv; here they only need to
// parse, with their values, and stay out of the help. They are listed rather than left to
// Qt because the command line is read before the application object exists: --help,
// --list-ports and a mistake must answer without a display, and the application object
// cannot be made without one. The list is Qt 6's documented options of QGuiApplication,
// QApplication and the xcb platform.
constexpr std::array<FaceOption, 20> qtOptions = {{
    {"platform", true}, {"platformpluginpath", true}, {"platformtheme", true}, {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowicon", true}, {"qwindowtitle", true}, {"session", true},
    {"display", true}, {"geometry", true}, {"style", true}, {"stylesheet", true}, {"qmljsdebugger", true},
    {"dialogs", true}, {"fontengine", true}, {"reverse", false}, {"widgetcount", false}, {"nograb", false},
    {"dograb", false}, {"sync", false},
}};

}  // namespace

CommandLine parseCommandLine(Program program, const QStringList& arguments)
{
    std::vector<std::string> bytes;
    bytes.reserve(static_cast<std::size_t>(arguments.size()));
    for (const QString& argument : arguments)
        bytes.push_back(pathBytes(argument));  // byte for byte as it came in argv
    StartLine parsed = parseStartLine(program, Face::Qt, bytes, qtOptions);
    CommandLine line;
    line.options = std::move(parsed.options);
    line.exitCode = parsed.exitCode;
    line.out = pathText(parsed.out);
    line.err = pathText(parsed.err);
    return line;
}

QString qtPlatform(const StartOptions& options)
{
    return pathText(options.faceOption("platform"));
}

QString qtDisplay(const StartOptions& options)
{
    return pathText(options.faceOption("display"));
}

Qt::WindowState qtWindowState(WindowState state)
{
    switch (state) {
    case WindowState::Maximized:
        return Qt::WindowMaximized;
    case WindowState::Minimized:
        return Qt::WindowMinimized;
    case WindowState::Normal:
        break;
    }
    return Qt::WindowNoState;
}

QString programName(Program program)
{
    return QString::fromStdString(commandName(program));
}

QString versionText(Program program)
{
    return QString::fromStdString(versionLine(program));
}

}  // namespace korvane
