/*
 * Runs the master end on a non-blocking descriptor, so waiting happens only in bounded polls and
 * short sleeps. The looping transfers fix their deadline once on entry, and partial progress does
 * not extend it. A slave that nobody has open is handled like a full or an empty line: the loops
 * keep trying until it opens or time runs out.
 */
#include "PseudoTerminal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "Retry.h"

namespace korvane {

namespace {

[[noreturn]] void fail(int err, const char* what)
{
    throw std::system_error(err, std::generic_category(), what);
}

std::chrono::milliseconds timeLeft(std::chrono::steady_clock::time_point until)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // Clamped because poll takes a negative timeout as no limit at all. Less than a millisecond
    // left truncates to 0, which callers read as time up.
    return std::max(left, std::chrono::milliseconds::zero());
}

}  // namespace

PseudoTerminal::PseudoTerminal()
{
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0)
        fail(errno, "posix_openpt");
    char name[128];
    if (::grantpt(master_) < 0 || ::unlockpt(master_) < 0 || ::ptsname_r(master_, name, sizeof name) != 0 ||
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK) < 0) {
        // Saved first, since close() may overwrite errno.
        int err = errno;
        ::close(master_);
        fail(err, "pseudo-terminal setup");
    }
    slavePath_ = name;
}

PseudoTerminal::~PseudoTerminal()
{
    close();
}

std::size_t PseudoTerminal::writeSome(std::string_view bytes)
{
    ssize_t n = retryOnEintr([&] { return ::write(master_, bytes.data(), bytes.size()); });
    return n >= 0 ? static_cast<std::size_t>(n) : 0;  // EAGAIN: full; EIO: nobody has the slave open just now
}

void PseudoTerminal::waitForRoom(std::chrono::milliseconds limit)
{
    pollfd out{master_, POLLOUT, 0};
    int rc = retryOnEintrWithin(static_cast<int>(limit.count()), [&](int left) { return ::poll(&out, 1, left); });
    // With the slave closed the master reports a hangup at once; do not spin on it.
    if (rc <= 0 || !(out.revents & POLLOUT))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool PseudoTerminal::writeAll(std::string_view bytes, std::chrono::milliseconds limit)
{
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // A refused write removes nothing, so the same bytes are offered again; the first attempt
        // happens even with a limit of 0.
        bytes.remove_prefix(writeSome(bytes));
        if (bytes.empty())
            return true;
        auto left = timeLeft(until);
        if (left.count() == 0)
            return false;
        waitForRoom(std::min(left, std::chrono::milliseconds(10)));
    }
}

std::string PseudoTerminal::read(std::size_t count, std::chrono::milliseconds limit)
{
    auto until = std::chrono::steady_clock::now() + limit;
    std::string got;
    char chunk[512];
    while (got.size() < count) {
        // Never asks for more than is missing, so later bytes stay in the line for the next call:
        // 600 wanted is read as at most 512, then the rest.
        std::size_t want = std::min(sizeof chunk, count - got.size());
        ssize_t n = ::read(master_, chunk, want);
        if (n > 0) {
            got.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        // Reached only when a read brings nothing, so bytes already waiting are taken even after
        // the deadline.
        auto left = timeLeft(until);
        if (left.count() == 0)
            break;
        pollfd in{master_, POLLIN, 0};
        if (retryOnEintrWithin(static_cast<int>(left.count()), [&](int ms) { return ::poll(&in, 1, ms); }) > 0 &&
            !(in.revents & POLLIN))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // slave closed: EIO until it reopens
    }
    return got;
}

termios PseudoTerminal::slaveTermios() const
{
    termios tio{};
    if (::tcgetattr(master_, &tio) < 0)
        fail(errno, "tcgetattr on the master");
    return tio;
}

void PseudoTerminal::setSlaveTermios(const termios& tio)
{
    if (::tcsetattr(master_, TCSANOW, &tio) < 0)
        fail(errno, "tcsetattr on the master");
}

void PseudoTerminal::close()
{
    if (master_ >= 0)
        ::close(master_);
    // Makes a second close() harmless, as when the destructor follows an explicit one; the old
    // number might by then belong to another open file.
    master_ = -1;
}

}  // namespace korvane
