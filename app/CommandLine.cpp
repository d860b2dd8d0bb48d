#include "CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <vector>

#include "BuildConfig.h"
#include "Messages.h"
#include "PathBytes.h"

namespace korvane {

namespace {

// Each option's effect: an empty result, or what is wrong with the value.
using Apply = QString (*)(StartOptions& options, const QString& value);

enum : unsigned { forPanel = 1u << 0, forDemo = 1u << 1, forBoth = forPanel | forDemo };

struct OptionRow {
    QStringList names;
    QString valueName;  // empty for a flag
    QString description;
    unsigned programs;
    Apply apply;
};

QString setPort(StartOptions& options, const QString& value)
{
    if (options.port)
        return "--port can be given only once.";
    if (!value.startsWith('/'))
        return QString("--port takes a device path such as /dev/ttyUSB0, not '%1'.").arg(value);
    options.port = pathBytes(value);  // byte for byte as it came in argv
    return {};
}

QString setWindowState(StartOptions& options, Qt::WindowState state)
{
    if (options.windowState != Qt::WindowNoState)
        return "--maximized and --minimized exclude each other.";
    options.windowState = state;
    return {};
}

QString setRecord(StartOptions& options, const QString& value)
{
    if (options.record)
        return "--record can be given only once.";
    if (value.isEmpty())
        return "--record takes the path of a CSV file.";
    options.record = pathBytes(value);  // byte for byte as it came in argv
    return {};
}

QString setAnalyse(StartOptions& options, const QString& value)
{
    if (options.analyse)
        return "--analyse can be given only once.";
    options.analyse = pathBytes(value);  // byte for byte as it came in argv
    return {};
}

QString setReport(StartOptions& options, const QString& value)
{
    if (options.report)
        return "--report can be given only once.";
    if (value.isEmpty())
        return "--report takes the path of a PDF file.";
    options.report = pathBytes(value);
    return {};
}

// The programme is read here, so that one that is not well formed ends the program as a
// bad option does, before any window or port.
QString setProgramme(StartOptions& options, const QString& value)
{
    if (options.programme)
        return "--programme can be given only once.";
    const std::string path = pathBytes(value);
    ProgrammeRead read = readProgramme(path);
    if (!read.error.empty())
        return QString("--programme %1: %2.").arg(value, QString::fromStdString(read.error));
    options.programme = path;
    options.programmeSteps = std::move(read.programme);
    return {};
}

QString setFormat(StartOptions& options, const QString& value)
{
    if (options.format)
        return "--format can be given only once.";
    if (value == "table")
        options.format = StepFormat::Table;
    else if (value == "csv")
        options.format = StepFormat::Csv;
    else
        return QString("--format takes table or csv, not '%1'.").arg(value);
    return {};
}

QString setReportRate(StartOptions& options, const QString& value)
{
    if (options.reportRate)
        return "--rate can be given only once.";
    bool ok = false;
    int perSecond = value.toInt(&ok);
    if (!ok || perSecond < 1 || perSecond > lineReportRate)
        return QString("--rate takes a whole number of reports a second from 1 to %1, not '%2'.")
            .arg(lineReportRate)
            .arg(value);
    options.reportRate = perSecond;
    return {};
}

// What --analyse and --format leave out: it opens no window and no port.
QString checkAnalyse(const StartOptions& options)
{
    if (options.format && !options.analyse)
        return "--format goes with --analyse.";
    if (options.report && !options.analyse)
        return "--report goes with --analyse.";
    if (options.analyse && (options.port || options.listPorts || options.chart || options.record ||
                             options.programme || options.windowState != Qt::WindowNoState))
        return "--analyse opens no window and no port: it takes --format and --report alone.";
    return {};
}

// One row per option, in the order the help lists them.
const std::vector<OptionRow>& optionRows()
{
    static const std::vector<OptionRow> rows = {
        {{"p", "port"}, "DEVICE", "Open DEVICE (a path such as /dev/ttyUSB0) as COM1 for this run; it is not remembered.", forPanel,
         setPort},
        {{"list-ports"}, {}, "List the serial devices present and the one COM1 opens, then exit.", forPanel,
         [](StartOptions& o, const QString&) { o.listPorts = true; return QString(); }},
        {{"maximized"}, {}, "Start with the window maximized.", forBoth,
         [](StartOptions& o, const QString&) { return setWindowState(o, Qt::WindowMaximized); }},
        {{"minimized"}, {}, "Start with the window minimized.", forBoth,
         [](StartOptions& o, const QString&) { return setWindowState(o, Qt::WindowMinimized); }},
        {{"chart"}, {}, "Open the speed chart beside the window.", forBoth,
         [](StartOptions& o, const QString&) { o.chart = true; return QString(); }},
        {{"record"}, "FILE", "Record every report to the CSV file FILE from the start.", forBoth, setRecord},
        {{"programme"}, "FILE",
         "Run the set-point programme FILE (a time in seconds and a set point a line) once the link is open.",
         forBoth, setProgramme},
        {{"analyse"}, "FILE",
         "Print the step-response figures of every step in the recording FILE (a CSV the panel recorded), "
         "then exit; no window, no port.",
         forPanel, setAnalyse},
        {{"format"}, "FORMAT", "How --analyse prints: table (aligned, the default) or csv.", forPanel, setFormat},
        {{"report"}, "FILE",
         "With --analyse, also write the step report (the plot, the steps' figures and models) to the PDF file "
         "FILE; no display needed.",
         forPanel, setReport},
        {{"rate"}, "N",
         QString("Have the virtual board send N speed reports a second, 1 to %1 (the most the line carries at 9600 bit/s); "
                 "default: 20.")
             .arg(lineReportRate),
         forDemo, setReportRate},
    };
    return rows;
}

// Qt's own options: the application object takes them from argv; here they only need to
// parse, with their values, and stay out of the help. They are listed rather than left to
// Qt because the command line is read before the application object exists: --help,
// --list-ports and a mistake must answer without a display, and the application object
// cannot be made without one. The list is Qt 6's documented options of QGuiApplication,
// QApplication and the xcb platform.
void addQtOptions(QCommandLineParser& parser)
{
    static const char* const withValue[] = {"platform", "platformpluginpath", "platformtheme", "plugin",
                                            "qwindowgeometry", "qwindowicon", "qwindowtitle", "session",
                                            "display", "geometry", "style", "stylesheet", "qmljsdebugger",
                                            "dialogs", "fontengine"};
    static const char* const flags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};
    for (const char* name : withValue) {
        QCommandLineOption option(name, {}, "value");
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : flags) {
        QCommandLineOption option(name);
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

QString description(Program program)
{
    if (program == Program::Demo)
        return "The Korvane control panel on a virtual board inside the program: no hardware needed.";
    return QString("The control panel for the Korvane motor-speed board on serial port COM1 (9600 bit/s, 8N1).\n"
                   "COM1 opens the device given with --port, else the one last chosen in the window's Port menu,\n"
                   "else %1.")
        .arg(KORVANE_COM1_DEVICE);
}

// Qt's help names the program by its path or a placeholder; ours by its name.
QString usageText(const QCommandLineParser& parser, Program program)
{
    QString text = parser.helpText();
    text.remove(0, text.indexOf('\n') + 1);
    return QString("Usage: %1 [options]\n").arg(programName(program)) + text;
}

CommandLine endWith(int code, QString out, QString err)
{
    CommandLine line;
    line.exitCode = code;
    line.out = std::move(out);
    line.err = std::move(err);
    return line;
}

}  // namespace

QString programName(Program program)
{
    return program == Program::Demo ? "korvane-demo" : "korvane-panel";
}

QString versionText(Program program)
{
    return programName(program) + " " + KORVANE_VERSION;
}

CommandLine parseCommandLine(Program program, const QStringList& arguments)
{
    const unsigned self = program == Program::Demo ? forDemo : forPanel;
    QCommandLineParser parser;
    // "-platform" is one of Qt's word options, not "-p latform".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(description(program));
    QCommandLineOption help({"h", "help"}, "Show this help and exit.");
    QCommandLineOption version({"v", "version"}, "Show the version and exit.");
    std::vector<std::pair<QCommandLineOption, const OptionRow*>> mine;
    for (const OptionRow& row : optionRows()) {
        if (row.programs & self)
            mine.emplace_back(QCommandLineOption(row.names, row.description, row.valueName), &row);
    }
    for (const auto& [option, row] : mine)
        parser.addOption(option);
    parser.addOption(help);
    parser.addOption(version);
    addQtOptions(parser);

    const QString name = programName(program);
    auto fail = [&](const QString& why) {
        return endWith(2, {}, QString("%1: %2\n\n").arg(name, why) + usageText(parser, program));
    };
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return fail(QString("unexpected argument '%1'.").arg(parser.positionalArguments().first()));
    if (parser.isSet(help))
        return endWith(0, usageText(parser, program), {});
    if (parser.isSet(version))
        return endWith(0, versionText(program) + "\n", {});

    CommandLine line;
    line.options.program = program;
    line.options.platform = parser.value("platform");
    line.options.display = parser.value("display");
    for (const auto& [option, row] : mine) {
        if (!parser.isSet(option))
            continue;
        const QStringList values = row->valueName.isEmpty() ? QStringList{QString()} : parser.values(option);
        for (const QString& value : values) {
            if (QString why = row->apply(line.options, value); !why.isEmpty())
                return fail(why);
        }
    }
    if (QString why = checkAnalyse(line.options); !why.isEmpty())
        return fail(why);
    return line;
}

}  // namespace korvane
