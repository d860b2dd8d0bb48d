// The command line both faces read, without a toolkit: what each face and program takes,
// what a wrong line prints and exits with, the help of each. One source for the Linux
// build and the Windows one (run under Wine).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "BuildConfig.h"
#include "ScratchFolder.h"
#include "StartLine.h"

using korvane::Face;
using korvane::FaceOption;
using korvane::Program;
using korvane::StartLine;
using korvane::WindowState;

namespace {

// As the Qt face hands them: two with a value, one flag.
constexpr std::array<FaceOption, 3> toolkitOptions = {{{"platform", true}, {"style", true}, {"reverse", false}}};

// Builds the full argument list and hands it to the parser with the options of the chosen face.
// Only the Qt face gets toolkitOptions. The Win32 face gets an empty span, so "-platform" is
// accepted for one and unknown for the other. The tests below all reach the parser through here.
StartLine parse(Program program, Face face, const std::vector<std::string>& args)
{
    // The list starts with a program path, as argv does, so a row's args hold only what comes
    // after it. The path has folders, a blank and an ending, which lets the tests see that
    // messages carry the bare command name.
    std::vector<std::string> arguments{"C:\\Program Files\\Korvane\\" + korvane::commandName(program) + ".exe"};
    arguments.insert(arguments.end(), args.begin(), args.end());
    return korvane::parseStartLine(program, face, arguments,
                                   face == Face::Qt ? std::span<const FaceOption>(toolkitOptions)
                                                    : std::span<const FaceOption>());
}

// Without a newline find gives npos and substr returns the whole text, so a one-line message and
// an empty string both come back unchanged.
std::string firstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

// Splits at newlines and drops them. An empty line in the middle is kept as an empty string, but a
// newline at the very end adds no extra element: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// ---- lines that start the window

struct Accepted {
    // Becomes the last part of the test's name through the lambda at the end of the table, so it
    // must be unique in the table and made of letters, digits or underscores, as GoogleTest
    // requires.
    const char* name;
    Program program;
    Face face;
    std::vector<std::string> args;
    // The exact text expected, or {} when the line must leave the port unset. The same holds for
    // record and rate: an unset value is expected to be an empty optional, not an empty string or
    // 0.
    std::optional<std::string> port;
    // The rows fill the fields by position, so a new field belongs at the end. The defaults from
    // here on let a row stop early; a row that needs only a later field writes the ones between,
    // as Win32DemoMinimized gives {} for record to reach the rate of 40.
    WindowState windowState = WindowState::Normal;
    std::optional<std::string> record = {};
    std::optional<int> rate = {};
    // GoogleTest finds this through the argument's type and uses it to show the parameter, so a
    // failure names the row instead of dumping the bytes of the struct.
    friend void PrintTo(const Accepted& row, std::ostream* os) { *os << row.name; }
};

class AcceptedLine : public ::testing::TestWithParam<Accepted> {};

// Compares every field a row can set, including those it left at their defaults. An option that
// also changed something else, say --maximized setting a port, would fail here.
TEST_P(AcceptedLine, GivesItsStartOptions)
{
    const Accepted& row = GetParam();
    StartLine line = parse(row.program, row.face, row.args);
    // An exit code that is unset means the window is to start. When one is set the options mean
    // nothing for this test, so it stops here and shows the parser's own reason.
    ASSERT_FALSE(line.exitCode) << line.err;
    EXPECT_EQ(line.options.program, row.program);
    EXPECT_EQ(line.options.port, row.port);
    EXPECT_EQ(line.options.windowState, row.windowState);
    EXPECT_EQ(line.options.record, row.record);
    EXPECT_EQ(line.options.reportRate, row.rate);
    EXPECT_EQ(line.out, "");
    EXPECT_EQ(line.err, "");
}

constexpr auto panel = Program::Panel;
constexpr auto demo = Program::Demo;
constexpr auto qt = Face::Qt;
constexpr auto win32 = Face::Win32;

// Each row becomes a test of its own, such as Options/AcceptedLine.GivesItsStartOptions/QtPort.
// Values are expected as typed: com12 is not raised to COM12, and the device form keeps its
// backslashes. The rate is the exception, being a number: " +25 " must give 25.
INSTANTIATE_TEST_SUITE_P(
    Options, AcceptedLine,
    ::testing::Values(
        Accepted{"QtNothing", panel, qt, {}, {}},
        Accepted{"QtPort", panel, qt, {"--port", "/dev/ttyUSB0"}, "/dev/ttyUSB0"},
        Accepted{"QtPortShortJoined", panel, qt, {"-p=/dev/serial/by-id/usb-x"}, "/dev/serial/by-id/usb-x"},
        // A single dash takes a word as two do.
        Accepted{"QtPortOneDash", panel, qt, {"-port", "/dev/ttyACM0"}, "/dev/ttyACM0"},
        Accepted{"Win32Port", panel, win32, {"--port", "COM3"}, "COM3"},
        Accepted{"Win32PortLowerCase", panel, win32, {"-p", "com12"}, "com12"},
        Accepted{"Win32PortDeviceForm", panel, win32, {"--port=\\\\.\\COM10"}, "\\\\.\\COM10"},
        Accepted{"Win32Maximized", panel, win32, {"--maximized"}, {}, WindowState::Maximized},
        Accepted{"Win32DemoMinimized", demo, win32, {"--minimized", "--rate=40"}, {}, WindowState::Minimized, {}, 40},
        Accepted{"FlagTwice", panel, win32, {"--maximized", "--maximized"}, {}, WindowState::Maximized},
        // The record's path byte for byte: UTF-8 from the Windows command line, any bytes on Linux.
        Accepted{"RecordUtf8", demo, win32, {"--record", "C:\\Mess\xc3\xbcngen\\run 1.csv"}, {}, WindowState::Normal,
                 "C:\\Mess\xc3\xbcngen\\run 1.csv"},
        Accepted{"RecordAnyBytes", panel, qt, {"--record=/tmp/\xff\xfe.csv"}, {}, WindowState::Normal,
                 "/tmp/\xff\xfe.csv"},
        Accepted{"RateWithBlanksAndSign", demo, qt, {"--rate", " +25 "}, {}, WindowState::Normal, {}, 25},
        Accepted{"QtToolkitOptions", panel, qt, {"-platform", "offscreen", "-style=fusion", "-reverse", "--minimized"},
                 {}, WindowState::Minimized}),
    [](const auto& info) { return std::string(info.param.name); });

// Toolkit options may stand among the program's own and be written with one dash or two. They are
// collected by name without dashes, while --maximized between them must not appear in the list.
TEST(FaceOptions, AreHandedBackInTheirOrderTheLastValueWinning)
{
    StartLine line = parse(panel, qt, {"-platform", "xcb", "--maximized", "-reverse", "--platform=offscreen"});
    ASSERT_FALSE(line.exitCode) << line.err;
    using Given = std::vector<std::pair<std::string, std::string>>;
    // Both platform entries stay, in the order typed, and the flag reverse is listed with an empty
    // value. Merging duplicates or sorting by name would break this.
    EXPECT_EQ(line.options.faceOptions, (Given{{"platform", "xcb"}, {"reverse", ""}, {"platform", "offscreen"}}));
    // Of the two values stored for platform, xcb and then offscreen, the lookup must give the
    // later one. An option that was not on the line, as style below, reads as an empty string.
    EXPECT_EQ(line.options.faceOption("platform"), "offscreen");
    EXPECT_EQ(line.options.faceOption("style"), "");
    // The option's value is its own even where it looks like an option.
    StartLine valued = parse(panel, qt, {"-style", "--chart"});
    ASSERT_FALSE(valued.exitCode) << valued.err;
    EXPECT_EQ(valued.options.faceOption("style"), "--chart");
    // Had the parser looked for its own options before giving -style its value, --chart would have
    // been taken as the flag and style left without one.
    EXPECT_FALSE(valued.options.chart);
}

// ---- lines that end the program at once

struct Ending {
    const char* name;
    Program program;
    Face face;
    std::vector<std::string> args;
    // Also decides which stream is checked: 0 for help and version, whose text goes to out, and 2
    // in the rows for a refused line, whose text goes to err. The other stream must be empty.
    int exitCode;
    std::string message;  // the first line: of stderr when failing, of stdout otherwise
    friend void PrintTo(const Ending& row, std::ostream* os) { *os << row.name; }
};

class EndingLine : public ::testing::TestWithParam<Ending> {};

TEST_P(EndingLine, EndsWithItsCodeAndMessage)
{
    const Ending& row = GetParam();
    StartLine line = parse(row.program, row.face, row.args);
    // Must stop the test when no code is set, because the next line dereferences the optional.
    ASSERT_TRUE(line.exitCode);
    EXPECT_EQ(*line.exitCode, row.exitCode);
    if (row.exitCode == 0) {
        // Only the first line is compared here, enough to tell help from version and one program
        // from the other. The body of the help is checked by the Help tests at the end.
        EXPECT_EQ(firstLine(line.out), row.message);
        EXPECT_EQ(line.err, "");
    } else {
        // The reason, then the help, all on stderr: the program's name, not its path.
        EXPECT_EQ(firstLine(line.err), row.message);
        // The two newlines in the searched text demand an empty line between the reason and the
        // help, and the name after "Usage: " must be that of the program in the row.
        EXPECT_NE(line.err.find("\n\nUsage: " + korvane::commandName(row.program) + " [options]\n"),
                  std::string::npos)
            << line.err;
        EXPECT_EQ(line.out, "");
    }
}

// The two texts differ because --report exists only on the Qt face, so the Win32 one may name
// --format alone. They stand before the table that uses them.
const std::string analyseAloneQt =
    "korvane-panel: --analyse opens no window and no port: it takes --format and --report alone.";
const std::string analyseAloneWin32 = "korvane-panel: --analyse opens no window and no port: it takes --format alone.";

// Some rows fix which rule wins when several apply. An unknown option beats --help, so "--help
// --bogus" exits with 2. Version beats a bad value, so "-v --port nowhere" exits with 0. Several
// unknown options are reported together in the order typed, without their dashes: "bogus, x,
// also". The rates 481 and -3 lie outside the range 1 to 480, and 20.5 is refused rather than
// rounded.
INSTANTIATE_TEST_SUITE_P(
    Options, EndingLine,
    ::testing::Values(
        Ending{"QtHelp", panel, qt, {"--help"}, 0, "Usage: korvane-panel [options]"},
        Ending{"Win32Help", panel, win32, {"-h"}, 0, "Usage: korvane-panel [options]"},
        Ending{"Win32DemoHelp", demo, win32, {"--help"}, 0, "Usage: korvane-demo [options]"},
        Ending{"Win32Version", panel, win32, {"--version"}, 0, "korvane-panel " KORVANE_VERSION},
        Ending{"DemoVersionOneDash", demo, qt, {"-version"}, 0, "korvane-demo " KORVANE_VERSION},
        Ending{"VersionBeforeAWrongValue", panel, win32, {"-v", "--port", "nowhere"}, 0, "korvane-panel " KORVANE_VERSION},
        Ending{"HelpWithAnUnknownOption", panel, qt, {"--help", "--bogus"}, 2, "korvane-panel: Unknown option 'bogus'."},
        Ending{"UnknownOptions", panel, win32, {"--bogus", "-x", "--also"}, 2,
               "korvane-panel: Unknown options: bogus, x, also."},
        Ending{"FlagWithValue", demo, qt, {"--chart=yes"}, 2, "korvane-demo: Unexpected value after '--chart'."},
        Ending{"MissingValue", panel, win32, {"--record"}, 2, "korvane-panel: Missing value after '--record'."},
        Ending{"MissingValueOneDash", panel, qt, {"-port"}, 2, "korvane-panel: Missing value after '-port'."},
        Ending{"ToolkitOptionWithoutValue", panel, qt, {"-platform"}, 2,
               "korvane-panel: Missing value after '-platform'."},
        // Windows has no Qt: its options are nobody's there.
        Ending{"Win32HasNoToolkitOptions", panel, win32, {"-platform", "offscreen"}, 2,
               "korvane-panel: Unknown option 'platform'."},
        Ending{"StrayArgument", panel, win32, {"COM3"}, 2, "korvane-panel: unexpected argument 'COM3'."},
        Ending{"ArgumentsAfterTheEnd", panel, qt, {"--", "--help"}, 2, "korvane-panel: unexpected argument '--help'."},
        Ending{"QtPortNotAPath", panel, qt, {"--port", "COM3"}, 2,
               "korvane-panel: --port takes a device path such as /dev/ttyUSB0, not 'COM3'."},
        Ending{"Win32PortAPath", panel, win32, {"--port", "/dev/ttyUSB0"}, 2,
               "korvane-panel: --port takes a port name such as COM3, not '/dev/ttyUSB0'."},
        Ending{"Win32PortNoNumber", panel, win32, {"--port=COM"}, 2,
               "korvane-panel: --port takes a port name such as COM3, not 'COM'."},
        Ending{"Win32PortZero", panel, win32, {"--port=COM0"}, 2,
               "korvane-panel: --port takes a port name such as COM3, not 'COM0'."},
        Ending{"Win32PortNotANumber", panel, win32, {"-p", "COM1x"}, 2,
               "korvane-panel: --port takes a port name such as COM3, not 'COM1x'."},
        Ending{"PortTwice", panel, win32, {"-p", "COM3", "--port", "COM4"}, 2,
               "korvane-panel: --port can be given only once."},
        Ending{"DemoHasNoPort", demo, win32, {"--port", "COM3"}, 2, "korvane-demo: Unknown option 'port'."},
        Ending{"BothStates", demo, win32, {"--minimized", "--maximized"}, 2,
               "korvane-demo: --maximized and --minimized exclude each other."},
        // What only the Qt face draws is refused on Windows by name, its value taken with it.
        Ending{"Win32Chart", panel, win32, {"--chart"}, 2,
               "korvane-panel: --chart is Linux-only: the Windows panel has no chart window."},
        Ending{"Win32DemoChart", demo, win32, {"--maximized", "--chart"}, 2,
               "korvane-demo: --chart is Linux-only: the Windows panel has no chart window."},
        Ending{"Win32Report", panel, win32, {"--analyse", "run.csv", "--report", "run.pdf"}, 2,
               "korvane-panel: --report is Linux-only: the Windows panel writes no PDF report."},
        Ending{"Win32Programme", panel, win32, {"--programme", "lab.txt"}, 2,
               "korvane-panel: --programme is Linux-only: the Windows panel runs no set-point programme yet."},
        Ending{"Win32DemoReportIsUnknown", demo, win32, {"--report=run.pdf"}, 2, "korvane-demo: Unknown option 'report'."},
        Ending{"RateNotWhole", demo, win32, {"--rate", "20.5"}, 2,
               "korvane-demo: --rate takes a whole number of reports a second from 1 to 480, not '20.5'."},
        Ending{"RateAboveTheLine", demo, qt, {"--rate=481"}, 2,
               "korvane-demo: --rate takes a whole number of reports a second from 1 to 480, not '481'."},
        Ending{"RateNegative", demo, win32, {"--rate=-3"}, 2,
               "korvane-demo: --rate takes a whole number of reports a second from 1 to 480, not '-3'."},
        Ending{"PanelHasNoRate", panel, win32, {"--rate", "20"}, 2, "korvane-panel: Unknown option 'rate'."},
        Ending{"RecordEmpty", demo, win32, {"--record="}, 2, "korvane-demo: --record takes the path of a CSV file."},
        Ending{"FormatAlone", panel, win32, {"--format", "csv"}, 2, "korvane-panel: --format goes with --analyse."},
        Ending{"FormatUnknown", panel, win32, {"--analyse", "a.csv", "--format=xlsx"}, 2,
               "korvane-panel: --format takes table or csv, not 'xlsx'."},
        Ending{"QtReportAlone", panel, qt, {"--report", "a.pdf"}, 2, "korvane-panel: --report goes with --analyse."},
        Ending{"QtAnalyseWithChart", panel, qt, {"--analyse", "a.csv", "--chart"}, 2, analyseAloneQt},
        Ending{"Win32AnalyseWithPort", panel, win32, {"--analyse", "a.csv", "-p", "COM3"}, 2, analyseAloneWin32},
        Ending{"Win32AnalyseMinimized", panel, win32, {"--minimized", "--analyse=a.csv"}, 2, analyseAloneWin32},
        Ending{"DemoAnalysesNothing", demo, win32, {"--analyse", "a.csv"}, 2, "korvane-demo: Unknown option 'analyse'."}),
    [](const auto& info) { return std::string(info.param.name); });

// Here --format comes before the --analyse it depends on, so the check that the two go together
// can only be made once the whole line has been read. The blank in the file name must survive, as
// the value is a single argument.
TEST(AnalyseOption, TakesAFileAndAFormatOnBothFaces)
{
    for (Face face : {qt, win32}) {
        StartLine line = parse(panel, face, {"--format=csv", "--analyse", "C:\\runs\\a b.csv"});
        ASSERT_FALSE(line.exitCode) << line.err;
        EXPECT_EQ(line.options.analyse, "C:\\runs\\a b.csv");
        EXPECT_EQ(line.options.format, korvane::StepFormat::Csv);
        EXPECT_FALSE(line.options.report);
    }
    // Asked of the Qt face alone, since the Win32 face refuses --report by name, as the row
    // Win32Report expects.
    StartLine report = parse(panel, qt, {"--analyse", "a.csv", "--report", "a.pdf"});
    ASSERT_FALSE(report.exitCode) << report.err;
    EXPECT_EQ(report.options.report, "a.pdf");
}

// A programme is read with the command line (the Qt face's: the Windows panel runs none):
// a bad one ends the program as a bad option does, with its line.
TEST(ProgrammeOption, IsReadBeforeAnythingStarts)
{
    korvane::ScratchFolder folder;
    // Without the folder the files below would not exist and the failures would point at the
    // parser instead, so the test ends here.
    ASSERT_TRUE(folder.ok());
    // The first line is a comment and must yield no step, leaving two. The second step's set point
    // is written in hexadecimal with a dollar sign: $64 is 6 * 16 + 4 = 100, the value checked
    // below.
    const std::string good = folder.write("good.txt", "# time_s, set_point\n0, 300\n4, $64\n");
    const std::string bad = folder.write("bad.txt", "0, 300\n4, 100\n8, fast\n");
    for (Face face : {qt}) {
        for (Program program : {panel, demo}) {
            StartLine with = parse(program, face, {"--programme", good});
            ASSERT_FALSE(with.exitCode) << with.err;
            EXPECT_EQ(with.options.programme, good);
            // Stops the test unless there are exactly two steps, because the next check indexes
            // the second one.
            ASSERT_EQ(with.options.programmeSteps.steps.size(), 2u);
            EXPECT_EQ(with.options.programmeSteps.steps[1].setPoint, 100);

            StartLine refused = parse(program, face, {"--programme=" + bad});
            // An optional compared with a number is unequal when it is unset, so this fails
            // cleanly if the line was accepted and needs no check beforehand.
            EXPECT_EQ(refused.exitCode, 2);
            EXPECT_EQ(firstLine(refused.err), korvane::commandName(program) + ": --programme " + bad +
                                                  ": line 3: the set point \"fast\" is not a whole number as Set "
                                                  "reads one (Set would send 0).");
            // Nothing was written under this name, so the parser meets a file it cannot open. That
            // must end the program with 2, the same code as a programme with a bad line.
            StartLine missing = parse(program, face, {"--programme", folder.path("none.txt")});
            EXPECT_EQ(missing.exitCode, 2);
            // Only the fixed middle of the message is looked for; the reason that follows the
            // colon is not compared.
            EXPECT_NE(firstLine(missing.err).find(": cannot open it: "), std::string::npos) << missing.err;
        }
    }
}

// ---- the help of each

TEST(Help, OfTheQtPanelIsItsTextAsEver)
{
    // The whole text is compared, so a change of wording, order or wrapping has to be made here
    // too. Descriptions start after 23 characters: 2 of indent, 19 for the longest entry "-p,
    // --port <DEVICE>" and 2 of gap. KORVANE_COM1_DEVICE is joined in as a neighbouring literal,
    // so it must be a string literal itself.
    const std::string expected =
        "Usage: korvane-panel [options]\n"
        "The control panel for the Korvane motor-speed board on serial port COM1 (9600 bit/s, 8N1).\n"
        "COM1 opens the device given with --port, else the one last chosen in the window's Port menu,\n"
        "else " KORVANE_COM1_DEVICE ".\n"
        "\n"
        "Options:\n"
        "  -p, --port <DEVICE>  Open DEVICE (a path such as /dev/ttyUSB0) as COM1 for\n"
        "                       this run; it is not remembered.\n"
        "  --list-ports         List the serial devices present and the one COM1 opens,\n"
        "                       then exit.\n"
        "  --maximized          Start with the window maximized.\n"
        "  --minimized          Start with the window minimized.\n"
        "  --chart              Open the speed chart beside the window.\n"
        "  --record <FILE>      Record every report to the CSV file FILE from the start.\n"
        "  --programme <FILE>   Run the set-point programme FILE (a time in seconds and\n"
        "                       a set point a line) once the link is open.\n"
        "  --analyse <FILE>     Print the step-response figures of every step in the\n"
        "                       recording FILE (a CSV the panel recorded), then exit; no\n"
        "                       window, no port.\n"
        "  --format <FORMAT>    How --analyse prints: table (aligned, the default) or\n"
        "                       csv.\n"
        "  --report <FILE>      With --analyse, also write the step report (the plot,\n"
        "                       the steps' figures and models) to the PDF file FILE; no\n"
        "                       display needed.\n"
        "  -h, --help           Show this help and exit.\n"
        "  -v, --version        Show the version and exit.\n";
    EXPECT_EQ(parse(panel, qt, {"--help"}).out, expected);
}

TEST(Help, OfTheDemoWrapsItsLongestLine)
{
    std::vector<std::string> lines = linesOf(parse(demo, qt, {"--help"}).out);
    // The demo has no --port, so its longest entry is "--programme <FILE>" with 18 characters and
    // descriptions start after 22 instead of the panel's 23. A longer option added to the demo
    // would shift these lines.
    const std::vector<std::string> rate = {
        "  --rate <N>          Have the virtual board send N speed reports a second, 1",
        "                      to 480 (the most the line carries at 9600 bit/s); default:",
        "                      20."};
    // Searches for the three lines as one unbroken run, so they must follow each other directly.
    // The rest of the demo's help is left open.
    EXPECT_NE(std::search(lines.begin(), lines.end(), rate.begin(), rate.end()), lines.end());
}

// The counterpart of the Win32 rows that refuse these options by name: what is refused there must
// not be offered here. Only fragments are looked for, so the remaining wording may change freely.
TEST(Help, OnWindowsLeavesOutWhatOnlyLinuxHas)
{
    const std::string panelHelp = parse(panel, win32, {"--help"}).out;
    const std::string demoHelp = parse(demo, win32, {"--help"}).out;
    for (const std::string& text : {panelHelp, demoHelp}) {
        EXPECT_EQ(text.find("--chart"), std::string::npos);
        // The dashes matter in this search: the word "reports" in a description does not match,
        // only the option itself would.
        EXPECT_EQ(text.find("--report"), std::string::npos);
        EXPECT_EQ(text.find("--programme"), std::string::npos);
        // The Linux example path must be gone from both texts. The panel's --port line shows COM3
        // in its place, as checked below.
        EXPECT_EQ(text.find("/dev/ttyUSB0"), std::string::npos);
        // The options that both programs share on Windows; those that only one of them has are
        // checked after the loop.
        for (const char* option : {"--maximized", "--minimized", "--record <FILE>",
                                   "-h, --help", "-v, --version"})
            EXPECT_NE(text.find(option), std::string::npos) << option;
    }
    EXPECT_NE(panelHelp.find("-p, --port <DEVICE>  Open DEVICE (a port name such as COM3) as COM1 for"),
              std::string::npos)
        << panelHelp;
    EXPECT_NE(panelHelp.find("--analyse <FILE>"), std::string::npos);
    EXPECT_NE(panelHelp.find("--format <FORMAT>"), std::string::npos);
    EXPECT_NE(panelHelp.find("--list-ports"), std::string::npos);
    EXPECT_NE(demoHelp.find("--rate <N>"), std::string::npos);
    // The demo refuses --port as unknown, so its help must not list it. This search would not
    // catch "--list-ports", where a single dash stands before "ports".
    EXPECT_EQ(demoHelp.find("--port"), std::string::npos);
}

// Filled as the panel's help has always been: to the 80th column at most.
TEST(Help, OptionLinesEndByTheEightiethColumn)
{
    // Covers all four helps, because the width of the option column differs between programs and
    // each text is wrapped accordingly.
    for (Face face : {qt, win32}) {
        for (Program program : {panel, demo}) {
            const std::string text = parse(program, face, {"--help"}).out;
            const std::vector<std::string> lines = linesOf(text);
            // Measuring starts after this heading because the lines above it are not held to the
            // limit: the Qt panel's sentence about the control panel is 90 characters long.
            auto options = std::find(lines.begin(), lines.end(), "Options:");
            // Has to end the test when the heading is absent, since the loop starts one past it
            // and stepping beyond end() is undefined.
            ASSERT_NE(options, lines.end()) << text;
            for (auto line = options + 1; line != lines.end(); ++line) {
                // Counts bytes, which equal columns as long as the help is plain ASCII. A line of
                // exactly 80 passes.
                EXPECT_LE(line->size(), 80u) << *line;
                // Searching backwards from position 0 can match only at the very start, so this
                // asks whether the line begins with two blanks. Entries and their continuation
                // lines both do.
                EXPECT_EQ(line->rfind("  ", 0), 0u) << *line;
                // A line broken between two words must not keep the blank it was broken at.
                EXPECT_NE(line->back(), ' ') << *line;
            }
        }
    }
}

}  // namespace
