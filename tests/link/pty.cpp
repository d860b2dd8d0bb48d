/*
 * Plays the far end of a serial line by holding the master of a pseudo-terminal and handing out
 * the slave's path. The master is non-blocking, so writing and reading loop over partial transfers
 * and measure their waits against a steady-clock deadline. Both sleep for a millisecond when a
 * closed slave would make poll return at once. One descriptor serves the transfers and the termios
 * calls, and is -1 once closed.
 */
#include "pty.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace korvane::test {

namespace {

[[noreturn]] void fail(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// Never negative, since poll would take that as no limit. A part of a millisecond rounds down to 0
// and ends the wait.
int msLeft(std::chrono::steady_clock::time_point until)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

Pty::Pty()
{
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0)
        fail("posix_openpt");
    char name[128];
    if (::grantpt(master_) < 0 || ::unlockpt(master_) < 0 || ::ptsname_r(master_, name, sizeof name) != 0 ||
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK) < 0 ||
        ::fcntl(master_, F_SETFD, FD_CLOEXEC) < 0) {
        // The destructor does not run when the constructor throws, so the descriptor is closed
        // here; close may change errno, which fail reads, hence the copy.
        int err = errno;
        ::close(master_);
        errno = err;
        fail("pseudo-terminal setup");
    }
    slavePath_ = name;
}

Pty::~Pty()
{
    close();
}

bool Pty::write(std::string_view bytes, std::chrono::milliseconds limit)
{
    auto until = std::chrono::steady_clock::now() + limit;
    while (!bytes.empty()) {
        ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        // Checked after the attempt, so a limit of zero still tries once.
        if (msLeft(until) == 0)
            return false;
        // With no slave open the master reports a hangup at once; wait a little instead.
        pollfd out{master_, POLLOUT, 0};
        if (::poll(&out, 1, 1) <= 0 || !(out.revents & POLLOUT))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::string Pty::read(std::size_t count, std::chrono::milliseconds limit)
{
    auto until = std::chrono::steady_clock::now() + limit;
    std::string got;
    char chunk[512];
    while (got.size() < count) {
        std::size_t want = std::min(sizeof chunk, count - got.size());
        ssize_t n = ::read(master_, chunk, want);
        if (n > 0) {
            got.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        // Any failed read counts as nothing yet, so bytes already gathered are returned at the
        // deadline.
        int left = msLeft(until);
        if (left == 0)
            break;
        pollfd in{master_, POLLIN, 0};
        if (::poll(&in, 1, left) > 0 && !(in.revents & POLLIN))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // slave closed: EIO until it reopens
    }
    return got;
}

termios Pty::slaveTermios() const
{
    termios tio{};
    if (::tcgetattr(master_, &tio) < 0)
        fail("tcgetattr on the master");
    return tio;
}

void Pty::setSlaveTermios(const termios& tio)
{
    if (::tcsetattr(master_, TCSANOW, &tio) < 0)
        fail("tcsetattr on the master");
}

void Pty::close()
{
    if (master_ >= 0)
        ::close(master_);
    // Keeps a second close, such as the destructor's, from hitting a reused descriptor number.
    master_ = -1;
}

}  // namespace korvane::test
