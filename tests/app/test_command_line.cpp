// The command lines of korvane-panel and korvane-demo: the parsed options, table by table,
// then the built programs themselves: their exit codes and streams, and --list-ports
// watched by strace to open no device.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "BuildConfig.h"
#include "CommandLine.h"
#include "PortList.h"
#include "PseudoTerminal.h"

// POSIX leaves this declaration to the program. runWithoutDisplay() copies the child's environment
// from it.
extern char** environ;

using korvane::CommandLine;
using korvane::Program;

namespace {

// Puts the program's name first, as in argv, because the parser is given the whole command line.
QStringList argumentsFor(Program program, const std::vector<const char*>& args)
{
    QStringList arguments{korvane::programName(program)};
    for (const char* arg : args)
        arguments << arg;
    return arguments;
}

// A command line that starts the window, and what it starts it with.
struct Accepted {
    // Also the test's name, so it must be unique within its suite and made of letters, digits and
    // underscores.
    const char* name;
    Program program;
    std::vector<const char*> args;
    // Empty when the line names no port, which is not the same as an empty path.
    std::optional<std::string> port;
    Qt::WindowState windowState;
    bool listPorts;
    // Makes GoogleTest print a failing row by its name instead of its bytes.
    friend void PrintTo(const Accepted& row, std::ostream* os) { *os << row.name; }
};

class AcceptedLine : public ::testing::TestWithParam<Accepted> {};

// Each row must parse without an exit code, give exactly these options and print nothing.
TEST_P(AcceptedLine, GivesItsStartOptions)
{
    const Accepted& row = GetParam();
    CommandLine line = korvane::parseCommandLine(row.program, argumentsFor(row.program, row.args));
    // An assertion, so that a refused line stops here with the parser's message instead of failing
    // on each option in turn.
    ASSERT_FALSE(line.exitCode) << line.err.toStdString();
    EXPECT_EQ(line.options.port, row.port);
    EXPECT_EQ(line.options.windowState, row.windowState);
    EXPECT_EQ(line.options.listPorts, row.listPorts);
    EXPECT_TRUE(line.out.isEmpty());
    EXPECT_TRUE(line.err.isEmpty());
}

// Keeps the rows below short: the state when neither --maximized nor --minimized is given.
constexpr auto normal = Qt::WindowNoState;

// In each row the first braces are the arguments and the next value the port, where {} means none.
// ListPortsWithPort shows that the two options go together.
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
        Accepted{"Maximized", Program::Panel, {"--maximized"}, {}, Qt::WindowMaximized, false},
        Accepted{"Minimized", Program::Panel, {"--minimized"}, {}, Qt::WindowMinimized, false},
        // Qt's own options belong to the application object; "-platform" is not "-p latform".
        Accepted{"QtOptions", Program::Panel, {"-platform", "offscreen", "-style", "fusion", "-reverse", "--maximized"},
                 {}, Qt::WindowMaximized, false},
        Accepted{"QtOptionsJoined", Program::Panel, {"-platform=offscreen", "--port", "/dev/ttyUSB0"}, "/dev/ttyUSB0",
                 normal, false},
        Accepted{"DemoWithout", Program::Demo, {}, {}, normal, false},
        Accepted{"DemoMinimized", Program::Demo, {"--minimized", "-platform", "xcb"}, {}, Qt::WindowMinimized, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A command line that ends the program at once: its code and what it prints.
struct Ending {
    const char* name;
    Program program;
    std::vector<const char*> args;
    // 0 for help and version, 2 for a command line that is refused.
    int exitCode;
    const char* message;  // the first line (stderr when failing, stdout otherwise)
};

// Without a line break indexOf() gives -1, and left(-1) returns the whole text.
std::string firstLine(const QString& text)
{
    return text.left(text.indexOf('\n')).toStdString();
}

class EndingLine : public ::testing::TestWithParam<Ending> {};

// Help and version belong on stdout and errors on stderr, and the other stream must stay empty
// each time.
TEST_P(EndingLine, EndsWithItsCodeAndMessage)
{
    const Ending& row = GetParam();
    CommandLine line = korvane::parseCommandLine(row.program, argumentsFor(row.program, row.args));
    // Without this check, reading the empty optional on the next line would be undefined.
    ASSERT_TRUE(line.exitCode);
    EXPECT_EQ(*line.exitCode, row.exitCode);
    const QString usage = "Usage: " + korvane::programName(row.program) + " [options]\n";
    if (row.exitCode == 0) {
        EXPECT_EQ(firstLine(line.out), row.message);
        EXPECT_TRUE(line.err.isEmpty());
    } else {
        // The reason, then the usage, all on stderr.
        EXPECT_EQ(firstLine(line.err), row.message);
        // The two line breaks ask for a blank line between the reason and the usage.
        EXPECT_TRUE(line.err.contains("\n\n" + usage)) << line.err.toStdString();
        EXPECT_TRUE(line.out.isEmpty());
    }
}

// KORVANE_VERSION is joined to the text beside it at compile time, so the rows follow the build's
// version. VersionShort shows that -v ends the program even with a valid port after it. The last
// rows show that the demo refuses the panel's port options as unknown.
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
        Ending{"DemoListsNoPorts", Program::Demo, {"--list-ports"}, 2, "korvane-demo: Unknown option 'list-ports'."}),
    [](const auto& info) { return std::string(info.param.name); });

// Options of both programs must appear in both help texts, and the port options in the panel's
// alone.
TEST(Help, ListsWhatEachProgramTakes)
{
    QString panel = korvane::parseCommandLine(Program::Panel, argumentsFor(Program::Panel, {"--help"})).out;
    QString demo = korvane::parseCommandLine(Program::Demo, argumentsFor(Program::Demo, {"--help"})).out;
    for (const char* option : {"--maximized", "--minimized", "--chart", "--help", "--version"}) {
        EXPECT_TRUE(panel.contains(option)) << option;
        EXPECT_TRUE(demo.contains(option)) << option;
    }
    EXPECT_TRUE(panel.contains("-p, --port <DEVICE>"));
    EXPECT_TRUE(panel.contains("--list-ports"));
    EXPECT_TRUE(panel.contains("COM1 opens " KORVANE_COM1_DEVICE));
    EXPECT_FALSE(demo.contains("--port"));
    EXPECT_FALSE(panel.contains("-platform"));  // Qt's options stay Qt's to document
}

// Asks for the chart together with a window state, so that neither option hides the other, and
// then without it to see that it is off by default.
TEST(ChartOption, OpensTheChartInBothPrograms)
{
    for (Program program : {Program::Panel, Program::Demo}) {
        CommandLine with = korvane::parseCommandLine(program, argumentsFor(program, {"--chart", "--maximized"}));
        ASSERT_FALSE(with.exitCode) << with.err.toStdString();
        EXPECT_TRUE(with.options.chart);
        EXPECT_EQ(with.options.windowState, Qt::WindowMaximized);
        CommandLine without = korvane::parseCommandLine(program, argumentsFor(program, {"--minimized"}));
        ASSERT_FALSE(without.exitCode);
        EXPECT_FALSE(without.options.chart);
    }
    // --chart is a switch, so giving it a value is an error.
    CommandLine valued = korvane::parseCommandLine(Program::Demo, argumentsFor(Program::Demo, {"--chart=yes"}));
    // Compares the optional itself: a line that was accepted has no exit code and fails here
    // without being read.
    EXPECT_EQ(valued.exitCode, 2);
}

// Ports put in by hand and the lines they must give, so the result does not hang on the devices of
// the machine running the test.
struct Listing {
    const char* name;
    std::vector<korvane::SerialPortEntry> ports;
    // The lines before the one for COM1, which each listing has and the test checks by itself.
    std::vector<std::string> deviceLines;
    friend void PrintTo(const Listing& row, std::ostream* os) { *os << row.name; }
};

class PortListing : public ::testing::TestWithParam<Listing> {};

TEST_P(PortListing, OneLinePerDeviceThenCom1)
{
    const Listing& row = GetParam();
    QStringList lines = korvane::portListText(row.ports, {"/dev/ttyUSB9", korvane::Com1Source::Default}).split('\n');
    // Splitting text that ends in a line break leaves an empty last piece. Taking it off proves
    // the final break is there and leaves just the real lines.
    ASSERT_EQ(lines.takeLast(), "");  // every line ends
    // One more for the COM1 line. The count is an assertion because the loop below reads lines by
    // index.
    ASSERT_EQ(static_cast<std::size_t>(lines.size()), row.deviceLines.size() + 1);
    for (std::size_t i = 0; i < row.deviceLines.size(); ++i)
        EXPECT_EQ(lines[static_cast<int>(i)].toStdString(), row.deviceLines[i]);
    // Only the start is compared here; the words in brackets have tests of their own below.
    EXPECT_TRUE(lines.last().startsWith("COM1 opens /dev/ttyUSB9 ("))
        << lines.last().toStdString();
}

// Empty fields leave no gap in a line: BareSocket gives the device path alone. The USB numbers are
// four hex digits, so 0x0012 prints as 0012, and an unknown product number prints as a question
// mark.
INSTANTIATE_TEST_SUITE_P(
    Lines, PortListing,
    ::testing::Values(
        Listing{"None", {}, {"No serial devices found."}},
        Listing{"UsbAdapter",
                {{"/dev/ttyUSB0", "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0", "USB Serial", "1a86", 0x1a86u,
                  0x7523u, "A50285BI"}},
                {"/dev/ttyUSB0  /dev/serial/by-id/usb-1a86_USB_Serial-if00-port0  USB Serial  1a86  usb 1a86:7523  "
                 "serial A50285BI"}},
        Listing{"BareSocket", {{"/dev/ttyS1", "", "", "", {}, {}, ""}}, {"/dev/ttyS1"}},
        Listing{"ProductUnknown", {{"/dev/ttyACM0", "", "", "", 0x2341u, {}, ""}}, {"/dev/ttyACM0  usb 2341:?"}},
        Listing{"Two",
                {{"/dev/ttyS1", "", "", "", {}, {}, ""}, {"/dev/ttyUSB3", "", "UART bridge", "Maker", 0x0abcu, 0x0012u, ""}},
                {"/dev/ttyS1", "/dev/ttyUSB3  UART bridge  Maker  usb 0abc:0012"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The same option with a path that is not there and with one that is; only the first may add that
// the device does not exist.
TEST(PortListing, SaysWhatPortChoseAndWhetherItIsThere)
{
    using korvane::Com1Source;
    EXPECT_TRUE(korvane::portListText({}, {"/dev/korvane-no-such-adapter", Com1Source::CommandLine})
                    .endsWith("COM1 opens /dev/korvane-no-such-adapter (chosen by --port), which does not exist.\n"));
    // Gives a terminal path that exists for the length of the test, with no hardware needed.
    korvane::PseudoTerminal terminal;
    EXPECT_TRUE(korvane::portListText({}, {terminal.slavePath(), Com1Source::CommandLine}).endsWith(
        QString::fromStdString("COM1 opens " + terminal.slavePath() + " (chosen by --port).\n")));
}

TEST(PortListing, FindsTheStableNameThatLeadsToTheDevice)
{
    // A stand-in for /dev: tty devices, and by-id links to them, relative as udev makes them.
    QTemporaryDir dev;
    // Without a directory of its own the test could not build its links, so it stops here.
    ASSERT_TRUE(dev.isValid());
    QDir root(dev.path());
    ASSERT_TRUE(root.mkpath("serial/by-id"));
    // Opening for writing creates the empty file; the temporary QFile closes it at once. Plain
    // files are enough, as only the links' targets matter.
    for (const char* tty : {"ttyUSB0", "ttyUSB1"})
        ASSERT_TRUE(QFile(root.filePath(tty)).open(QIODevice::WriteOnly));
    const QString byId = root.filePath("serial/by-id");
    // The target comes first, then the link's name. A relative target counts from the link's own
    // directory, so two steps up from serial/by-id is the root.
    ASSERT_TRUE(QFile::link("../../ttyUSB1", byId + "/usb-board-B-if00-port0"));
    ASSERT_TRUE(QFile::link("../../ttyUSB0", byId + "/usb-board-A-if00-port0"));
    // A second link to ttyUSB0, this time absolute: both forms must be followed.
    ASSERT_TRUE(QFile::link(root.filePath("ttyUSB0"), byId + "/usb-absolute-if00-port0"));

    EXPECT_EQ(korvane::stableNameFor(root.filePath("ttyUSB1"), byId), byId + "/usb-board-B-if00-port0");
    QString first = korvane::stableNameFor(root.filePath("ttyUSB0"), byId);
    // Two links lead to this device and either one is a right answer, so the test does not depend
    // on the order of the directory's entries.
    EXPECT_TRUE(first == byId + "/usb-board-A-if00-port0" || first == byId + "/usb-absolute-if00-port0")
        << first.toStdString();
    // A device no link leads to and a directory that is missing both give an empty name, not an
    // error.
    EXPECT_EQ(korvane::stableNameFor(root.filePath("ttyUSB2"), byId), "");
    EXPECT_EQ(korvane::stableNameFor(root.filePath("ttyUSB0"), root.filePath("no-such-dir")), "");
}

// ---- the built programs ----

struct Finished {
    // Stays at -1 unless the program exits by itself within the time limit, so it can never pass
    // for an expected exit code.
    int status = -1;  // exit code, or -1 when killed or not started
    std::string out, err;
};

constexpr auto processBound = std::chrono::seconds(60);  // only keeps a broken test from hanging

// Runs argv[0] with no display: a program that tried to open a window would fail loudly.
Finished runWithoutDisplay(std::vector<std::string> args, bool traced = false)
{
    // The child gets a rebuilt copy of this process's environment: the display variables and the
    // Qt platform are dropped, and the sanitizer options are held back to be added at the end.
    std::vector<std::string> env;
    std::string asanOptions = "ASAN_OPTIONS=";
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // rfind() with position 0 looks only at the start, so it serves as "begins with". An
        // existing entry keeps its options and gains a colon: "ASAN_OPTIONS=a=1" becomes
        // "ASAN_OPTIONS=a=1:", ready for one more.
        if (entry.rfind("ASAN_OPTIONS=", 0) == 0)
            asanOptions = entry + ":";
        else if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0 &&
                 entry.rfind("QT_QPA_PLATFORM=", 0) != 0)
            env.push_back(entry);
    }
    // The caller's own choice was dropped above, so a test run under the offscreen platform does
    // not pass it on.
    env.push_back("QT_QPA_PLATFORM=xcb");
    // The leak checker of a sanitizer build cannot run under ptrace.
    env.push_back(traced ? asanOptions + "detect_leaks=0" : asanOptions);
    // These point into the strings of args and env, which must not change or move until the spawn
    // is done. Both arrays end with a null pointer, as the call demands.
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    Finished done;
    int out[2], err[2];
    // Close-on-exec keeps the pipes' own descriptors out of the child. The copies made by dup2
    // below do not inherit the flag, so the child has the pipes as its stdout and stderr only.
    if (::pipe2(out, O_CLOEXEC) < 0 || ::pipe2(err, O_CLOEXEC) < 0)
        return done;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // A program that reads stdin meets the end of input at once instead of waiting on the
    // terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    // Looks the program up in PATH, which "strace" needs. The result is an error number, 0 on
    // success.
    int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned == 0) {
        // Both pipes are watched together. Reading one to its end first could block for good once
        // the child had filled the other.
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        std::string* sinks[2] = {&done.out, &done.err};
        auto until = std::chrono::steady_clock::now() + processBound;
        // Streams that have not ended yet. A pipe ends only when all its write ends are closed,
        // which is why this process closed its own two above.
        int open = 2;
        while (open > 0 && std::chrono::steady_clock::now() < until) {
            // Wakes at least once a second, so the time limit is checked even while the child is
            // silent. A timeout or an interrupted wait just goes round again.
            if (::poll(fds, 2, 1000) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                // A closed pipe with nothing left in it may report only POLLHUP; the read below
                // then returns 0 and ends the stream.
                if (!(fds[i].revents & (POLLIN | POLLHUP)))
                    continue;
                char buffer[4096];
                ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    sinks[i]->append(buffer, static_cast<std::size_t>(n));
                } else {
                    // poll() skips negative descriptors. The real one is still in out or err and
                    // is closed at the end.
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        // Streams still open here mean the time ran out. The child is killed first, as the wait
        // below would otherwise have no limit.
        if (open > 0)
            ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child that was killed, by a signal of its own or for being late, leaves the status at
        // -1. Its output so far is still returned.
        if (open == 0 && WIFEXITED(status))
            done.status = WEXITSTATUS(status);
    }
    ::close(out[0]);
    ::close(err[0]);
    return done;
}

// One run of a built program. Only the beginnings of the streams are given, since the usage text
// that follows is long.
struct ProgramCase {
    const char* name;
    // The path of the built program, from a macro set by the build.
    const char* program;
    std::vector<std::string> args;
    int exitCode;
    const char* outStart;  // what stdout begins with; empty: stdout stays empty
    const char* errStart;  // what stderr begins with; empty: stderr stays empty
    friend void PrintTo(const ProgramCase& row, std::ostream* os) { *os << row.name; }
};

class ProgramRun : public ::testing::TestWithParam<ProgramCase> {};

// Checks on the real programs that the parser's code and text reach the exit status and the right
// stream. With no display to open, a run that got as far as a window would not end with the
// expected code.
TEST_P(ProgramRun, EndsWithoutAWindow)
{
    const ProgramCase& row = GetParam();
    std::vector<std::string> args = row.args;
    // The program is argv[0] and also the file to start, so it goes before the row's arguments.
    args.insert(args.begin(), row.program);
    Finished done = runWithoutDisplay(args);
    EXPECT_EQ(done.status, row.exitCode) << done.err;
    auto startsWith = [](const std::string& text, const char* start) {
        // An empty start does not mean "anything": it demands an empty stream.
        return *start ? text.rfind(start, 0) == 0 : text.empty();
    };
    EXPECT_TRUE(startsWith(done.out, row.outStart)) << done.out;
    EXPECT_TRUE(startsWith(done.err, row.errStart)) << done.err;
    // A refused command line must show the usage too, after a blank line, as EndingLine asks of
    // the parser.
    if (row.exitCode == 2) {
        EXPECT_NE(done.err.find("\n\nUsage: "), std::string::npos) << done.err;
    }
}

// A few lines from the tables above, enough to cover both programs, both exit codes and both
// streams.
INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramRun,
    ::testing::Values(
        ProgramCase{"PanelHelp", KORVANE_PANEL_EXE, {"--help"}, 0, "Usage: korvane-panel [options]\n", ""},
        ProgramCase{"PanelVersion", KORVANE_PANEL_EXE, {"--version"}, 0, "korvane-panel " KORVANE_VERSION "\n", ""},
        ProgramCase{"PanelUnknown", KORVANE_PANEL_EXE, {"--bogus"}, 2, "", "korvane-panel: Unknown option 'bogus'.\n"},
        ProgramCase{"PanelPortWithoutValue", KORVANE_PANEL_EXE, {"-p"}, 2, "", "korvane-panel: Missing value after '-p'.\n"},
        ProgramCase{"DemoHelp", KORVANE_DEMO_EXE, {"--help"}, 0, "Usage: korvane-demo [options]\n", ""},
        ProgramCase{"DemoVersion", KORVANE_DEMO_EXE, {"-v"}, 0, "korvane-demo " KORVANE_VERSION "\n", ""},
        ProgramCase{"DemoPort", KORVANE_DEMO_EXE, {"--port", "/dev/ttyUSB0"}, 2, "", "korvane-demo: Unknown option 'port'.\n"},
        ProgramCase{"DemoBothStates", KORVANE_DEMO_EXE, {"--maximized", "--minimized"}, 2, "",
            "korvane-demo: --maximized and --minimized exclude each other.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// getline() drops the line breaks, and a break at the very end adds no empty line, so back() is
// the last line printed.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Every file other than a directory that the traced program opened, as strace wrote them down.
std::vector<std::string> openedFiles(const std::string& traceFile)
{
    // Group 3 is the path and group 4 the flags; the optional group 2 is the directory argument of
    // openat. From openat(AT_FDCWD, "/etc/passwd", O_RDONLY) come /etc/passwd and O_RDONLY. The
    // call's result is not looked at, so an attempt that failed counts as well.
    static const std::regex call(R"re((open|openat|openat2|creat)\((AT_FDCWD, |\d+, )?"([^"]*)", ([^)]*)\))re");
    std::vector<std::string> paths;
    std::ifstream trace(traceFile);
    for (std::string line; std::getline(trace, line);) {
        std::smatch match;
        // Searches within the line instead of matching all of it, because strace may put a process
        // number before the call and writes the result after it.
        if (std::regex_search(line, match, call) && match[4].str().find("O_DIRECTORY") == std::string::npos)
            paths.push_back(match[3]);
    }
    return paths;
}

// Runs the panel under strace and looks at the paths it asked to open. Listing ports must not
// touch a device, since opening a serial port can change its control lines.
TEST(ListPorts, OpensNoDevice)
{
    // COM1 is pointed at a terminal that exists, so that opening it would succeed and show.
    korvane::PseudoTerminal terminal;
    // An array and not a pointer to a literal: mkstemp() writes the file's real name over the X's.
    char traceFile[] = "/tmp/korvane-list-ports-XXXXXX";
    int fd = ::mkstemp(traceFile);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // -f follows threads and child processes too, and -o sends the trace to the file, so stderr
    // holds only what the program itself wrote. The last argument turns off leak checking for the
    // traced run.
    Finished done = runWithoutDisplay({"strace", "-f", "-qq", "-e", "trace=open,openat,openat2,creat", "-o",
                                       traceFile, KORVANE_PANEL_EXE, "--list-ports", "--port",
                                       terminal.slavePath()},
                                      true);
    // Read first, then removed, and both before the assertions, so that a failing test leaves no
    // file behind.
    std::vector<std::string> opened = openedFiles(traceFile);
    ::unlink(traceFile);
    // strace ends with the exit code of the program it ran. If strace could not be started, the
    // status is -1 and the test fails here.
    ASSERT_EQ(done.status, 0) << done.err;
    // With an empty list the loop at the end would check nothing and pass.
    ASSERT_FALSE(opened.empty()) << "strace saw no open at all: it did not trace";

    std::vector<std::string> lines = linesOf(done.out);
    // back() on an empty vector is undefined, so this has to stop the test.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "COM1 opens " + terminal.slavePath() + " (chosen by --port).");
    // Reading /dev/serial/by-id is listing a directory; no file under /dev is opened.
    for (const std::string& path : opened)
        EXPECT_NE(path.rfind("/dev/", 0), 0u) << "opened " << path;
}

// Without --port the last line must name the device set at build time and tell how to choose
// another.
TEST(ListPorts, NamesTheDefaultWithoutPort)
{
    Finished done = runWithoutDisplay({KORVANE_PANEL_EXE, "--list-ports"});
    ASSERT_EQ(done.status, 0) << done.err;
    std::vector<std::string> lines = linesOf(done.out);
    ASSERT_FALSE(lines.empty());
    // Only the beginning is compared, so the line may go on after the bracket. rfind() gives 0
    // when the text starts the line.
    EXPECT_EQ(lines.back().rfind("COM1 opens " KORVANE_COM1_DEVICE " (the default; choose another with --port DEVICE)", 0),
              0u)
        << lines.back();
    // A plain listing is not an error, so nothing may reach stderr.
    EXPECT_TRUE(done.err.empty()) << done.err;
}

}  // namespace
