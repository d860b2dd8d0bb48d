// Every way the built panel can end, run as a real process on a pseudo-terminal of the
// test's own with a recording: a stop signal, the display going away, a recording file
// that takes nothing more, a file-size limit. Afterwards the line is free for the same
// user and the file ends with a whole row.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "Eventually.h"
#include "PseudoTerminal.h"

using namespace std::chrono_literals;

namespace {

constexpr auto bound = 15s;  // only keeps a broken test from hanging

using korvane::ChildProcess;
using korvane::Launch;

// The panel or an X server: `env` ("NAME=value") in place of ours of the same names, stdout
// and stderr to `errPath`.
Launch launch(std::vector<std::string> args, const std::vector<std::string>& env, std::string errPath)
{
    return {std::move(args), korvane::environmentWith({}, env), std::move(errPath), {}};
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The rows after the header, without their CRLF.
std::vector<std::string> rowsOf(const std::string& text)
{
    std::vector<std::string> rows;
    std::size_t at = text.find("\r\n");
    while (at != std::string::npos) {
        std::size_t next = text.find("\r\n", at + 2);
        if (next == std::string::npos)
            break;
        rows.push_back(text.substr(at + 2, next - at - 2));
        at = next;
    }
    return rows;
}

bool hasRowEnding(const std::string& path, const std::string& end)
{
    for (const auto& row : rowsOf(readAll(path)))
        if (row.size() >= end.size() && row.compare(row.size() - end.size(), end.size(), end) == 0)
            return true;
    return false;
}

std::vector<int> reportsIn(const std::vector<std::string>& rows)
{
    static const std::regex report("^[0-9]+\\.[0-9]{3},([0-9]+),[0-9]*,report$");
    std::vector<int> speeds;
    std::smatch m;
    for (const auto& row : rows)
        if (std::regex_match(row, m, report))
            speeds.push_back(std::stoi(m[1]));
    return speeds;
}

// Every row has the four columns and a known event.
bool wellFormed(const std::vector<std::string>& rows, std::string& bad)
{
    static const std::regex shape("^[0-9]+\\.[0-9]{3},[0-9]*,[0-9]*,(report|set|reset|open|stop|lost: [^,]+)$");
    for (const auto& row : rows) {
        if (!std::regex_match(row, shape)) {
            bad = row;
            return false;
        }
    }
    return true;
}

std::string reportBytes(const std::vector<int>& speeds)
{
    std::string bytes;
    for (int s : speeds)
        bytes += std::string{static_cast<char>(s & 0xFF), static_cast<char>(s >= 256 ? 1 : 0)};
    return bytes;
}

// The test's own line: the master to play the board on, and a descriptor of the far
// side that is never read, to see what waits on the line and whether it is held.
struct TestLine {
    TestLine() { watcher = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }
    ~TestLine() { ::close(watcher); }
    bool held() const
    {
        int exclusive = 0;
        return ::ioctl(watcher, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    }
    int waiting() const
    {
        int n = -1;
        ::ioctl(watcher, FIONREAD, &n);
        return n;
    }
    // Opening it as this same user works.
    bool opensAgain() const
    {
        int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    }
    // Sends reports and waits until the panel has read them all.
    bool send(const std::vector<int>& speeds)
    {
        return pty.writeAll(reportBytes(speeds)) && korvane::eventually([&] { return waiting() == 0; }, bound);
    }

    korvane::PseudoTerminal pty;
    int watcher = -1;
};

struct Ending : ::testing::Test {
    Launch panel(const std::string& record, const std::vector<std::string>& env = {"QT_QPA_PLATFORM=offscreen"})
    {
        return program({KORVANE_PANEL_EXE, "--port", line.pty.slavePath(), "--record", record}, env);
    }
    // A built program with its settings in a folder of the test's own, never the user's.
    Launch program(std::vector<std::string> args, std::vector<std::string> env)
    {
        env.insert(env.end(), {"HOME=" + file("home"), "XDG_CONFIG_HOME=" + file("config")});
        return launch(std::move(args), env, errPath);
    }
    std::string file(const char* name) const { return (dir / name).string(); }
    std::string stderrText() const { return readAll(errPath); }

    // The program ends by itself with status 0, and its recording ends in a whole row, every
    // row well formed, with the stop its close queued after everything else last: the queue
    // and the writer's buffer reached the file. Gives the rows, none where that failed.
    std::vector<std::string> endedAsClose(ChildProcess& child, const std::string& csv)
    {
        auto status = child.wait(bound);
        if (!status || !WIFEXITED(*status)) {
            ADD_FAILURE() << (status ? "killed by signal " + std::to_string(WTERMSIG(*status)) : "still running");
            return {};
        }
        EXPECT_EQ(WEXITSTATUS(*status), 0) << stderrText();
        const std::string text = readAll(csv);
        if (text.size() < 2 || text.substr(text.size() - 2) != "\r\n") {
            ADD_FAILURE() << "the file ends in the middle of a row: "
                          << text.substr(text.size() - std::min<std::size_t>(text.size(), 40));
            return {};
        }
        auto rows = rowsOf(text);
        std::string bad;
        EXPECT_TRUE(wellFormed(rows, bad)) << bad;
        if (rows.empty() || !std::regex_match(rows.back(), std::regex("^[0-9.]+,,,stop$"))) {
            ADD_FAILURE() << "the last row is not the close's stop: " << (rows.empty() ? "no rows" : rows.back());
            return {};
        }
        return rows;
    }

    void SetUp() override
    {
        char pattern[] = "/tmp/korvane-ending-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        errPath = file("stderr.txt");
        ASSERT_GE(line.watcher, 0);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::filesystem::path dir;
    std::string errPath;
    TestLine line;
};

std::vector<int> range(int from, int to)
{
    std::vector<int> speeds;
    for (int s = from; s <= to; ++s)
        speeds.push_back(s);
    return speeds;
}

struct SignalCase {
    const char* name;
    int number;
    friend void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }
};

class StopSignal : public Ending, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(StopSignal, EndsAsCloseDoesWithEveryRowAndTheLineFree)
{
    const std::string csv = file("run.csv");
    ChildProcess child(panel(csv));
    ASSERT_TRUE(korvane::eventually([&] { return hasRowEnding(csv, ",open"); }, bound)) << stderrText();
    ASSERT_TRUE(line.held());

    // A first batch is on file; the last few reports are on their way when the signal
    // comes: handled or not yet, but none of what the panel took may go missing.
    const std::vector<int> first = range(1, 100);
    ASSERT_TRUE(line.send(first));
    ASSERT_TRUE(korvane::eventually([&] { return reportsIn(rowsOf(readAll(csv))).size() == first.size(); }, bound));
    const std::vector<int> last = {301, 302, 303};
    ASSERT_TRUE(line.send(last));
    child.signal(GetParam().number);

    const auto rows = endedAsClose(child, csv);
    ASSERT_FALSE(rows.empty());
    // Every report in order, none lost between them. A report the panel had not taken from
    // the line yet is none of its rows.
    std::vector<int> sent = first;
    sent.insert(sent.end(), last.begin(), last.end());
    const std::vector<int> recorded = reportsIn(rows);
    ASSERT_GE(recorded.size(), first.size());
    ASSERT_LE(recorded.size(), sent.size());
    EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), sent.begin()))
        << recorded.size() << " reports recorded, the last " << recorded.back();
    std::printf("%zu of the %zu last reports were taken before the signal\n", recorded.size() - first.size(),
                last.size());

    EXPECT_FALSE(line.held()) << "the exclusive hold stayed set";
    EXPECT_TRUE(line.opensAgain());
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal,
                         ::testing::Values(SignalCase{"Term", SIGTERM}, SignalCase{"Int", SIGINT},
                                           SignalCase{"Hup", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// The demo ends the same way, with its chart open: its virtual board reports all along,
// so whatever it recorded must be whole and end with the stop the close queued.
class DemoStopSignal : public Ending, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(DemoStopSignal, EndsAsCloseDoesWithTheChartOpenAndTheRecordingWhole)
{
    const std::string csv = file("demo.csv");
    ChildProcess child(program({KORVANE_DEMO_EXE, "--chart", "--record", csv}, {"QT_QPA_PLATFORM=offscreen"}));
    ASSERT_TRUE(korvane::eventually([&] { return reportsIn(rowsOf(readAll(csv))).size() >= 3; }, bound))
        << stderrText();
    child.signal(GetParam().number);

    EXPECT_FALSE(endedAsClose(child, csv).empty());
    EXPECT_EQ(stderrText().find("korvane"), std::string::npos) << "the ending reported a failure: " << stderrText();
}

INSTANTIATE_TEST_SUITE_P(Signals, DemoStopSignal,
                         ::testing::Values(SignalCase{"Term", SIGTERM}, SignalCase{"Int", SIGINT},
                                           SignalCase{"Hup", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// The signals that process `pid` ignores ("SigIgn") or catches ("SigCgt"), from its status.
std::uint64_t signalMask(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    return 0;
}

bool inMask(std::uint64_t mask, int signal)
{
    return (mask >> (signal - 1)) & 1;
}

// SIGHUP ignored here while this lives, as nohup leaves it for the program it starts.
struct HangUpsIgnored {
    HangUpsIgnored()
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGHUP, &ignore, &previous);
    }
    ~HangUpsIgnored() { ::sigaction(SIGHUP, &previous, nullptr); }
    struct sigaction previous {};
};

// Started under nohup, the panel outlives the hang-up and still ends on SIGTERM as Close does.
TEST_F(Ending, HangUpIgnoredAtTheStartStaysIgnored)
{
    const std::string csv = file("nohup.csv");
    std::optional<ChildProcess> child;
    {
        HangUpsIgnored nohup;
        child.emplace(panel(csv));
    }
    // The stop signals are caught before the window opens the port.
    ASSERT_TRUE(korvane::eventually([&] { return hasRowEnding(csv, ",open"); }, bound)) << stderrText();
    EXPECT_TRUE(inMask(signalMask(child->pid(), "SigCgt"), SIGTERM));
    EXPECT_TRUE(inMask(signalMask(child->pid(), "SigIgn"), SIGHUP)) << "the hang-up is caught";

    child->signal(SIGHUP);
    const std::vector<int> speeds = {51, 52, 53};
    ASSERT_TRUE(line.send(speeds));
    ASSERT_TRUE(korvane::eventually([&] { return reportsIn(rowsOf(readAll(csv))) == speeds; }, bound));
    EXPECT_TRUE(child->running());
    EXPECT_TRUE(line.held());

    child->signal(SIGTERM);
    auto status = child->wait(bound);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << stderrText();
    const auto rows = rowsOf(readAll(csv));
    ASSERT_FALSE(rows.empty());
    EXPECT_TRUE(std::regex_match(rows.back(), std::regex("^[0-9.]+,,,stop$"))) << rows.back();
    EXPECT_FALSE(line.held());
}

// An X server of the test's own that can be taken away.
class XServer {
public:
    XServer()
        : child_([this] {
              int fds[2];
              if (::pipe2(fds, 0) < 0)
                  return Launch{};
              read_ = fds[0];
              write_ = fds[1];
              return launch({XVFB_EXE, "-displayfd", std::to_string(write_), "-nolisten", "tcp", "-screen", "0",
                             "640x480x24"},
                            {}, "/dev/null");
          }())
    {
        ::close(write_);
        std::string number;
        for (auto until = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < until;) {
            pollfd in{read_, POLLIN, 0};
            if (::poll(&in, 1, 100) <= 0)
                continue;
            char c = 0;
            if (::read(read_, &c, 1) != 1 || c == '\n')
                break;
            number.push_back(c);
        }
        ::close(read_);
        if (!number.empty())
            display_ = ":" + number;
    }
    const std::string& display() const { return display_; }
    void kill() { child_.signal(SIGKILL); }

private:
    int read_ = -1;
    int write_ = -1;
    ChildProcess child_;
    std::string display_;
};

TEST_F(Ending, DisplayGoingAwayLetsGoOfTheLineAndTheRecording)
{
    XServer x;
    ASSERT_FALSE(x.display().empty()) << "no X server";
    const std::string csv = file("run.csv");
    ChildProcess child(panel(csv, {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display()}));
    ASSERT_TRUE(korvane::eventually([&] { return hasRowEnding(csv, ",open"); }, bound)) << stderrText();
    const std::vector<int> speeds = {41, 42, 43};
    ASSERT_TRUE(line.send(speeds));
    ASSERT_TRUE(korvane::eventually([&] { return reportsIn(rowsOf(readAll(csv))).size() == speeds.size(); }, bound));
    x.kill();

    auto status = child.wait(bound);
    ASSERT_TRUE(status) << "still running";
    ASSERT_TRUE(WIFEXITED(*status)) << "killed by signal " << WTERMSIG(*status);
    // The stop queued behind everything else is the last row: all of it reached the file.
    const auto rows = rowsOf(readAll(csv));
    EXPECT_EQ(reportsIn(rows), speeds);
    ASSERT_FALSE(rows.empty());
    EXPECT_TRUE(std::regex_match(rows.back(), std::regex("^[0-9.]+,,,stop$"))) << rows.back();
    EXPECT_FALSE(line.held()) << "the exclusive hold stayed set";
    EXPECT_TRUE(line.opensAgain());
}

// A FIFO whose reader takes nothing and whose pipe is full: the writer's first write waits.
struct StalledFifo {
    explicit StalledFifo(std::string at) : path(std::move(at))
    {
        if (::mkfifo(path.c_str(), 0600) != 0)
            return;
        reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        filler = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        char block[4096] = {};
        while (::write(filler, block, sizeof block) > 0) {
        }
        full = errno == EAGAIN;
    }
    ~StalledFifo()
    {
        ::close(reader);
        ::close(filler);
    }
    const std::string path;
    int reader = -1;
    int filler = -1;
    bool full = false;
};

bool hasOpen(pid_t pid, const std::string& path)
{
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        if (std::filesystem::read_symlink(fd.path(), ec) == path)
            return true;
    return false;
}

TEST_F(Ending, StalledRecordingNeitherHoldsTheEndNorLosesCountOfItsRows)
{
    StalledFifo fifo(file("stalled.csv"));
    ASSERT_TRUE(fifo.full);

    ChildProcess child(panel(fifo.path));
    ASSERT_TRUE(korvane::eventually([&] { return line.held(); }, bound)) << stderrText();
    const auto signalled = std::chrono::steady_clock::now();
    child.signal(SIGTERM);
    auto status = child.wait(bound);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
    std::printf("the panel ended %lld ms after SIGTERM with its recording stalled\n",
                static_cast<long long>(took.count()));
    ASSERT_TRUE(status) << "still running: the stalled file holds the end";
    ASSERT_TRUE(WIFEXITED(*status)) << "killed by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    // The open and the stop were never written; one line says so, after the program's name,
    // and names the file.
    const std::string said = stderrText();
    const std::string expected =
        "korvane-panel: The recording \"" + fifo.path + "\" stopped taking rows: 2 rows were not written.\n";
    EXPECT_NE(said.find(expected), std::string::npos) << said;
    EXPECT_FALSE(line.held());
}

// The demo's line begins with its own name; its board reports all along, so the count varies.
TEST_F(Ending, StalledRecordingOfTheDemoIsToldUnderTheDemosName)
{
    StalledFifo fifo(file("stalled.csv"));
    ASSERT_TRUE(fifo.full);

    ChildProcess child(program({KORVANE_DEMO_EXE, "--record", fifo.path}, {"QT_QPA_PLATFORM=offscreen"}));
    ASSERT_TRUE(korvane::eventually([&] { return hasOpen(child.pid(), fifo.path); }, bound)) << stderrText();
    child.signal(SIGTERM);
    auto status = child.wait(bound);
    ASSERT_TRUE(status && WIFEXITED(*status)) << "still running or killed";
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    const std::string said = "\n" + stderrText();
    const std::string start = "\nkorvane-demo: The recording \"" + fifo.path + "\" stopped taking rows: ";
    const std::size_t at = said.find(start);
    ASSERT_NE(at, std::string::npos) << said;
    const std::string rest = said.substr(at + start.size(), said.find('\n', at + 1) - at - start.size());
    EXPECT_TRUE(std::regex_match(rest, std::regex("[0-9]+ rows? (was|were) not written\\."))) << rest;
}

// A file-size limit that cuts the recording in the middle of a row, SIGXFSZ not ignored.
TEST_F(Ending, FileSizeLimitEndsTheRecordingOnAWholeRow)
{
    const std::string csv = file("limited.csv");
    Launch options = panel(csv);
    options.fileSizeLimit = 3000;
    ChildProcess child(options);
    ASSERT_TRUE(korvane::eventually([&] { return hasRowEnding(csv, ",open"); }, bound)) << stderrText();
    ASSERT_TRUE(line.send(range(100, 499)));  // some 7,600 bytes of rows
    // The recording has failed and let go of its file: its error box is up.
    ASSERT_TRUE(korvane::eventually([&] { return !hasOpen(child.pid(), csv); }, bound));
    ASSERT_TRUE(child.running()) << "the limit ended the process";
    child.signal(SIGTERM);
    auto status = child.wait(bound);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);

    const std::string text = readAll(csv);
    EXPECT_LE(text.size(), 3000u);
    EXPECT_GT(text.size(), 1000u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << "the file ends in the middle of a row";
    std::string bad;
    EXPECT_TRUE(wellFormed(rowsOf(text), bad)) << bad;
    EXPECT_FALSE(line.held());
}

}  // namespace
