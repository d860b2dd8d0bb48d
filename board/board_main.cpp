// korvane-board: the board on a pseudo-terminal, for tests, benchmarks and serial programs
// that need no modem lines; the panel cannot reset it (no DTR on a pseudo-terminal).
// Prints a stable path that leads to the terminal, then answers on it until SIGINT,
// SIGTERM or SIGHUP. A client that vanished without letting go of the line (killed)
// leaves it exclusive: the next one then finds a fresh terminal behind the same path.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include "BoardModel.h"
#include "BuildConfig.h"
#include "PseudoTerminal.h"

using korvane::BoardModel;
using Clock = BoardModel::Clock;

namespace {

constexpr const char* description =
    "Plays the motor-speed board on a new pseudo-terminal and prints, on the first line\n"
    "of output, a path that leads to it, for tests, benchmarks and serial programs that\n"
    "need no modem lines. A client killed without letting go of the line leaves it held;\n"
    "the next client then finds a fresh terminal behind the same path.\n"
    "Stop it with Ctrl+C (or SIGTERM, SIGHUP).\n"
    "\n"
    "A pseudo-terminal has no DTR line, so the panel cannot reset this board: pointed at\n"
    "it, korvane-panel opens an error box each time its window becomes active. To try the\n"
    "panel without hardware, run korvane-demo: the panel on a virtual board of its own,\n"
    "which the reset pulse restarts. This board restarts only when --restart-every asks.";

volatile sig_atomic_t stopRequested = 0;

void onStopSignal(int)
{
    stopRequested = 1;
}

struct Options {
    std::optional<Clock::duration> restartEvery;
    int rate = BoardModel::defaultReportRate;
};

void print(std::FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
}

// Returns nothing when the program should end with `exitCode`.
std::optional<Options> parseOptions(int argc, char** argv, int& exitCode)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    parser.setApplicationDescription(description);
    QCommandLineOption restartEvery("restart-every",
                                    "Restart (set point and speed back to 0) every SECONDS; default: never.",
                                    "SECONDS");
    QCommandLineOption rate("rate",
                            QString("Send N speed reports a second, %1 to %2 (the most the line carries at 9600 bit/s); "
                                    "default: %3.")
                                .arg(1)
                                .arg(BoardModel::maxReportRate)
                                .arg(BoardModel::defaultReportRate),
                            "N");
    QCommandLineOption help({"h", "help"}, "Show this help and exit.");
    QCommandLineOption version({"v", "version"}, "Show the version and exit.");
    parser.addOptions({restartEvery, rate, help, version});
    auto usage = [&] {
        QString text = parser.helpText();  // its first line names a placeholder, not us
        return "Usage: korvane-board [options]\n" + text.remove(0, text.indexOf('\n') + 1);
    };
    auto fail = [&](const QString& why) {
        print(stderr, "korvane-board: " + why + "\n\n" + usage());
        exitCode = 2;
        return std::nullopt;
    };

    if (!parser.parse(arguments))
        return fail(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return fail(QString("unexpected argument '%1'.").arg(parser.positionalArguments().first()));
    exitCode = 0;
    if (parser.isSet(help)) {
        print(stdout, usage());
        return std::nullopt;
    }
    if (parser.isSet(version)) {
        print(stdout, QString("korvane-board %1\n").arg(KORVANE_VERSION));
        return std::nullopt;
    }
    Options options;
    if (parser.isSet(restartEvery)) {
        const QString value = parser.value(restartEvery);
        bool ok = false;
        double seconds = value.toDouble(&ok);
        if (!ok || !(seconds > 0 && seconds < 1e6))
            return fail(QString("--restart-every takes a number of seconds above 0, not '%1'.").arg(value));
        options.restartEvery =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }
    if (parser.isSet(rate)) {
        const QString value = parser.value(rate);
        bool ok = false;
        int perSecond = value.toInt(&ok);
        if (!ok || perSecond < 1 || perSecond > BoardModel::maxReportRate)
            return fail(QString("--rate takes a whole number of reports a second from 1 to %1, not '%2'.")
                            .arg(BoardModel::maxReportRate)
                            .arg(value));
        options.rate = perSecond;
    }
    return options;
}

// The board's end of the line: raw at 9600, like the panel's.
void makeRaw(korvane::PseudoTerminal& terminal)
{
    termios tio = terminal.slaveTermios();
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, B9600);
    terminal.setSlaveTermios(tio);
    // Open and close the far side once, so the master reports a hang-up until the panel
    // opens it: that is how we tell whether anyone is listening.
    int slave = ::open(terminal.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0)
        ::close(slave);
}

bool nobodyListening(int master)
{
    pollfd probe{master, POLLIN, 0};
    return ::poll(&probe, 1, 0) > 0 && (probe.revents & POLLHUP);
}

enum class Hold { Free, LeftHeld, InUse };

// Whether the last client left the line exclusive: a pseudo-terminal keeps TIOCEXCL for
// as long as its master lives, so a client that never cleared it (it was killed) keeps
// every later one out but root. Left held only if still nobody has the line open after
// the look: a client that has just opened it holds it rightly.
Hold holdOf(korvane::PseudoTerminal& terminal)
{
    int exclusive = 0;
    // Read-only, so that our own look is not taken for a client's close.
    int slave = ::open(terminal.slavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) {
        exclusive = errno == EBUSY;
    } else {
        if (::ioctl(slave, TIOCGEXCL, &exclusive) < 0)
            exclusive = 0;
        ::close(slave);
    }
    if (!nobodyListening(terminal.fd()))
        return Hold::InUse;
    return exclusive != 0 ? Hold::LeftHeld : Hold::Free;
}

// The path we print: a link in a folder of our own, so that the terminal behind it can
// be swapped while the name stays.
class StableLink {
public:
    StableLink()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvane-board-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        dir_ = pattern;
        path_ = dir_ + "/tty";
    }
    ~StableLink()
    {
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    StableLink(const StableLink&) = delete;
    StableLink& operator=(const StableLink&) = delete;

    const std::string& path() const { return path_; }

    // Points the link at `target` in one step: an opener finds the old terminal or the new.
    void pointAt(const std::string& target)
    {
        const std::string next = dir_ + "/tty.next";
        ::unlink(next.c_str());
        if (::symlink(target.c_str(), next.c_str()) < 0 || ::rename(next.c_str(), path_.c_str()) < 0)
            throw std::system_error(errno, std::generic_category(), "link " + path_);
    }

private:
    std::string dir_;
    std::string path_;
};

// A line, and word of each close by a client that had it open for writing, however
// briefly it stayed.
struct Line {
    std::unique_ptr<korvane::PseudoTerminal> terminal = std::make_unique<korvane::PseudoTerminal>();
    int closes = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    Line() = default;
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    ~Line()
    {
        if (closes >= 0)
            ::close(closes);
    }
    // True when a client closed the line since the last call.
    bool clientClosed()
    {
        bool any = false;
        char events[4096];
        while (::read(closes, events, sizeof events) > 0)
            any = true;
        return any;
    }
};

std::unique_ptr<Line> freshLine(StableLink& link)
{
    auto line = std::make_unique<Line>();
    if (line->closes < 0)
        throw std::system_error(errno, std::generic_category(), "inotify_init1");
    makeRaw(*line->terminal);
    if (::inotify_add_watch(line->closes, line->terminal->slavePath().c_str(), IN_CLOSE_WRITE) < 0)
        throw std::system_error(errno, std::generic_category(), "inotify on " + line->terminal->slavePath());
    link.pointAt(line->terminal->slavePath());
    return line;
}

// Writes what the terminal takes now and never waits for room: the real board does not
// wait for the panel either, so with the reader gone or the buffer full reports are
// dropped. Only the tail of a report split by a short write is kept, to keep the
// reader's pairs aligned.
void send(korvane::PseudoTerminal& terminal, std::string& outgoing, bool listening)
{
    if (!listening) {
        outgoing.clear();  // and nothing piles up in the terminal for the next reader
        return;
    }
    outgoing.erase(0, terminal.writeSome(outgoing));
    outgoing.resize(outgoing.size() % 2);
}

timespec timeLeft(Clock::time_point due)
{
    auto left = std::max(due - Clock::now(), Clock::duration::zero());
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// The stop signals stay blocked except inside ppoll, so none slips in between the check
// and the sleep. Returns the mask to wait with.
sigset_t catchStopSignals()
{
    sigset_t stopSignals, waitMask;
    sigemptyset(&stopSignals);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stopSignals, signal);
    ::sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    return waitMask;
}

int run(StableLink& link, const Options& options, const sigset_t& waitMask, const std::function<void()>& ready)
{
    std::unique_ptr<Line> line = freshLine(link);
    ready();
    BoardModel board(Clock::now(), options.rate);
    auto nextRestart = options.restartEvery ? Clock::now() + *options.restartEvery : Clock::time_point::max();
    std::string outgoing;
    bool clientLeft = false;  // a client had the line, and whether it let go is not yet known
    while (!stopRequested) {
        bool listening = !nobodyListening(line->terminal->fd());
        if (listening) {
            clientLeft = true;
        } else if (clientLeft) {
            Hold hold = holdOf(*line->terminal);
            if (hold == Hold::LeftHeld) {
                line = freshLine(link);
                std::fprintf(stderr,
                             "korvane-board: the last client left the line held; a fresh one is behind %s (%s)\n",
                             link.path().c_str(), line->terminal->slavePath().c_str());
            }
            clientLeft = hold == Hold::InUse;
        }
        korvane::PseudoTerminal& terminal = *line->terminal;
        const int master = terminal.fd();
        outgoing += board.advanceTo(Clock::now());
        if (Clock::now() >= nextRestart) {
            board.setDtr(false);
            board.setDtr(true);
            nextRestart += *options.restartEvery;
            std::fprintf(stderr, "korvane-board: restarted\n");
        }
        send(terminal, outgoing, listening);

        // With nobody listening the master only says "hang-up"; sleep to the next send (at
        // a high rate, the next tick: it sends all then due), or until a client closes the line.
        pollfd in[2] = {{listening ? master : -1, POLLIN, 0}, {line->closes, POLLIN, 0}};
        timespec timeout = timeLeft(std::min(board.nextSendAt(), nextRestart));
        if (::ppoll(in, 2, &timeout, &waitMask) < 0 && errno != EINTR) {
            std::perror("korvane-board: ppoll");
            return 1;
        }
        if ((in[1].revents & POLLIN) && line->clientClosed())
            clientLeft = true;
        if (in[0].revents & POLLIN) {
            char bytes[256];
            ssize_t n = ::read(master, bytes, sizeof bytes);
            if (n > 0) {
                outgoing += board.advanceTo(Clock::now());
                board.receive({bytes, static_cast<std::size_t>(n)});
            }
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    int exitCode = 0;
    auto options = parseOptions(argc, argv, exitCode);
    if (!options)
        return exitCode;
    // Caught before the path goes out: whoever reads it may stop us at once.
    sigset_t waitMask = catchStopSignals();
    try {
        StableLink link;
        // The line exists before its path goes out: whoever reads it may open it at once.
        auto printed = [&] {
            std::printf("%s\n", link.path().c_str());
            std::fflush(stdout);
        };
        return run(link, *options, waitMask, printed);
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "korvane-board: pseudo-terminal: %s\n", e.what());
        return 1;
    }
}
