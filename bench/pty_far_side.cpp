/*
 * Opens the master end of a pseudo-terminal, leaves it non-blocking and keeps the slave's path for
 * a reader to open. Writing rests on one primitive that takes what fits and returns 0 when nothing
 * does; the full write loops over it, waiting in poll between tries until a deadline. The encoder
 * at the end builds the two-byte reports such a line carries.
 */
#include "pty_far_side.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace korvane::bench {

PtyFarSide::PtyFarSide()
{
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0)
        throw std::system_error(errno, std::generic_category(), "posix_openpt");
    char name[128];
    if (::grantpt(master_) < 0 || ::unlockpt(master_) < 0 || ::ptsname_r(master_, name, sizeof name) != 0 ||
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK) < 0) {
        // Saved first because close() may overwrite errno; the destructor does not run when the
        // constructor throws, so the descriptor has to be closed here.
        int err = errno;
        ::close(master_);
        throw std::system_error(err, std::generic_category(), "pseudo-terminal setup");
    }
    slavePath_ = name;
}

PtyFarSide::~PtyFarSide()
{
    if (master_ >= 0)
        ::close(master_);
}

std::size_t PtyFarSide::writeSome(std::string_view bytes)
{
    for (;;) {
        ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return 0;  // EAGAIN: full; EIO: nobody has the slave open just now
    }
}

void PtyFarSide::waitForRoom(std::chrono::milliseconds limit)
{
    pollfd out{master_, POLLOUT, 0};
    int rc = ::poll(&out, 1, static_cast<int>(limit.count()));
    // With the slave closed the master reports a hangup at once; do not spin on it.
    if (rc <= 0 || !(out.revents & POLLOUT))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool PtyFarSide::writeAll(std::string_view bytes, std::chrono::milliseconds limit)
{
    auto until = std::chrono::steady_clock::now() + limit;
    while (!bytes.empty()) {
        std::size_t n = writeSome(bytes);
        bytes.remove_prefix(n);
        if (bytes.empty())
            break;
        // Tested only after a try, so even a zero limit gets one write; bytes already taken stay
        // sent when this returns false.
        if (std::chrono::steady_clock::now() >= until)
            return false;
        waitForRoom(std::chrono::milliseconds(10));
    }
    return true;
}

std::string speedReport(int value)
{
    std::string report(2, '\0');
    // 300 is 0x12C: the first byte becomes 0x2C (44) and the second 1, and 256 + 44 gives 300
    // back.
    report[0] = static_cast<char>(value & 0xFF);
    report[1] = static_cast<char>(value >= 256 ? 1 : 0);
    return report;
}

}  // namespace korvane::bench
