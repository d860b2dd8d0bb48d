// The built programs run as a user runs them: their exit codes and streams; --list-ports
// watched by strace to open no device, on this machine and on devices that umockdev makes
// up; the remembered port read from a settings file of the test's own, and what is said
// when it cannot be used; the only USB serial adapter as COM1; no display; and --port and
// --record paths that are not UTF-8, in two locales.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BuildConfig.h"
#include "ChildProcess.h"
#include "Eventually.h"
#include "PseudoTerminal.h"

using korvane::environmentWith;
using korvane::Finished;
using korvane::linesOf;
using korvane::openedFiles;
using korvane::runProgram;

namespace {

namespace fs = std::filesystem;

// A directory of the test's own, gone with it.
struct TempDir {
    TempDir()
    {
        char name[] = "/tmp/korvane-programs-XXXXXX";
        path = ::mkdtemp(name) ? name : "";
    }
    ~TempDir()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

void writeFile(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

// What every run here leaves out: any display, and the user's own settings, which a
// settings home of the test's own stands in for. `more` ("NAME=value") replaces what this
// process has of the same names.
std::vector<std::string> quietEnvironment(const TempDir& home, std::vector<std::string> more = {})
{
    more.insert(more.begin(), {"HOME=" + home.path, "XDG_CONFIG_HOME=" + home.file("config")});
    return environmentWith({"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}, more);
}

struct ProgramCase {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    int exitCode;
    const char* outStart;  // what stdout begins with; empty: stdout stays empty
    const char* errStart;  // what stderr begins with; empty: stderr stays empty
    friend void PrintTo(const ProgramCase& row, std::ostream* os) { *os << row.name; }
};

class ProgramRun : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramRun, EndsWithoutAWindow)
{
    const ProgramCase& row = GetParam();
    std::vector<std::string> args = row.args;
    args.insert(args.begin(), row.program);
    TempDir home;
    Finished done = runProgram(args, quietEnvironment(home, {"QT_QPA_PLATFORM=xcb"}));
    EXPECT_EQ(done.status, row.exitCode) << done.err;
    auto startsWith = [](const std::string& text, const char* start) {
        return *start ? text.rfind(start, 0) == 0 : text.empty();
    };
    EXPECT_TRUE(startsWith(done.out, row.outStart)) << done.out;
    EXPECT_TRUE(startsWith(done.err, row.errStart)) << done.err;
    if (row.exitCode == 2) {
        EXPECT_NE(done.err.find("\n\nUsage: "), std::string::npos) << done.err;
    }
    EXPECT_FALSE(fs::exists(home.file("config"))) << "a run that opened no window wrote settings";
}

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

// ---- no display

struct NoDisplay {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* line;
    friend void PrintTo(const NoDisplay& row, std::ostream* os) { *os << row.name; }
};

class WithoutDisplay : public ::testing::TestWithParam<NoDisplay> {};

TEST_P(WithoutDisplay, SaysWhatToDoAndExitsWithOne)
{
    const NoDisplay& row = GetParam();
    TempDir home;
    std::vector<std::string> args = row.args;
    args.insert(args.begin(), row.program);
    std::vector<std::string> env = row.env;
    env.push_back("XDG_RUNTIME_DIR=" + home.path);  // no Wayland socket there
    Finished done = runProgram(args, quietEnvironment(home, env));
    EXPECT_EQ(done.status, 1) << done.err;  // not 134: Qt's abort never comes
    EXPECT_EQ(done.err, std::string(row.line) +
                            ": start it in a desktop session, or under xvfb-run where there is none.\n");
    EXPECT_EQ(done.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Programs, WithoutDisplay,
    ::testing::Values(
        NoDisplay{"Panel", KORVANE_PANEL_EXE, {"--port", "/dev/korvane-no-such-port"}, {},
                  "korvane-panel: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)"},
        NoDisplay{"Demo", KORVANE_DEMO_EXE, {}, {},
                  "korvane-demo: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)"},
        NoDisplay{"Xcb", KORVANE_PANEL_EXE, {}, {"QT_QPA_PLATFORM=xcb"},
                  "korvane-panel: no display to show the window on (QT_QPA_PLATFORM=xcb needs DISPLAY, which is not set)"},
        NoDisplay{"Wayland", KORVANE_DEMO_EXE, {"-platform", "wayland"}, {},
                  "korvane-demo: no display to show the window on (-platform wayland needs WAYLAND_DISPLAY, which is "
                  "not set)"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- --list-ports opens no device

// A device node, under /dev or under the /dev that umockdev lays out for its testbed.
bool isDeviceFile(const std::string& path)
{
    static const std::regex device(R"(^/dev/|/umockdev\.[^/]+/dev/)");
    return std::regex_search(path, device);
}

// The leak checker of a sanitizer build cannot run under ptrace, and ASan need not come
// first where umockdev's library is preloaded.
const char* const tracedSanitizer = "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0";

TEST(ListPorts, OpensNoDevice)
{
    // COM1 is pointed at a terminal that exists, so that opening it would succeed and show.
    korvane::PseudoTerminal terminal;
    TempDir dir;
    const std::string traceFile = dir.file("trace");
    std::vector<std::string> args = korvane::straceOpens(traceFile);
    args.insert(args.end(), {KORVANE_PANEL_EXE, "--list-ports", "--port", terminal.slavePath()});
    Finished done = runProgram(args, quietEnvironment(dir, {tracedSanitizer}));
    std::vector<std::string> opened = openedFiles(traceFile);
    ASSERT_EQ(done.status, 0) << done.err;
    ASSERT_FALSE(opened.empty()) << "strace saw no open at all: it did not trace";

    std::vector<std::string> lines = linesOf(done.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "COM1 opens " + terminal.slavePath() + " (chosen by --port).");
    // Reading /dev/serial/by-id is listing a directory; no file under /dev is opened.
    for (const std::string& path : opened)
        EXPECT_FALSE(isDeviceFile(path)) << "opened " << path;
}

TEST(ListPorts, GivesWhatUdevKnowsAndOpensNoneOfIt)
{
    // machine.umockdev: an adapter with names from the hardware database, a board that gives
    // only its own, a socket with no UART behind it (type 0), two real sockets (ttyS10 after
    // ttyS2) and a virtual console, which has no parent device.
    TempDir dir;
    const std::string traceFile = dir.file("trace");
    // strace inside the testbed, so that it traces the panel alone.
    std::vector<std::string> args{"umockdev-run", "-d", KORVANE_TESTBED, "--"};
    for (const std::string& arg : korvane::straceOpens(traceFile))
        args.push_back(arg);
    args.insert(args.end(), {KORVANE_PANEL_EXE, "--list-ports", "--port", "/dev/ttyACM0"});
    Finished done = runProgram(args, quietEnvironment(dir, {tracedSanitizer}));
    ASSERT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out,
              "* /dev/ttyACM0  /dev/serial/by-id/usb-Board_Co_Uno_95032303-if00  Board & Co Uno  Board Co  usb "
              "2341:0043  serial 95032303\n"
              "  /dev/ttyS2\n"
              "  /dev/ttyS10\n"
              "  /dev/ttyUSB0  /dev/serial/by-id/usb-1a86_USB_Serial-if00-port0  CH340 serial converter  QinHeng "
              "Electronics  usb 1a86:7523\n"
              "COM1 opens /dev/ttyACM0 (chosen by --port).\n");
    std::vector<std::string> opened = openedFiles(traceFile);
    ASSERT_FALSE(opened.empty()) << "strace saw no open at all: it did not trace";
    bool sawTestbed = false;
    for (const std::string& path : opened) {
        sawTestbed = sawTestbed || path.find("/umockdev.") != std::string::npos;
        EXPECT_FALSE(isDeviceFile(path)) << "opened " << path;
    }
    EXPECT_TRUE(sawTestbed) << "the listing did not read the testbed's /sys";
}

// ---- the remembered port

// ASan need not come first where umockdev's library is preloaded.
const char* const testbedSanitizer = "ASAN_OPTIONS=verify_asan_link_order=0";

// machine.umockdev less the blocks whose sysfs path holds any of `without`, in `dir`: the
// made-up machine with fewer devices.
std::string testbedWithout(const TempDir& dir, const std::vector<std::string>& without)
{
    std::ifstream in(KORVANE_TESTBED);
    std::stringstream text;
    text << in.rdbuf();
    std::string kept, block;
    auto flush = [&] {
        bool drop = false;
        for (const std::string& part : without)
            drop = drop || block.find(part) != std::string::npos;
        if (!drop && !block.empty())
            kept += block + "\n";
        block.clear();
    };
    for (std::string line; std::getline(text, line);) {
        if (line.empty())
            flush();
        else
            block += line + "\n";
    }
    flush();
    const std::string path = dir.file("machine.umockdev");
    std::ofstream(path) << kept;
    return path;
}

// The build's default as the listing speaks of it: it may be missing on a build for
// another machine.
std::string defaultLine()
{
    return "COM1 opens " KORVANE_COM1_DEVICE " (the default; choose another in the Port menu or with --port DEVICE)" +
           std::string(fs::exists(KORVANE_COM1_DEVICE) ? "." : ", which does not exist.");
}

struct Remembered {
    const char* name;
    const char* settings;  // the INI file's text; null: no file
    std::vector<std::string> args;
    std::string lastLine;  // empty: defaultLine()
    std::string err;       // stderr, "FILE" standing for the settings file
    friend void PrintTo(const Remembered& row, std::ostream* os) { *os << row.name; }
};

class RememberedPort : public ::testing::TestWithParam<Remembered> {};

// On the made-up machine, whose two USB devices leave COM1 to the settings and the default.
TEST_P(RememberedPort, ListPortsSaysWhatCom1OpensAndWhy)
{
    const Remembered& row = GetParam();
    TempDir home;
    const std::string file = home.file("config/korvane/korvane-panel.ini");
    if (row.settings)
        writeFile(file, row.settings);
    std::vector<std::string> args{"umockdev-run", "-d", KORVANE_TESTBED, "--", KORVANE_PANEL_EXE, "--list-ports"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    Finished done = runProgram(args, quietEnvironment(home, {testbedSanitizer}));
    ASSERT_EQ(done.status, 0) << done.err;
    std::vector<std::string> lines = linesOf(done.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), row.lastLine.empty() ? defaultLine() : row.lastLine);
    std::string err = row.err;
    if (std::size_t at = err.find("FILE"); at != std::string::npos)
        err.replace(at, 4, file);
    EXPECT_EQ(done.err, err);
    // Listing reads the choice and writes nothing: --port is never kept.
    if (row.settings) {
        std::ifstream in(file);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), row.settings);
    } else {
        EXPECT_FALSE(fs::exists(file));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Choices, RememberedPort,
    ::testing::Values(
        Remembered{"None", nullptr, {}, "", ""},
        Remembered{"Kept", "[COM1]\ndevice=/dev/serial/by-id/usb-korvane-test-if00-port0\n", {},
                   "COM1 opens /dev/serial/by-id/usb-korvane-test-if00-port0 (remembered from the Port menu), which "
                   "does not exist.", ""},
        Remembered{"PortOverrides", "[COM1]\ndevice=/dev/serial/by-id/usb-korvane-test-if00-port0\n",
                   {"--port", "/dev/korvane-for-this-run"},
                   "COM1 opens /dev/korvane-for-this-run (chosen by --port), which does not exist.", ""},
        Remembered{"OtherKeysOnly", "[General]\nsomething=else\n", {}, "", ""},
        // Told once, naming the file and the value, and COM1 goes on as if nothing were kept.
        Remembered{"AList", "[COM1]\ndevice=/dev/ttyUSB0, /dev/ttyUSB1\n", {}, "",
                   "korvane-panel: FILE: the port remembered there, \"/dev/ttyUSB0, /dev/ttyUSB1\", cannot be a "
                   "device: it is a list; COM1 opens " KORVANE_COM1_DEVICE " (the default) instead.\n"},
        Remembered{"ANul", "[COM1]\ndevice=/dev/tty\\0USB0\n", {}, "",
                   "korvane-panel: FILE: the port remembered there, \"/dev/tty\\0USB0\", cannot be a device: it "
                   "holds a NUL byte, which no path can; COM1 opens " KORVANE_COM1_DEVICE " (the default) instead.\n"},
        Remembered{"Empty", "[COM1]\ndevice=\n", {}, "",
                   "korvane-panel: FILE: the port remembered there, \"\", cannot be a device: it is empty; COM1 "
                   "opens " KORVANE_COM1_DEVICE " (the default) instead.\n"},
        Remembered{"ADirectory", "[COM1]\ndevice=/tmp\n", {}, "",
                   "korvane-panel: FILE: the port remembered there, \"/tmp\", cannot be a device: it is a "
                   "directory; COM1 opens " KORVANE_COM1_DEVICE " (the default) instead.\n"},
        // --port decides: what is kept is not read, so there is nothing to say.
        Remembered{"AListUnderPort", "[COM1]\ndevice=a, b\n", {"--port", "/dev/korvane-for-this-run"},
                   "COM1 opens /dev/korvane-for-this-run (chosen by --port), which does not exist.", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A settings file that is a FIFO would hold the start for good: it is refused on sight.
// Without a home there is no settings file, which is said instead of a path under "/".
TEST(SettingsFile, ThatCannotBeUsedIsToldOnceAndTheRunGoesOn)
{
    TempDir home;
    const std::string file = home.file("config/korvane/korvane-panel.ini");
    fs::create_directories(fs::path(file).parent_path());
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    const std::vector<std::string> args{"umockdev-run", "-d", KORVANE_TESTBED, "--", KORVANE_PANEL_EXE, "--list-ports"};
    korvane::ChildProcess fifo(args, quietEnvironment(home, {testbedSanitizer}));
    ASSERT_TRUE(fifo.started());
    Finished done = fifo.finish(std::chrono::seconds(20));
    ASSERT_EQ(done.status, 0) << "the start hung on the FIFO; it said: " << done.err;
    EXPECT_EQ(done.err, "korvane-panel: " + file + " is a FIFO, not a settings file; the panel goes on with nothing "
                        "remembered.\n");
    std::vector<std::string> lines = linesOf(done.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), defaultLine());
    struct stat info;
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the FIFO was replaced";

    Finished homeless = runProgram(args, environmentWith({"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "HOME",
                                                          "XDG_CONFIG_HOME"},
                                                         {testbedSanitizer}));
    ASSERT_EQ(homeless.status, 0) << homeless.err;
    EXPECT_EQ(homeless.err, "korvane-panel: there is no home folder (HOME is not set), so there is no settings file; "
                            "the panel goes on with nothing remembered.\n");
    EXPECT_EQ(linesOf(homeless.out).back(), defaultLine());
}

struct OneAdapter {
    const char* name;
    std::vector<std::string> without;  // the made-up machine less these devices
    const char* settings;              // null: nothing remembered
    std::vector<std::string> args;
    std::string marked;    // the listing's line that starts with "* ", up to its first field; empty: none
    std::string lastLine;  // empty: defaultLine()
    friend void PrintTo(const OneAdapter& row, std::ostream* os) { *os << row.name; }
};

class OnlyAdapter : public ::testing::TestWithParam<OneAdapter> {};

// The kit's usual computer has one USB serial adapter: where nothing is remembered and no
// --port given, COM1 is that one, by its by-id name.
TEST_P(OnlyAdapter, IsCom1WhereNothingElseDecides)
{
    const OneAdapter& row = GetParam();
    TempDir home;
    if (row.settings)
        writeFile(home.file("config/korvane/korvane-panel.ini"), row.settings);
    std::vector<std::string> args{"umockdev-run", "-d", testbedWithout(home, row.without), "--", KORVANE_PANEL_EXE,
                                  "--list-ports"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    Finished done = runProgram(args, quietEnvironment(home, {testbedSanitizer}));
    ASSERT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.err, "");
    std::vector<std::string> lines = linesOf(done.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), row.lastLine.empty() ? defaultLine() : row.lastLine);
    std::string marked;
    for (const std::string& line : lines) {
        if (line.rfind("* ", 0) == 0)
            marked = line.substr(2, line.find("  ") - 2);
    }
    EXPECT_EQ(marked, row.marked) << done.out;
}

const std::string adapterById = "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0";
const std::string boardById = "/dev/serial/by-id/usb-Board_Co_Uno_95032303-if00";
INSTANTIATE_TEST_SUITE_P(
    Machines, OnlyAdapter,
    ::testing::Values(
        OneAdapter{"Adapter", {"usb1/1-3"}, nullptr, {}, "/dev/ttyUSB0",
                   "COM1 opens " + adapterById + " (the only USB serial adapter), which does not exist."},
        OneAdapter{"Board", {"usb1/1-2"}, nullptr, {}, "/dev/ttyACM0",
                   "COM1 opens " + boardById + " (the only USB serial adapter), which does not exist."},
        OneAdapter{"Two", {}, nullptr, {}, "", ""},
        OneAdapter{"None", {"usb1/"}, nullptr, {}, "", ""},
        OneAdapter{"RememberedFirst", {"usb1/1-3"}, "[COM1]\ndevice=/dev/ttyS2\n", {}, "/dev/ttyS2",
                   "COM1 opens /dev/ttyS2 (remembered from the Port menu)."},
        OneAdapter{"PortFirst", {"usb1/1-3"}, nullptr, {"--port", "/dev/ttyS10"}, "/dev/ttyS10",
                   "COM1 opens /dev/ttyS10 (chosen by --port)."}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a --port path that is not UTF-8

class BytePath : public ::testing::TestWithParam<const char*> {};

TEST_P(BytePath, ReachesOpenByteForByte)
{
    korvane::PseudoTerminal terminal;
    TempDir dir;
    const std::string link = dir.file("port-\xe9");  // Latin-1 "é": not UTF-8
    fs::create_symlink(terminal.slavePath(), link);
    const std::string locale = GetParam();
    std::vector<std::string> env = quietEnvironment(dir, {"LANG=" + locale, "LC_ALL=" + locale});

    Finished listed = runProgram({KORVANE_PANEL_EXE, "--list-ports", "--port", link}, env);
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::vector<std::string> lines = linesOf(listed.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "COM1 opens " + link + " (chosen by --port).");

    // The window opens the terminal through the link and sets its line to 9600 bit/s.
    termios before = terminal.slaveTermios();
    ASSERT_NE(cfgetospeed(&before), speed_t(B9600));
    env = quietEnvironment(dir, {"LANG=" + locale, "LC_ALL=" + locale, "QT_QPA_PLATFORM=offscreen"});
    korvane::ChildProcess panel({KORVANE_PANEL_EXE, "--port", link}, env);
    ASSERT_TRUE(panel.started());
    bool configured = korvane::eventually(
        [&] {
            termios now = terminal.slaveTermios();
            return cfgetospeed(&now) == speed_t(B9600);
        },
        std::chrono::seconds(30));
    panel.kill();
    Finished ended = panel.finish();
    EXPECT_TRUE(configured) << "the panel never opened the terminal behind the link; it said: " << ended.err;
    EXPECT_EQ(ended.err.find("win error code: 2"), std::string::npos) << ended.err;
}

// --record takes its path the same way: the demo writes the file of exactly that name.
TEST_P(BytePath, RecordWritesThatVeryFile)
{
    TempDir dir;
    const std::string name = "run-\xe9.csv";  // not UTF-8 either
    const std::string csv = dir.file(name);
    const std::string locale = GetParam();
    std::vector<std::string> env =
        quietEnvironment(dir, {"LANG=" + locale, "LC_ALL=" + locale, "QT_QPA_PLATFORM=offscreen"});
    korvane::ChildProcess demo({KORVANE_DEMO_EXE, "--record", csv}, env);
    ASSERT_TRUE(demo.started());
    const std::string header = "time_s,speed_rpm,set_point_rpm,event\r\n";
    bool recorded = korvane::eventually(
        [&] {
            std::error_code ec;
            const auto size = fs::file_size(csv, ec);
            return !ec && size > header.size();
        },
        std::chrono::seconds(30));
    demo.signal(SIGTERM);
    Finished ended = demo.finish();
    EXPECT_TRUE(recorded) << "no rows in the file named; the demo said: " << ended.err;
    EXPECT_EQ(ended.status, 0) << ended.err;
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(dir.path)) {
        if (entry.is_regular_file())
            written.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(written, std::vector<std::string>{name});
    std::ifstream file(csv, std::ios::binary);
    std::string first;
    std::getline(file, first);
    EXPECT_EQ(first + "\n", header);
}

INSTANTIATE_TEST_SUITE_P(Locales, BytePath, ::testing::Values("C", "C.UTF-8"),
                         [](const auto& info) { return std::string(info.param) == "C" ? "C" : "Utf8"; });

}  // namespace
