/*
 * Reads speed reports from a pseudo-terminal on a thread of its own and hands each to a callback
 * with the time that thread woke. The constructor prepares the line and an eventfd before it
 * starts the thread; the destructor signals the eventfd to end it. Whatever the callback touches
 * is shared with that thread until the reader is destroyed.
 */
#include "floor_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "Messages.h"
#include "bench_support.h"

namespace korvane::bench {

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "floor: %s: %s\n", what, std::strerror(errno));
    std::abort();
}

}  // namespace

FloorReader::FloorReader(const std::string& slavePath, Report report) : report_(std::move(report))
{
    // The line as the panel's own device leaves it: raw, reads returning at once.
    fd_ = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        fail(slavePath.c_str());
    termios tio{};
    if (::tcgetattr(fd_, &tio) < 0)
        fail("tcgetattr");
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    // The flush drops bytes left from before, which would otherwise be paired with the first
    // report's.
    if (::tcsetattr(fd_, TCSANOW, &tio) < 0 || ::tcflush(fd_, TCIOFLUSH) < 0)
        fail("tcsetattr");
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0)
        fail("eventfd");
    // Started last, as the thread uses both descriptors at once.
    thread_ = std::thread(&FloorReader::run, this);
}

FloorReader::~FloorReader()
{
    (void)::eventfd_write(wakeFd_, 1);
    // Joined before the closes, so that the thread cannot poll a closed descriptor.
    thread_.join();
    ::close(wakeFd_);
    ::close(fd_);
}

void FloorReader::run()
{
    unsigned char held = 0;
    bool holding = false;  // the first byte of a report whose second has not come yet
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            fail("poll");
        }
        // Taken before the read, once per poll: reports that arrive in one read share it.
        std::int64_t woke = nowNs();
        if (fds[1].revents & POLLIN)
            return;
        unsigned char bytes[512];
        ssize_t n = ::read(fd_, bytes, sizeof bytes);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            fail("read");
        // Two bytes make a report: of five bytes read, four give two reports and the fifth waits
        // in `held` for the next read.
        for (ssize_t i = 0; i < n; ++i) {
            if (!holding) {
                held = bytes[i];
                holding = true;
                continue;
            }
            char pair[2] = {static_cast<char>(held), static_cast<char>(bytes[i])};
            holding = false;
            report_(decodeSpeedReport(std::string_view(pair, 2)), woke);
        }
    }
}

}  // namespace korvane::bench
