// Test rig, built with the host compiler: the far side of a COM port under Wine. A test
// program (a Windows one, under Wine) connects over TCP on 127.0.0.1 and drives one
// pseudo-terminal per connection with line commands; each answer is one line.
//
//   open LINK     a new pty whose slave LINK (ports/comN) points at    -> "ok /dev/pts/N"
//   termios       the line as the slave's termios has it               -> "termios speed=9600 csize=8 ..."
//   send HEX      bytes to the port                                    -> "ok"
//   received      every byte the port sent since open, with its
//                 CLOCK_MONOTONIC arrival in ns                        -> "received N HEX@NS HEX@NS ..."
//   hangup        the far side goes: master and slave closed           -> "ok"
//   hold / take   stop taking what the port sends (its queue fills), and
//                 take it again                                        -> "ok"
// The connection's end hangs up its pty and removes its link.
//
//   pty_peer      prints "port <tcp port>" once it listens, and serves until killed.

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <csignal>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

long long monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

struct Session {
    int socket = -1;
    int master = -1;
    int slave = -1;  // held, so that the line stays up until the port opens it
    std::string link;
    std::string input;  // command bytes not yet ended by a newline
    std::string sent;   // what the port sent: "HEX@NS " per byte
    std::size_t sentCount = 0;
    bool holding = false;
};

void hangUp(Session& s)
{
    if (s.slave >= 0)
        ::close(s.slave);
    if (s.master >= 0)
        ::close(s.master);
    s.slave = s.master = -1;
}

void endSession(Session& s)
{
    hangUp(s);
    if (!s.link.empty())
        ::unlink(s.link.c_str());
    ::close(s.socket);
    s.socket = -1;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string openPty(Session& s, const std::string& link)
{
    hangUp(s);
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) < 0 || ::unlockpt(master) < 0)
        return std::string("error ") + std::strerror(errno);
    const char* name = ::ptsname(master);
    int slave = name ? ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (slave < 0) {
        ::close(master);
        return std::string("error ") + std::strerror(errno);
    }
    std::string slavePath = name;
    // Onto the link in one step: a port opening meanwhile finds the old line or the new one.
    std::string staging = link + ".new";
    ::unlink(staging.c_str());
    if (::symlink(slavePath.c_str(), staging.c_str()) < 0 || ::rename(staging.c_str(), link.c_str()) < 0) {
        ::close(slave);
        ::close(master);
        return std::string("error ") + std::strerror(errno);
    }
    s.master = master;
    s.slave = slave;
    s.link = link;
    s.sent.clear();
    s.sentCount = 0;
    return "ok " + slavePath;
}

std::string describeTermios(const Session& s)
{
    termios t{};
    if (s.slave < 0 || ::tcgetattr(s.slave, &t) < 0)
        return std::string("error ") + std::strerror(s.slave < 0 ? EBADF : errno);
    static const std::pair<speed_t, int> speeds[] = {{B1200, 1200},   {B2400, 2400},   {B4800, 4800},
                                                     {B9600, 9600},   {B19200, 19200}, {B38400, 38400},
                                                     {B57600, 57600}, {B115200, 115200}};
    int speed = 0;
    for (auto [code, baud] : speeds)
        if (cfgetospeed(&t) == code)
            speed = baud;
    int csize = (t.c_cflag & CSIZE) == CS5 ? 5 : (t.c_cflag & CSIZE) == CS6 ? 6 : (t.c_cflag & CSIZE) == CS7 ? 7 : 8;
    char text[256];
    std::snprintf(text, sizeof text,
                  "termios speed=%d csize=%d parenb=%d parodd=%d cstopb=%d crtscts=%d ixon=%d ixoff=%d icanon=%d "
                  "echo=%d",
                  speed, csize, !!(t.c_cflag & PARENB), !!(t.c_cflag & PARODD), !!(t.c_cflag & CSTOPB),
                  !!(t.c_cflag & CRTSCTS), !!(t.c_iflag & IXON), !!(t.c_iflag & IXOFF), !!(t.c_lflag & ICANON),
                  !!(t.c_lflag & ECHO));
    return text;
}

std::string command(Session& s, const std::string& line)
{
    auto space = line.find(' ');
    std::string verb = line.substr(0, space);
    std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb == "open")
        return openPty(s, arg);
    if (verb == "termios")
        return describeTermios(s);
    if (verb == "send") {
        std::string bytes;
        for (std::size_t i = 0; i + 1 < arg.size(); i += 2) {
            int hi = hexDigit(arg[i]), lo = hexDigit(arg[i + 1]);
            if (hi < 0 || lo < 0)
                return "error bad hex";
            bytes.push_back(static_cast<char>(hi * 16 + lo));
        }
        if (s.master < 0)
            return "error no line";
        if (::write(s.master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            return std::string("error ") + std::strerror(errno);
        return "ok";
    }
    if (verb == "received")
        return "received " + std::to_string(s.sentCount) + (s.sent.empty() ? "" : " ") +
               s.sent.substr(0, s.sent.empty() ? 0 : s.sent.size() - 1);
    if (verb == "hold" || verb == "take") {
        s.holding = verb == "hold";
        return "ok";
    }
    if (verb == "hangup") {
        hangUp(s);
        return "ok";
    }
    return "error unknown command";
}

// Whatever the port sends is taken at once, with its time.
void drainMaster(Session& s)
{
    unsigned char chunk[256];
    for (;;) {
        ssize_t n = ::read(s.master, chunk, sizeof chunk);
        if (n <= 0)
            return;
        long long at = monotonicNs();
        for (ssize_t i = 0; i < n; ++i) {
            char item[40];
            std::snprintf(item, sizeof item, "%02x@%lld ", chunk[i], at);
            s.sent += item;
            ++s.sentCount;
        }
    }
}

// Commands until the connection ends; false when it has.
bool serve(Session& s)
{
    char chunk[512];
    ssize_t n = ::read(s.socket, chunk, sizeof chunk);
    if (n <= 0)
        return false;
    s.input.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t end; (end = s.input.find('\n')) != std::string::npos;) {
        std::string line = s.input.substr(0, end);
        s.input.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Bytes sent before the question are in the answer.
        if (s.master >= 0 && !s.holding)
            drainMaster(s);
        std::string answer = command(s, line) + "\n";
        if (::send(s.socket, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size()))
            return false;
    }
    return true;
}

}  // namespace

int main()
{
    // Ends with whoever started it, and then as a connection's end does: a link left
    // behind would point at a pty number that the system hands out again.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &ending, nullptr);
    int signals = ::signalfd(-1, &ending, SFD_CLOEXEC);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (signals < 0 || listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
        ::listen(listener, 8) < 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) < 0) {
        std::perror("pty_peer");
        return 1;
    }
    std::printf("port %d\n", ntohs(address.sin_port));
    std::fflush(stdout);

    std::vector<Session> sessions;
    for (;;) {
        std::vector<pollfd> fds{{listener, POLLIN, 0}, {signals, POLLIN, 0}};
        for (auto& s : sessions) {
            fds.push_back({s.socket, POLLIN, 0});
            fds.push_back({s.master, static_cast<short>(s.master >= 0 && !s.holding ? POLLIN : 0), 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            std::perror("pty_peer: poll");
            return 1;
        }
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            Session& s = sessions[i];
            if (s.master >= 0 && !s.holding && (fds[3 + 2 * i].revents & POLLIN))
                drainMaster(s);
            if ((fds[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)) && !serve(s))
                endSession(s);
        }
        if (fds[1].revents & POLLIN) {
            for (auto& s : sessions)
                if (s.socket >= 0)
                    endSession(s);
            return 0;
        }
        std::erase_if(sessions, [](const Session& s) { return s.socket < 0; });
        if (fds[0].revents & POLLIN) {
            int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                sessions.emplace_back();
                sessions.back().socket = client;
            }
        }
    }
}
