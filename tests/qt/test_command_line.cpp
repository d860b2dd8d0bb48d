// The command lines of korvane-panel and korvane-demo: the parsed options, table by table,
// the text that --list-ports prints, and the check for a display.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <utility>
#include <ostream>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "BuildConfig.h"
#include "CommandLine.h"
#include "DisplayCheck.h"
#include "PathBytes.h"
#include "PortChoice.h"
#include "PortList.h"
#include "PseudoTerminal.h"

using korvane::CommandLine;
using korvane::Program;

namespace {

// The parser takes a whole argument list, so the program's own name goes first and the row's
// arguments after it. A row can then hold options alone: {"-p", "/dev/ttyACM1"} for the panel
// becomes korvane-panel, -p, /dev/ttyACM1.
QStringList argumentsFor(Program program, const std::vector<const char*>& args)
{
    QStringList arguments{korvane::programName(program)};
    for (const char* arg : args)
        arguments << arg;
    return arguments;
}

// A command line that starts the window, and what it starts it with.
struct Accepted {
    // Becomes the last part of the test's name, so it must be unique in its table and hold letters
    // and digits without spaces or dashes, or gtest rejects the suite.
    const char* name;
    Program program;
    std::vector<const char*> args;
    // Empty where the line names no port. The test compares optionals, so an empty string in place
    // of no value would fail.
    std::optional<std::string> port;
    korvane::WindowState windowState;
    bool listPorts;
    // gtest finds this by argument-dependent lookup and names the row in its messages; without it
    // a failing row would be shown as raw bytes.
    friend void PrintTo(const Accepted& row, std::ostream* os) { *os << row.name; }
};

class AcceptedLine : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedLine, GivesItsStartOptions)
{
    const Accepted& row = GetParam();
    CommandLine line = korvane::parseCommandLine(row.program, argumentsFor(row.program, row.args));
    // An empty exitCode means that the program goes on to start. The options count only in that
    // case, so the test stops here otherwise and shows the parser's own reason.
    ASSERT_FALSE(line.exitCode) << line.err.toStdString();
    EXPECT_EQ(line.options.port, row.port);
    EXPECT_EQ(line.options.windowState, row.windowState);
    // --list-ports is an option like the others at this stage: the line gets no exit code and no
    // text, and the listing is made separately by portListText.
    EXPECT_EQ(line.options.listPorts, row.listPorts);
    EXPECT_TRUE(line.out.isEmpty());
    EXPECT_TRUE(line.err.isEmpty());
}

constexpr auto normal = korvane::WindowState::Normal;

// The Qt rows also show that an option's value is taken along with it: if "offscreen" were left
// over after -platform, it would be refused as an unexpected argument, as the StrayArgument row
// further down is, and the line would have an exit code.
INSTANTIATE_TEST_SUITE_P(
    Options, AcceptedLine,
    ::testing::Values(
        Accepted{"PanelWithout", Program::Panel, {}, {}, normal, false},
        Accepted{"PortLong", Program::Panel, {"--port", "/dev/ttyUSB0"}, "/dev/ttyUSB0", normal, false},
        Accepted{"PortShort", Program::Panel, {"-p", "/dev/ttyACM1"}, "/dev/ttyACM1", normal, false},
        Accepted{"PortJoined", Program::Panel, {"--port=/dev/serial/by-id/usb-x"}, "/dev/serial/by-id/usb-x",
                 normal, false},
        Accepted{"ListPorts", Program::Panel, {"--list-ports"}, {}, normal, true},
        Accepted{"ListPortsWithPort", Program::Panel, {"--list-ports", "-p", "/dev/ttyUSB1"}, "/dev/ttyUSB1", normal,
                 true},
        Accepted{"Maximized", Program::Panel, {"--maximized"}, {}, korvane::WindowState::Maximized, false},
        Accepted{"Minimized", Program::Panel, {"--minimized"}, {}, korvane::WindowState::Minimized, false},
        // Qt's own options belong to the application object; "-platform" is not "-p latform".
        Accepted{"QtOptions", Program::Panel, {"-platform", "offscreen", "-style", "fusion", "-reverse", "--maximized"},
                 {}, korvane::WindowState::Maximized, false},
        Accepted{"QtOptionsJoined", Program::Panel, {"-platform=offscreen", "--port", "/dev/ttyUSB0"}, "/dev/ttyUSB0",
                 normal, false},
        Accepted{"DemoWithout", Program::Demo, {}, {}, normal, false},
        Accepted{"DemoMinimized", Program::Demo, {"--minimized", "-platform", "xcb"}, {}, korvane::WindowState::Minimized, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A command line that ends the program at once: its code and what it prints.
struct Ending {
    const char* name;
    Program program;
    std::vector<const char*> args;
    // 0 for help and version, 2 for a line that is refused; the test chooses the stream to look at
    // by this value.
    int exitCode;
    // Compared in full and without its line end, so a change of wording in the parser needs the
    // same change here.
    const char* message;  // the first line (stderr when failing, stdout otherwise)
};

// Without a line end indexOf gives -1, and left(-1) returns the whole text, so a message of one
// unfinished line is still compared in full. Empty text gives an empty string, which matches none
// of the expected messages.
std::string firstLine(const QString& text)
{
    return text.left(text.indexOf('\n')).toStdString();
}

class EndingLine : public ::testing::TestWithParam<Ending> {};

TEST_P(EndingLine, EndsWithItsCodeAndMessage)
{
    const Ending& row = GetParam();
    CommandLine line = korvane::parseCommandLine(row.program, argumentsFor(row.program, row.args));
    // Must stop the test when there is no code, since the next line dereferences the optional.
    ASSERT_TRUE(line.exitCode);
    EXPECT_EQ(*line.exitCode, row.exitCode);
    // Built from the row's program, so a refused demo line that printed the panel's usage would
    // fail.
    const QString usage = "Usage: " + korvane::programName(row.program) + " [options]\n";
    if (row.exitCode == 0) {
        EXPECT_EQ(firstLine(line.out), row.message);
        EXPECT_TRUE(line.err.isEmpty());
    } else {
        // The reason, then the usage, all on stderr.
        EXPECT_EQ(firstLine(line.err), row.message);
        // The two line ends ask for a blank line between the reason and the usage. What follows
        // the usage line is left open here.
        EXPECT_TRUE(line.err.contains("\n\n" + usage)) << line.err.toStdString();
        EXPECT_TRUE(line.out.isEmpty());
    }
}

// Near misses stand side by side. "--port" alone lacks a value, while "--port=" has one that is
// empty and is refused as no device path. The rates 0 and 481 lie one outside the range 1 to 480,
// whose two ends RateOption accepts. KORVANE_VERSION is joined to the text before it at compile
// time, so it must be a string literal.
INSTANTIATE_TEST_SUITE_P(
    Options, EndingLine,
    ::testing::Values(
        Ending{"Help", Program::Panel, {"--help"}, 0, "Usage: korvane-panel [options]"},
        Ending{"HelpShort", Program::Panel, {"-h"}, 0, "Usage: korvane-panel [options]"},
        Ending{"Version", Program::Panel, {"--version"}, 0, "korvane-panel " KORVANE_VERSION},
        Ending{"VersionShort", Program::Panel, {"-v", "--port", "/dev/ttyUSB0"}, 0, "korvane-panel " KORVANE_VERSION},
        Ending{"DemoHelp", Program::Demo, {"--help"}, 0, "Usage: korvane-demo [options]"},
        Ending{"DemoVersion", Program::Demo, {"--version"}, 0, "korvane-demo " KORVANE_VERSION},
        Ending{"Unknown", Program::Panel, {"--bogus"}, 2, "korvane-panel: Unknown option 'bogus'."},
        Ending{"UnknownShort", Program::Panel, {"-x"}, 2, "korvane-panel: Unknown option 'x'."},
        Ending{"StrayArgument", Program::Panel, {"/dev/ttyUSB0"}, 2,
               "korvane-panel: unexpected argument '/dev/ttyUSB0'."},
        Ending{"PortWithoutValue", Program::Panel, {"--port"}, 2, "korvane-panel: Missing value after '--port'."},
        Ending{"PortShortWithoutValue", Program::Panel, {"-p"}, 2, "korvane-panel: Missing value after '-p'."},
        Ending{"PortNotAPath", Program::Panel, {"--port", "ttyUSB0"}, 2,
               "korvane-panel: --port takes a device path such as /dev/ttyUSB0, not 'ttyUSB0'."},
        Ending{"PortEmpty", Program::Panel, {"--port="}, 2,
               "korvane-panel: --port takes a device path such as /dev/ttyUSB0, not ''."},
        Ending{"PortTwice", Program::Panel, {"-p", "/dev/ttyUSB0", "-p", "/dev/ttyUSB1"}, 2,
               "korvane-panel: --port can be given only once."},
        Ending{"BothStates", Program::Panel, {"--minimized", "--maximized"}, 2,
               "korvane-panel: --maximized and --minimized exclude each other."},
        Ending{"QtOptionWithoutValue", Program::Panel, {"-platform"}, 2,
               "korvane-panel: Missing value after '-platform'."},
        Ending{"DemoHasNoPort", Program::Demo, {"--port", "/dev/ttyUSB0"}, 2, "korvane-demo: Unknown option 'port'."},
        Ending{"DemoHasNoPortShort", Program::Demo, {"-p", "/dev/ttyUSB0"}, 2, "korvane-demo: Unknown option 'p'."},
        Ending{"DemoListsNoPorts", Program::Demo, {"--list-ports"}, 2, "korvane-demo: Unknown option 'list-ports'."},
        Ending{"RecordWithoutValue", Program::Demo, {"--record"}, 2, "korvane-demo: Missing value after '--record'."},
        Ending{"RateWithoutValue", Program::Demo, {"--rate"}, 2, "korvane-demo: Missing value after '--rate'."},
        Ending{"RateZero", Program::Demo, {"--rate", "0"}, 2,
               "korvane-demo: --rate takes a whole number of reports a second from 1 to 480, not '0'."},
        Ending{"RateAboveTheLines", Program::Demo, {"--rate=481"}, 2,
               "korvane-demo: --rate takes a whole number of reports a second from 1 to 480, not '481'."},
        Ending{"RateNotWhole", Program::Demo, {"--rate", "20.5"}, 2,
               "korvane-demo: --rate takes a whole number of reports a second from 1 to 480, not '20.5'."},
        Ending{"RateTwice", Program::Demo, {"--rate", "20", "--rate", "40"}, 2,
               "korvane-demo: --rate can be given only once."},
        Ending{"PanelHasNoRate", Program::Panel, {"--rate", "480"}, 2, "korvane-panel: Unknown option 'rate'."},
        Ending{"RecordEmpty", Program::Panel, {"--record="}, 2, "korvane-panel: --record takes the path of a CSV file."},
        Ending{"RecordTwice", Program::Panel, {"--record", "a.csv", "--record=b.csv"}, 2,
               "korvane-panel: --record can be given only once."},
        Ending{"AnalyseWithoutFile", Program::Panel, {"--analyse"}, 2, "korvane-panel: Missing value after '--analyse'."},
        Ending{"AnalyseTwice", Program::Panel, {"--analyse", "a.csv", "--analyse", "b.csv"}, 2,
               "korvane-panel: --analyse can be given only once."},
        Ending{"FormatAlone", Program::Panel, {"--format", "csv"}, 2, "korvane-panel: --format goes with --analyse."},
        Ending{"FormatUnknown", Program::Panel, {"--analyse", "a.csv", "--format", "xlsx"}, 2,
               "korvane-panel: --format takes table or csv, not 'xlsx'."},
        Ending{"AnalyseWithChart", Program::Panel, {"--analyse", "a.csv", "--chart"}, 2,
               "korvane-panel: --analyse opens no window and no port: it takes --format and --report alone."},
        Ending{"AnalyseWithRecord", Program::Panel, {"--analyse", "a.csv", "--record", "b.csv"}, 2,
               "korvane-panel: --analyse opens no window and no port: it takes --format and --report alone."},
        Ending{"AnalyseWithPort", Program::Panel, {"--analyse", "a.csv", "-p", "/dev/ttyUSB0"}, 2,
               "korvane-panel: --analyse opens no window and no port: it takes --format and --report alone."},
        Ending{"DemoAnalysesNothing", Program::Demo, {"--analyse", "a.csv"}, 2,
               "korvane-demo: Unknown option 'analyse'."}),
    [](const auto& info) { return std::string(info.param.name); });

// Looks for pieces of the help text and not for the whole of it, so options can be reordered or
// reworded around them. The checks for absence matter as much: each program must keep quiet about
// options that it would refuse as unknown.
TEST(Help, ListsWhatEachProgramTakes)
{
    QString panel = korvane::parseCommandLine(Program::Panel, argumentsFor(Program::Panel, {"--help"})).out;
    QString demo = korvane::parseCommandLine(Program::Demo, argumentsFor(Program::Demo, {"--help"})).out;
    for (const char* option : {"--maximized", "--minimized", "--chart", "--record <FILE>", "--help", "--version"}) {
        EXPECT_TRUE(panel.contains(option)) << option;
        EXPECT_TRUE(demo.contains(option)) << option;
    }
    EXPECT_TRUE(panel.contains("-p, --port <DEVICE>"));
    EXPECT_TRUE(panel.contains("--list-ports"));
    EXPECT_TRUE(panel.contains("--analyse <FILE>"));
    EXPECT_TRUE(panel.contains("--format <FORMAT>"));
    EXPECT_FALSE(demo.contains("--analyse"));
    // The line break is part of what is looked for, so wrapping this paragraph of the help at
    // another word fails the check even if the words stay the same. The device comes from the
    // build configuration, as in the program.
    EXPECT_TRUE(panel.contains("the window's Port menu,\nelse " KORVANE_COM1_DEVICE "."));
    EXPECT_FALSE(demo.contains("--port"));
    EXPECT_TRUE(demo.contains("--rate <N>"));
    EXPECT_FALSE(panel.contains("--rate"));  // the real board's rate is the board's
    EXPECT_FALSE(panel.contains("-platform"));  // Qt's options stay Qt's to document
}

// The demo's board streams at the rate asked, from one to the line's 480 reports a second.
TEST(RateOption, SetsTheDemoBoardsRate)
{
    // Without --rate the option stays empty and no default number is filled in, so whoever reads
    // the options can tell "not asked" from a rate that was typed.
    EXPECT_FALSE(korvane::parseCommandLine(Program::Demo, argumentsFor(Program::Demo, {})).options.reportRate);
    // The type is written out because nested braces alone give the compiler nothing to deduce it
    // from. The rows take both ends of the range, both ways of writing a value, and a rate that
    // follows another option.
    for (const auto& [args, rate] : std::vector<std::pair<std::vector<const char*>, int>>{
             {{"--rate", "480"}, 480}, {{"--rate=1"}, 1}, {{"--chart", "--rate", "100"}, 100}}) {
        CommandLine line = korvane::parseCommandLine(Program::Demo, argumentsFor(Program::Demo, args));
        ASSERT_FALSE(line.exitCode) << line.err.toStdString();
        // An empty optional equals no number, so this checks in one step that a rate was given and
        // that it is the right one.
        EXPECT_EQ(line.options.reportRate, rate);
    }
}

// The format is kept apart from its default: no --format leaves it empty, while "--format table"
// gives Table. FormatAlone depends on that difference, because --format without --analyse has to
// be noticed and refused.
TEST(AnalyseOption, TakesAFileAndAFormat)
{
    CommandLine table = korvane::parseCommandLine(Program::Panel, argumentsFor(Program::Panel, {"--analyse", "run.csv"}));
    ASSERT_FALSE(table.exitCode) << table.err.toStdString();
    EXPECT_EQ(table.options.analyse, "run.csv");
    EXPECT_FALSE(table.options.format);
    // Here the format comes before the file, both with an equals sign, and the path holds a space.
    // No shell is involved, so the path is one argument and must come back whole.
    CommandLine csv = korvane::parseCommandLine(Program::Panel,
                                                argumentsFor(Program::Panel, {"--format=csv", "--analyse=/tmp/a b.csv"}));
    ASSERT_FALSE(csv.exitCode) << csv.err.toStdString();
    EXPECT_EQ(csv.options.analyse, "/tmp/a b.csv");
    EXPECT_EQ(csv.options.format, korvane::StepFormat::Csv);
    CommandLine named = korvane::parseCommandLine(Program::Panel,
                                                  argumentsFor(Program::Panel, {"--analyse", "x", "--format", "table"}));
    EXPECT_EQ(named.options.format, korvane::StepFormat::Table);
}

TEST(ChartOption, OpensTheChartInBothPrograms)
{
    for (Program program : {Program::Panel, Program::Demo}) {
        // A second option is given each time, so that a parser which let one displace the other
        // would be caught.
        CommandLine with = korvane::parseCommandLine(program, argumentsFor(program, {"--chart", "--maximized"}));
        ASSERT_FALSE(with.exitCode) << with.err.toStdString();
        EXPECT_TRUE(with.options.chart);
        EXPECT_EQ(with.options.windowState, korvane::WindowState::Maximized);
        CommandLine without = korvane::parseCommandLine(program, argumentsFor(program, {"--minimized"}));
        ASSERT_FALSE(without.exitCode);
        EXPECT_FALSE(without.options.chart);
    }
    // --chart is a switch, so a value joined to it ends the program with 2 and is not quietly
    // ignored.
    CommandLine valued = korvane::parseCommandLine(Program::Demo, argumentsFor(Program::Demo, {"--chart=yes"}));
    EXPECT_EQ(valued.exitCode, 2);
}

TEST(RecordOption, NamesTheFileInBothPrograms)
{
    for (Program program : {Program::Panel, Program::Demo}) {
        // A relative name with a space is accepted here, unlike for --port, which refuses a bare
        // "ttyUSB0" as no device path.
        CommandLine with = korvane::parseCommandLine(program, argumentsFor(program, {"--record", "run 1.csv", "--chart"}));
        ASSERT_FALSE(with.exitCode) << with.err.toStdString();
        EXPECT_EQ(with.options.record, std::optional<std::string>("run 1.csv"));
        EXPECT_TRUE(with.options.chart);
        CommandLine without = korvane::parseCommandLine(program, argumentsFor(program, {}));
        EXPECT_FALSE(without.options.record);
    }
}

// A programme is read with the command line: a good one is there to run, a bad one ends
// the program as a bad option does, with its line, before any window or port.
TEST(ProgrammeOption, IsReadBeforeAnythingStarts)
{
    // Removes the folder and the files in it when the test ends, so the paths made below are good
    // only inside this test.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file is closed, and its buffer written out, when the QFile goes out of scope on return,
    // so the parser finds the full text. EXPECT is used because ASSERT returns without a value,
    // which a lambda that returns a path cannot do.
    auto write = [&](const char* name, const char* text) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return dir.filePath(name).toStdString();
    };
    // The first line is a comment and gives no step, so two steps are left, and steps[1] is the
    // one that sets 100 at 4 s.
    const std::string good = write("good.txt", "# time_s, set_point\n0, 300\n4, 100\n");
    // The fault is on the third line, after two good ones: lines are counted from 1, and good
    // steps before the fault do not save the programme.
    const std::string bad = write("bad.txt", "0, 300\n4, 100\n8, fast\n");
    for (Program program : {Program::Panel, Program::Demo}) {
        CommandLine with = korvane::parseCommandLine(program, argumentsFor(program, {"--programme", good.c_str()}));
        ASSERT_FALSE(with.exitCode) << with.err.toStdString();
        EXPECT_EQ(with.options.programme, good);
        // Stops the test if the count is wrong, because the next line indexes the second step.
        ASSERT_EQ(with.options.programmeSteps.steps.size(), 2u);
        EXPECT_EQ(with.options.programmeSteps.steps[1].setPoint, 100);

        CommandLine refused = korvane::parseCommandLine(program, argumentsFor(program, {"--programme", bad.c_str()}));
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_EQ(firstLine(refused.err), korvane::programName(program).toStdString() + ": --programme " + bad +
                                              ": line 3: the set point \"fast\" is not a whole number as Set reads "
                                              "one (Set would send 0).");
        // The temporary behind constData lives until the end of the whole statement, long enough
        // for argumentsFor to copy the text into its list. Only the fixed part of the message is
        // checked, not the reason that follows it.
        CommandLine missing = korvane::parseCommandLine(
            program, argumentsFor(program, {"--programme", dir.filePath("none.txt").toUtf8().constData()}));
        EXPECT_EQ(missing.exitCode, 2);
        EXPECT_TRUE(missing.err.contains(": cannot open it: ")) << missing.err.toStdString();
        // Both times it is the same good file, so it is the repetition that is refused and not a
        // conflict between two values.
        CommandLine twice = korvane::parseCommandLine(
            program, argumentsFor(program, {"--programme", good.c_str(), "--programme", good.c_str()}));
        EXPECT_EQ(firstLine(twice.err), korvane::programName(program).toStdString() +
                                            ": --programme can be given only once.");
    }
    // The programme is a good one, so the refusal must come from pairing it with --analyse.
    CommandLine analysing = korvane::parseCommandLine(
        Program::Panel, argumentsFor(Program::Panel, {"--analyse", "a.csv", "--programme", good.c_str()}));
    EXPECT_EQ(firstLine(analysing.err), "korvane-panel: --analyse opens no window and no port: it takes --format and --report alone.");
    EXPECT_TRUE(korvane::parseCommandLine(Program::Panel, argumentsFor(Program::Panel, {"--help"}))
                    .out.contains("--programme <FILE>"));
}

struct Listing {
    const char* name;
    std::vector<korvane::SerialPortEntry> ports;
    std::string com1;
    // One expected line for each device, with its first two characters: "* " for the device that
    // COM1 opens, two spaces otherwise. With no devices the notice takes the place of a device
    // line. The closing COM1 line is not included.
    std::vector<std::string> deviceLines;
    friend void PrintTo(const Listing& row, std::ostream* os) { *os << row.name; }
};

class PortListing : public ::testing::TestWithParam<Listing> {};

TEST_P(PortListing, OneLinePerDeviceThenCom1)
{
    const Listing& row = GetParam();
    // The text ends with a line end, so splitting it leaves an empty piece last. For one device
    // the pieces are the device line, the COM1 line and "". Taking the last off proves the final
    // line end and leaves one line more than deviceLines holds.
    QStringList lines = korvane::portListText(row.ports, {row.com1, korvane::Com1Source::Default}).split('\n');
    ASSERT_EQ(lines.takeLast(), "");  // every line ends
    // Has to stop the test on a mismatch, since the loop below indexes both lists by the same
    // number.
    ASSERT_EQ(static_cast<std::size_t>(lines.size()), row.deviceLines.size() + 1);
    for (std::size_t i = 0; i < row.deviceLines.size(); ++i)
        EXPECT_EQ(lines[static_cast<int>(i)].toStdString(), row.deviceLines[i]);
    // Only the start of the COM1 line is compared here; the reason in the brackets and the ending
    // are the subject of Com1Reason.
    EXPECT_TRUE(lines.last().startsWith(QString::fromStdString("COM1 opens " + row.com1 + " (")))
        << lines.last().toStdString();
}

// The fields stand in the order in which they are printed: path, stable name, two descriptive
// texts, the two USB numbers and the serial number.
const korvane::SerialPortEntry adapter{"/dev/ttyUSB0", "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0",
                                       "USB Serial", "1a86", 0x1a86u, 0x7523u, "A50285BI"};
// Kept without the two leading characters, so that a row can put "* " or two spaces before it.
// Fields are set apart by two spaces, which keeps "USB Serial" with its single space readable as
// one field.
const char* const adapterLine =
    "/dev/ttyUSB0  /dev/serial/by-id/usb-1a86_USB_Serial-if00-port0  USB Serial  1a86  usb 1a86:7523  serial A50285BI";
// A device with nothing known but its path: empty texts and missing numbers must leave no gaps or
// labels behind, so its line is the path alone.
const korvane::SerialPortEntry socket1{"/dev/ttyS1", "", "", "", {}, {}, ""};

// /dev/ttyUSB9 matches none of the entries, so the rows that use it must show no mark. The USB
// numbers are printed as four hexadecimal digits with leading zeros, 0x0012 as 0012; a missing
// second number becomes a question mark, and with both missing the usb part is left out.
INSTANTIATE_TEST_SUITE_P(
    Lines, PortListing,
    ::testing::Values(
        Listing{"None", {}, "/dev/ttyUSB9", {"  No serial devices found."}},
        Listing{"UsbAdapter", {adapter}, "/dev/ttyUSB9", {std::string("  ") + adapterLine}},
        Listing{"BareSocket", {socket1}, "/dev/ttyUSB9", {"  /dev/ttyS1"}},
        Listing{"ProductUnknown", {{"/dev/ttyACM0", "", "", "", 0x2341u, {}, ""}}, "/dev/ttyUSB9",
                {"  /dev/ttyACM0  usb 2341:?"}},
        Listing{"Two",
                {socket1, {"/dev/ttyUSB3", "", "UART bridge", "Maker", 0x0abcu, 0x0012u, ""}},
                "/dev/ttyUSB9",
                {"  /dev/ttyS1", "  /dev/ttyUSB3  UART bridge  Maker  usb 0abc:0012"}},
        // The device COM1 opens is marked, whichever of its names COM1 has.
        Listing{"Com1ByPath", {socket1, adapter}, "/dev/ttyUSB0", {"  /dev/ttyS1", std::string("* ") + adapterLine}},
        Listing{"Com1ByStableName", {adapter, socket1}, "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0",
                {std::string("* ") + adapterLine, "  /dev/ttyS1"}},
        Listing{"Com1BySocket", {socket1, adapter}, "/dev/ttyS1", {"* /dev/ttyS1", std::string("  ") + adapterLine}}),
    [](const auto& info) { return std::string(info.param.name); });

// The link's path equals neither name in the entry, so comparing text cannot find the device: the
// mark appears only if the link is followed. The pseudo-terminal supplies a device that is really
// there for it to lead to.
TEST(PortListing, MarksTheDeviceThatALinkOfTheUsersOwnLeadsTo)
{
    // A udev name of the user's own (/dev/korvane) is a link to the device.
    korvane::PseudoTerminal terminal;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath("korvane");
    ASSERT_TRUE(QFile::link(QString::fromStdString(terminal.slavePath()), link));
    const korvane::SerialPortEntry pty{QString::fromStdString(terminal.slavePath()), "", "", "", {}, {}, ""};
    QString text = korvane::portListText({socket1, pty}, {link.toStdString(), korvane::Com1Source::Remembered});
    // The line end straight after the path shows that nothing else is printed for an entry with
    // empty fields, and the first line shows that the other device stays unmarked.
    EXPECT_TRUE(text.startsWith("  /dev/ttyS1\n* " + pty.path + "\n")) << text.toStdString();
}

struct Reason {
    const char* name;
    korvane::Com1Source source;
    // Holds the brackets but no punctuation after them, because the sentence goes on in two ways:
    // with ", which does not exist." or with a full stop.
    const char* text;
    friend void PrintTo(const Reason& row, std::ostream* os) { *os << row.name; }
};

class Com1Reason : public ::testing::TestWithParam<Reason> {};

// Runs each source twice with an empty device list, first with a path that is not there and then
// with that of an open pseudo-terminal. The reason must read the same both times and only the
// ending may differ, even though the terminal is not among the listed ports.
TEST_P(Com1Reason, SaysWhyAndWhetherTheDeviceIsThere)
{
    const Reason& row = GetParam();
    EXPECT_EQ(korvane::portListText({}, {"/dev/korvane-no-such-adapter", row.source}).toStdString(),
              "  No serial devices found.\nCOM1 opens /dev/korvane-no-such-adapter " + std::string(row.text) +
                  ", which does not exist.\n");
    korvane::PseudoTerminal terminal;
    EXPECT_TRUE(korvane::portListText({}, {terminal.slavePath(), row.source})
                    .endsWith(QString::fromStdString("COM1 opens " + terminal.slavePath() + " " + row.text + ".\n")));
}

// The wording of the reasons is fixed here, so a source added to Com1Source needs a row of its own
// to be covered.
INSTANTIATE_TEST_SUITE_P(
    Sources, Com1Reason,
    ::testing::Values(Reason{"CommandLine", korvane::Com1Source::CommandLine, "(chosen by --port)"},
                      Reason{"Remembered", korvane::Com1Source::Remembered, "(remembered from the Port menu)"},
                      Reason{"OnlyAdapter", korvane::Com1Source::OnlyAdapter, "(the only USB serial adapter)"},
                      Reason{"Default", korvane::Com1Source::Default,
                             "(the default; choose another in the Port menu or with --port DEVICE)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PortListing, FindsTheStableNameThatLeadsToTheDevice)
{
    // A stand-in for /dev: tty devices, and by-id links to them, relative as udev makes them.
    QTemporaryDir dev;
    ASSERT_TRUE(dev.isValid());
    QDir root(dev.path());
    ASSERT_TRUE(root.mkpath("serial/by-id"));
    // Opening for writing creates the file, and the temporary closes it at once. Empty plain files
    // will do, because only where the links lead matters here.
    for (const char* tty : {"ttyUSB0", "ttyUSB1"})
        ASSERT_TRUE(QFile(root.filePath(tty)).open(QIODevice::WriteOnly));
    const QString byId = root.filePath("serial/by-id");
    // A relative target counts from the folder that holds the link: serial/by-id/../../ttyUSB1 is
    // ttyUSB1 in the root. Resolving it from the working directory would miss it.
    ASSERT_TRUE(QFile::link("../../ttyUSB1", byId + "/usb-board-B-if00-port0"));
    ASSERT_TRUE(QFile::link("../../ttyUSB0", byId + "/usb-board-A-if00-port0"));
    ASSERT_TRUE(QFile::link(root.filePath("ttyUSB0"), byId + "/usb-absolute-if00-port0"));

    EXPECT_EQ(korvane::stableNameFor(root.filePath("ttyUSB1"), byId), byId + "/usb-board-B-if00-port0");
    // Two links lead to ttyUSB0, one relative and one absolute, and either is a right answer, so
    // the test does not tie itself to the order in which the folder is read.
    QString first = korvane::stableNameFor(root.filePath("ttyUSB0"), byId);
    EXPECT_TRUE(first == byId + "/usb-board-A-if00-port0" || first == byId + "/usb-absolute-if00-port0")
        << first.toStdString();
    // No link leads to ttyUSB2, and in the next check the folder itself is absent. Both give an
    // empty name and not an error, which is how a device without a stable name is described in the
    // entries above.
    EXPECT_EQ(korvane::stableNameFor(root.filePath("ttyUSB2"), byId), "");
    EXPECT_EQ(korvane::stableNameFor(root.filePath("ttyUSB0"), root.filePath("no-such-dir")), "");
}

// ---- paths as bytes

struct PathCase {
    const char* name;
    std::string bytes;
    friend void PrintTo(const PathCase& row, std::ostream* os) { *os << row.name; }
};

class PathRoundTrip : public ::testing::TestWithParam<PathCase> {};

// The argument lists are built by hand because argumentsFor takes plain C strings, which Qt
// decodes as UTF-8: a byte such as 0xe9 on its own would be replaced and lost before the parser
// saw it. The paths begin with a slash because --port refuses a bare name.
TEST_P(PathRoundTrip, ComesBackByteForByte)
{
    const std::string& bytes = GetParam().bytes;
    EXPECT_EQ(korvane::pathBytes(korvane::pathText(bytes)), bytes);
    // As an argument: --port and --record hand on exactly what argv held.
    CommandLine line = korvane::parseCommandLine(
        Program::Panel, QStringList{"korvane-panel", "--port", korvane::pathText(bytes)});
    ASSERT_FALSE(line.exitCode) << line.err.toStdString();
    EXPECT_EQ(line.options.port, bytes);
    line = korvane::parseCommandLine(Program::Demo, QStringList{"korvane-demo", "--record", korvane::pathText(bytes)});
    ASSERT_FALSE(line.exitCode) << line.err.toStdString();
    EXPECT_EQ(line.options.record, bytes);
}

// The invalid rows each break UTF-8 in another way: a sequence cut short (e2 82), a slash written
// in two bytes (c0 af), the surrogate U+D800 (ed a0 80), and 0x110000, one past the last code
// point (f4 90 80 80). A strict decoder would replace these, and the path would no longer name the
// same file. A hexadecimal escape swallows hex digits that follow it, so mind the character after
// one when adding rows.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathRoundTrip,
    ::testing::Values(PathCase{"Ascii", "/dev/ttyUSB0"}, PathCase{"Utf8", "/dev/serial/by-id/usb-Caf\xc3\xa9-if00"},
                      PathCase{"Latin1Byte", "/tmp/port-\xe9"}, PathCase{"LoneContinuation", "/tmp/\x80\xbf"},
                      PathCase{"Truncated", "/tmp/\xe2\x82"}, PathCase{"Overlong", "/tmp/\xc0\xaf"},
                      PathCase{"EncodedSurrogate", "/tmp/\xed\xa0\x80"}, PathCase{"AboveUnicode", "/tmp/\xf4\x90\x80\x80"},
                      PathCase{"FourBytes", "/tmp/\xf0\x9f\x94\x8c"}, PathCase{"AllHighBytes", "/\xfe\xff\xf8"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PathBytes, TextOfUtf8IsQtsOwnAndEveryByteStringRoundTrips)
{
    // For valid UTF-8 the text must be what Qt itself makes of the name, so that it can be
    // compared with, and passed to, Qt's file classes.
    EXPECT_EQ(korvane::pathText("/dev/serial/by-id/usb-Caf\xc3\xa9"), QFile::decodeName("/dev/serial/by-id/usb-Caf\xc3\xa9"));
    // This character lies above U+FFFF and is two units, a surrogate pair, in a QString. The pair
    // must be written as one sequence of four bytes and not as two of three.
    EXPECT_EQ(korvane::pathBytes(QString::fromUtf8("/tmp/\xf0\x9f\x94\x8c")), "/tmp/\xf0\x9f\x94\x8c");
    // The seed is fixed and the standard fixes the generator's sequence, so a failing round number
    // points to the same bytes on the next run.
    std::mt19937 random(17);
    for (int round = 0; round < 2000; ++round) {
        // Lengths run from 0 to 11, so the empty string is tried too, and the bytes from 0 to 255
        // include NUL, which the conversion must carry by length and not take for an end.
        std::string bytes(random() % 12, '\0');
        for (char& byte : bytes)
            byte = static_cast<char>(random() % 256);
        ASSERT_EQ(korvane::pathBytes(korvane::pathText(bytes)), bytes) << "round " << round;
    }
}

// ---- a display to open the window on

struct DisplayCase {
    const char* name;
    std::vector<const char*> args;
    // Two keys are instructions to the test as well. XDG_RUNTIME_DIR has its value replaced by a
    // temporary folder, and "wayland-0" is no variable but asks for a file of that name in the
    // folder.
    std::map<std::string, QByteArray> env;
    // Otherwise the words expected inside the brackets of the message.
    const char* why;  // empty: the window may open
    friend void PrintTo(const DisplayCase& row, std::ostream* os) { *os << row.name; }
};

class DisplayCheck : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayCheck, SaysWhatIsMissingOrLetsItStart)
{
    const DisplayCase& row = GetParam();
    QTemporaryDir runtime;  // where a Wayland compositor would have its socket
    ASSERT_TRUE(runtime.isValid());
    // A copy, because the row is const and the folder's path is known only once the test runs.
    std::map<std::string, QByteArray> env = row.env;
    if (env.count("XDG_RUNTIME_DIR"))
        env["XDG_RUNTIME_DIR"] = runtime.path().toLocal8Bit();
    // An empty plain file takes the place of the compositor's socket: the check has to be content
    // with the name being there, as nothing listens behind it.
    if (env.count("wayland-0")) {
        ASSERT_TRUE(QFile(runtime.filePath("wayland-0")).open(QIODevice::WriteOnly));
    }
    CommandLine line = korvane::parseCommandLine(Program::Panel, argumentsFor(Program::Panel, row.args));
    ASSERT_FALSE(line.exitCode) << line.err.toStdString();
    // The environment is passed in as a function, so the DISPLAY of the session that runs the
    // tests has no say. A name that is not in the map gives a null QByteArray, as qgetenv does for
    // an unset variable.
    QString said = korvane::missingDisplay(Program::Panel, line.options, [&](const char* name) {
        auto found = env.find(name);
        return found == env.end() ? QByteArray() : found->second;
    });
    if (!*row.why) {
        EXPECT_TRUE(said.isEmpty()) << said.toStdString();
        return;
    }
    EXPECT_EQ(said.toStdString(), "korvane-panel: no display to show the window on (" + std::string(row.why) +
                                      "): start it in a desktop session, or under xvfb-run where there is none.\n");
}

// The option on the command line goes before QT_QPA_PLATFORM: "-platform wayland" fails although
// offscreen is in the variable and DISPLAY is set. What follows a colon, as in xcb:nograb, does
// not change the platform but is repeated in the message. In a list such as wayland;xcb one
// platform that can start is enough, and only when none can does the message name what each needs.
// A variable set to nothing counts as unset.
INSTANTIATE_TEST_SUITE_P(
    Environments, DisplayCheck,
    ::testing::Values(
        DisplayCase{"Nothing", {}, {}, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        DisplayCase{"EmptyDisplay", {}, {{"DISPLAY", ""}}, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        DisplayCase{"X11", {}, {{"DISPLAY", ":0"}}, ""},
        DisplayCase{"Wayland", {}, {{"WAYLAND_DISPLAY", "wayland-0"}}, ""},
        DisplayCase{"DisplayOption", {"-display", ":1"}, {}, ""},
        DisplayCase{"XcbWithoutDisplay", {}, {{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "wayland-0"}},
                    "QT_QPA_PLATFORM=xcb needs DISPLAY, which is not set"},
        DisplayCase{"XcbWithOptions", {}, {{"QT_QPA_PLATFORM", "xcb:nograb"}},
                    "QT_QPA_PLATFORM=xcb:nograb needs DISPLAY, which is not set"},
        DisplayCase{"PlatformOptionWins", {"-platform", "wayland"}, {{"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", ":0"}},
                    "-platform wayland needs WAYLAND_DISPLAY, which is not set"},
        DisplayCase{"PlatformOptionOffscreen", {"-platform", "offscreen"}, {{"QT_QPA_PLATFORM", "xcb"}}, ""},
        DisplayCase{"Offscreen", {}, {{"QT_QPA_PLATFORM", "offscreen"}}, ""},
        DisplayCase{"ListNeitherStarts", {}, {{"QT_QPA_PLATFORM", "wayland;xcb"}},
                    "wayland needs WAYLAND_DISPLAY and xcb needs DISPLAY, and neither is set"},
        DisplayCase{"ListSecondStarts", {}, {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":0"}}, ""},
        DisplayCase{"WaylandDefaultSocket", {}, {{"QT_QPA_PLATFORM", "wayland"}, {"XDG_RUNTIME_DIR", ""}, {"wayland-0", ""}},
                    ""},
        DisplayCase{"WaylandNoSocket", {}, {{"QT_QPA_PLATFORM", "wayland"}, {"XDG_RUNTIME_DIR", ""}},
                    "QT_QPA_PLATFORM=wayland needs WAYLAND_DISPLAY, which is not set"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
