// The built korvane-board on a real pseudo-terminal, opened by the panel's own POSIX
// device through TComPort.

#include <gtest/gtest.h>

#include <ostream>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BuildConfig.h"
#include "ChildProcess.h"
#include "ComPort.h"
#include "ManualLoop.h"
#include "Eventually.h"
#include "ReportLog.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

using namespace std::chrono_literals;

namespace {

constexpr auto bound = 10s;  // only keeps a broken test from hanging

// korvane-board as a child process, with its stdout on a pipe.
class BoardProcess {
public:
    // A failed pipe or spawn leaves pid_ at -1, so the caller has to check started() before
    // relying on the child.
    explicit BoardProcess(std::vector<std::string> args)
    {
        int out[2];
        // Close-on-exec keeps both pipe ends out of the child. The copy that dup2 puts on its
        // stdout does not inherit the flag and stays open.
        if (::pipe2(out, O_CLOEXEC) < 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        args.insert(args.begin(), KORVANE_BOARD_EXE);
        // These pointers lead into the strings of args, so args must not change between here and
        // the spawn. The program's name has to be inserted before they are taken.
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        // posix_spawn returns an error number rather than -1, so any value but 0 is a failure.
        if (::posix_spawn(&pid_, KORVANE_BOARD_EXE, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
    }

    ~BoardProcess()
    {
        // Stopped as a user stops it, so that it takes its link along; killed if it will not go.
        if (pid_ > 0 && !end(SIGTERM)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
    }

    // The first line it prints, without its newline; empty if none comes.
    std::string firstLine()
    {
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            // Waiting in slices of 100 ms brings the loop back to its deadline even when the child
            // prints nothing.
            pollfd in{out_, POLLIN, 0};
            if (::poll(&in, 1, 100) <= 0)
                continue;
            char c = 0;
            // One byte at a time leaves whatever follows the newline in the pipe. The parent has
            // closed its own write end, so the child's exit shows up here as end of file and
            // returns what has been read so far.
            if (::read(out_, &c, 1) != 1 || c == '\n')
                return line;
            line.push_back(c);
        }
        return line;
    }

    // Its wait status once it has ended, or nothing if it will not end.
    std::optional<int> end(int signal = 0)
    {
        // With the default signal 0 nothing is sent and the child must end by itself. An already
        // reaped child also gives nothing.
        if (pid_ <= 0)
            return std::nullopt;
        if (signal != 0)
            ::kill(pid_, signal);
        // Polls with WNOHANG because a plain waitpid would block forever on a child that ignores
        // its signal.
        for (auto deadline = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < deadline;) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }

    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

struct PtyFixture : ::testing::Test {
    void start(std::vector<std::string> args = {})
    {
        board.emplace(std::move(args));
        ASSERT_TRUE(board->started());
        path = board->firstLine();
        std::error_code ec;
        ASSERT_EQ(std::filesystem::read_symlink(path, ec).string().rfind("/dev/pts/", 0), 0u)
            << "printed: " << path;
        port = std::make_unique<TComPort>(korvane::makePosixDevice(), loop);
        port->Port = path;
        log.attach(*port);
        port->SetConnected(true);
    }

    korvane::ManualLoop loop;
    // Members are destroyed in reverse order, so the log, declared first, outlives the port whose
    // handler writes into it.
    korvane::ReportLog log;
    std::optional<BoardProcess> board;
    std::string path;
    std::unique_ptr<TComPort> port;  // closes before the board goes
};

TEST_F(PtyFixture, ReportsArriveAndASetPointMovesTheMotor)
{
    start();
    ASSERT_TRUE(log.waitFor([](const auto& speeds) { return speeds.size() >= 3; }));
    // No set point has been sent yet, so these reports must be two zero bytes.
    for (const auto& report : log.reports())
        ASSERT_EQ(report, std::string(2, '\0')) << "a fresh board stands still";

    korvane::sendSetPoint(*port, 300);
    EXPECT_TRUE(log.waitForSpeed(300));
    for (const auto& report : log.reports())
        ASSERT_EQ(report.size(), 2u) << "the reader fell out of step with the reports";
}

TEST_F(PtyFixture, RestartEveryBringsTheSpeedBackToZero)
{
    start({"--restart-every", "1"});
    // A restart may land right after a set point and clear it: send until one takes.
    std::optional<std::size_t> moving;
    // Each try counts from the log's size before sending, so a non-zero speed has to come from a
    // new report. The 500 ms limit is shorter than the one-second restart interval, which leaves
    // time for another try.
    for (auto deadline = std::chrono::steady_clock::now() + bound; !moving && std::chrono::steady_clock::now() < deadline;) {
        std::size_t from = log.size();
        korvane::sendSetPoint(*port, 300);
        if (log.waitFor([from](const auto& speeds) { return speeds.size() > from && speeds.back() > 0; }, 500ms))
            moving = log.size();
    }
    ASSERT_TRUE(moving) << "the set point never took";
    // Skips the reports up to the moving one; otherwise the zeros from before the motor started
    // would satisfy the wait at once.
    EXPECT_TRUE(log.waitForSpeed(0, *moving));
}

TEST_F(PtyFixture, ClosingAndReopeningThePortFindsTheBoardStillThere)
{
    start();
    ASSERT_TRUE(log.waitFor([](const auto& speeds) { return !speeds.empty(); }));
    port->SetConnected(false);
    std::this_thread::sleep_for(300ms);  // reports with nobody listening
    // Counted after the port has closed, so the 300 must arrive through the reopened one.
    std::size_t seen = log.size();
    port->SetConnected(true);
    korvane::sendSetPoint(*port, 300);
    EXPECT_TRUE(log.waitForSpeed(300, seen));
    for (const auto& report : log.reports())
        ASSERT_EQ(report.size(), 2u) << "the reader fell out of step with the reports";
}

// The rate a client counts over the line: about the chosen one averaged over two seconds
// (a tolerant lower bound, five sixths of it), and never more than the board's clock has
// allowed since the program was started.
struct RateCase {
    const char* name;
    std::vector<std::string> args;
    int rate;
    friend void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }
};

class BoardRateTest : public PtyFixture, public ::testing::WithParamInterface<RateCase> {};

TEST_P(BoardRateTest, DeliversAboutItsRateOverTheLine)
{
    using std::chrono::steady_clock;
    const RateCase& row = GetParam();
    const auto spawned = steady_clock::now();
    start(row.args);
    ASSERT_TRUE(log.waitFor([](const auto& speeds) { return !speeds.empty(); }));
    const auto from = steady_clock::now();
    const std::size_t first = log.size();
    std::this_thread::sleep_for(2s);  // the window counted over
    const std::size_t last = log.size();
    const double seconds = std::chrono::duration<double>(steady_clock::now() - from).count();
    const double allowed = row.rate * std::chrono::duration<double>(steady_clock::now() - spawned).count() + 1;
    EXPECT_GE(static_cast<double>(last - first) / seconds, row.rate * 5.0 / 6.0)
        << last - first << " reports in " << seconds << " s";
    EXPECT_LE(static_cast<double>(last), allowed) << "faster than " << row.rate << " reports a second";
    for (const auto& report : log.reports())
        ASSERT_EQ(report.size(), 2u) << "the reader fell out of step with the reports";
}

INSTANTIATE_TEST_SUITE_P(Rates, BoardRateTest,
                         ::testing::Values(RateCase{"Default", {}, 20}, RateCase{"Hundred", {"--rate=100"}, 100},
                                           RateCase{"TheLines", {"--rate", "480"}, 480}),
                         [](const auto& info) { return std::string(info.param.name); });

// A rate it does not take is refused with its reason and the usage, as other mistakes are.
TEST(BoardRate, ABadRateIsRefusedWithTheUsage)
{
    for (const char* value : {"0", "481", "-20", "fast", "20.5", ""}) {
        korvane::ChildProcess board({KORVANE_BOARD_EXE, "--rate", value}, korvane::environmentWith({}, {}));
        korvane::Finished done = board.finish(bound);
        EXPECT_EQ(done.status, 2) << value;
        EXPECT_EQ(done.out, "") << value;
        EXPECT_EQ(done.err.rfind("korvane-board: --rate takes a whole number of reports a second from 1 to 480, not '" +
                                     std::string(value) + "'.\n\nUsage: korvane-board [options]\n",
                                 0),
                  0u)
            << done.err;
    }
}

// A client of the board's line behind `path`: a port opened on it, its reports logged.
struct Client {
    explicit Client(const std::string& path) : port(korvane::makePosixDevice(), loop)
    {
        port.Port = path;
        log.attach(port);
        port.SetConnected(true);
    }
    bool hearsReports()
    {
        return log.waitFor([](const auto& speeds) { return !speeds.empty(); });
    }
    korvane::ManualLoop loop;
    TComPort port;
    korvane::ReportLog log;  // goes before the port, as the port's handler's target
};

class StopSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(StopSignalTest, EndsTheBoardCleanly)
{
    BoardProcess board({});
    ASSERT_TRUE(board.started());
    // Waiting for the printed path makes sure the board is up before the signal goes out.
    ASSERT_FALSE(board.firstLine().empty());
    auto status = board.end(GetParam());
    ASSERT_TRUE(status) << "still running";
    // A process killed by the signal's default action has not "exited", so this requires the board
    // to catch the signal and return by itself.
    ASSERT_TRUE(WIFEXITED(*status)) << "killed by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

TEST_P(StopSignalTest, TakesItsPathAlongAndHangsUpOnTheClient)
{
    BoardProcess board({});
    ASSERT_TRUE(board.started());
    const std::string path = board.firstLine();
    Client client(path);
    ASSERT_TRUE(client.hearsReports());
    auto status = board.end(GetParam());
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(path).parent_path())) << path;
    EXPECT_TRUE(korvane::eventually([&] { return !client.port.Connected(); })) << "the client never heard the line go";
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) {
                             return info.param == SIGINT ? "Int" : info.param == SIGTERM ? "Term" : "Hup";
                         });

// Whether the line behind `path` is held exclusive; as root, opening it works either way.
bool lineHeld(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY;
    int exclusive = 0;
    ::ioctl(fd, TIOCGEXCL, &exclusive);
    ::close(fd);
    return exclusive != 0;
}

// A panel that was killed never let go of the line; the one after it gets in all the same.
TEST(KilledClient, TheNextPanelOpensThePortAndHearsTheBoard)
{
    BoardProcess board({});
    ASSERT_TRUE(board.started());
    const std::string path = board.firstLine();
    const std::string before = std::filesystem::read_symlink(path).string();
    // Its settings in a folder of the test's own, never the user's.
    char home[] = "/tmp/korvane-killed-XXXXXX";
    ASSERT_NE(::mkdtemp(home), nullptr);
    korvane::ChildProcess panel({KORVANE_PANEL_EXE, "-platform", "offscreen", "--port", path},
                                korvane::environmentWith({}, {"HOME=" + std::string(home),
                                                              "XDG_CONFIG_HOME=" + std::string(home) + "/config"}));
    const bool held = korvane::eventually([&] { return lineHeld(before); }, bound);
    panel.signal(SIGKILL);
    panel.wait(bound);
    std::filesystem::remove_all(home);
    ASSERT_TRUE(held) << "the panel never opened " << path;

    // The line behind the path is free again (a fresh one), then the next panel opens it.
    ASSERT_TRUE(korvane::eventually([&] { return !lineHeld(path); }, bound)) << "still held: " << path;
    Client client(path);
    EXPECT_TRUE(client.hearsReports());
    korvane::sendSetPoint(client.port, 120);
    EXPECT_TRUE(client.log.waitForSpeed(120));
}

// A client that takes the line and is gone between two looks of the board (killed as soon
// as it opened) is heard by its close: the path leads to a fresh line that the next one hears.
// Only the link is watched here, so that no open of the test's own is taken for a client.
TEST(KilledClient, OneGoneAtOnceStillLeavesTheNextAFreeLine)
{
    BoardProcess board({});
    ASSERT_TRUE(board.started());
    const std::string path = board.firstLine();
    const std::string before = std::filesystem::read_symlink(path).string();
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ioctl(fd, TIOCEXCL), 0);
    ::close(fd);  // without TIOCNXCL: the line stays exclusive, as a killed client leaves it

    std::error_code ec;
    auto renewed = [&] { return std::filesystem::read_symlink(path, ec).string() != before; };
    ASSERT_TRUE(korvane::eventually(renewed, bound)) << "the held line is still behind " << path;
    EXPECT_FALSE(lineHeld(path));
    Client client(path);
    EXPECT_TRUE(client.hearsReports());
}

struct Invocation {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    // For the cases with exit code 2 this is empty, and the child's end closes the pipe with
    // nothing read.
    const char* firstLineStart;  // what stdout begins with; empty: stdout stays empty
    friend void PrintTo(const Invocation& c, std::ostream* os) { *os << c.name; }
};

class InvocationTest : public ::testing::TestWithParam<Invocation> {};

TEST_P(InvocationTest, EndsAtOnceWithItsCode)
{
    BoardProcess board(GetParam().args);
    ASSERT_TRUE(board.started());
    std::string line = board.firstLine();
    std::string start = GetParam().firstLineStart;
    // The empty case needs a branch of its own, because every string begins with an empty one and
    // the prefix test would pass on any output.
    if (start.empty())
        EXPECT_EQ(line, "");
    else
        EXPECT_EQ(line.rfind(start, 0), 0u) << line;
    // No signal is passed: the program has to finish on its own after handling its arguments.
    auto status = board.end();
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), GetParam().exitCode);
}

// A bad command line must not print anything a script could take for the path.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, InvocationTest,
    ::testing::Values(Invocation{"Help", {"--help"}, 0, "Usage: korvane-board [options]"},
                      Invocation{"Version", {"--version"}, 0, "korvane-board " KORVANE_VERSION},
                      Invocation{"UnknownOption", {"--bogus"}, 2, ""},
                      Invocation{"StrayArgument", {"/dev/pts/1"}, 2, ""},
                      Invocation{"RestartWithoutSeconds", {"--restart-every"}, 2, ""},
                      Invocation{"RestartNotANumber", {"--restart-every", "soon"}, 2, ""},
                      Invocation{"RestartZero", {"--restart-every", "0"}, 2, ""},
                      Invocation{"RateWithoutValue", {"--rate"}, 2, ""},
                      Invocation{"RateAboveTheLines", {"--rate", "481"}, 2, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
