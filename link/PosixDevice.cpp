// The port on a POSIX terminal device: termios for the line, poll on the device and an
// eventfd for the monitoring thread, flock plus TIOCEXCL so nobody else can share it.

#include "SerialDevice.h"

#include "Retry.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace korvane {

namespace {

// Its rates are the ones terminalCanCarry takes (LineLimits.cpp).
speed_t speedFor(int baud)
{
    switch (baud) {
    case 110: return B110;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    }
    return B0;
}

constexpr int lostEvents = POLLHUP | POLLERR | POLLNVAL;

class PosixDevice final : public SerialDevice {
public:
    PosixDevice(WriteWait waitForRoom, ModemControl modemControl)
        : waitForRoom_(std::move(waitForRoom)), modemControl_(std::move(modemControl))
    {
    }
    ~PosixDevice() override { close(); }

    int open(const std::string& path) override
    {
        int fd = retryOnEintr([&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
        if (fd < 0)
            return errno;
        // The lock first: it keeps out everyone, root included, and a refused second
        // opener must not touch the exclusive flag that the holder set.
        if (retryOnEintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) < 0) {
            int err = errno == EWOULDBLOCK ? EBUSY : errno;
            ::close(fd);
            return err;
        }
        fd_ = fd;
        if (::ioctl(fd_, TIOCEXCL) < 0) {
            int err = errno;
            close();
            return err;
        }
        exclusive_ = true;
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ < 0) {
            int err = errno;
            close();
            return err;
        }
        return 0;
    }

    // The kernel sizes a terminal's queues itself; a sensible request is taken as it stands.
    int setQueueSizes(std::size_t input, std::size_t output) override
    {
        return input == 0 || output == 0 ? EINVAL : 0;
    }

    int configureLine(const LineSettings& line) override
    {
        if (!terminalCanCarry(line))
            return EINVAL;
        termios tio{};
        if (::tcgetattr(fd_, &tio) < 0)
            return errno;
        ::cfmakeraw(&tio);
        tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | PARMRK | IGNPAR | IGNBRK | BRKINT | ISTRIP | INLCR | IGNCR | ICRNL);
        if (line.xonXoffOut)
            tio.c_iflag |= IXON;
        if (line.xonXoffIn)
            tio.c_iflag |= IXOFF;
        tio.c_cc[VSTART] = 0x11;
        tio.c_cc[VSTOP] = 0x13;
        if (line.parityCheck)
            tio.c_iflag |= INPCK;
        tio.c_oflag &= ~OPOST;
        tio.c_lflag &= ~(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | IEXTEN);
        tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
        tio.c_cflag |= CLOCAL | CREAD;
        static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
        tio.c_cflag |= sizes[line.dataBits - 5];
        if (line.parity == 'O')
            tio.c_cflag |= PARENB | PARODD;
        else if (line.parity == 'E')
            tio.c_cflag |= PARENB;
        if (line.stopBits == 20)
            tio.c_cflag |= CSTOPB;
        if (line.ctsFlow)
            tio.c_cflag |= CRTSCTS;
        // Reads return at once, whatever waits: the monitoring thread waits in poll instead.
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        speed_t speed = speedFor(line.baud);
        if (::cfsetispeed(&tio, speed) < 0 || ::cfsetospeed(&tio, speed) < 0)
            return errno;
        if (retryOnEintr([&] { return ::tcsetattr(fd_, TCSANOW, &tio); }) < 0)
            return errno;
        // A pseudo-terminal keeps what came in while nobody had it open, and anything
        // that arrived before the line was raw went through the old settings: drop both.
        if (::tcflush(fd_, TCIOFLUSH) < 0)
            return errno;
        // A line without modem control (a pseudo-terminal) has no DTR or RTS: off is
        // what it already is, on is refused with the OS's reason.
        for (auto [bit, on] : {std::pair{TIOCM_DTR, line.dtrOn}, std::pair{TIOCM_RTS, line.rtsOn}}) {
            int err = setModemBit(bit, on);
            if (err != 0 && (on || (err != ENOTTY && err != EINVAL)))
                return err;
        }
        return 0;
    }

    // Reads already return at once (the raw line's VMIN = VTIME = 0); the write limit is
    // kept for transmitByte.
    int setTimeouts(const TComTimeouts& timeouts) override
    {
        if (!terminalCanKeep(timeouts))
            return EINVAL;
        long long limit = static_cast<long long>(timeouts.WriteTotalMultiplier) + timeouts.WriteTotalConstant;
        writeLimitMs_ = limit == 0 ? -1 : static_cast<int>(std::min<long long>(limit, INT_MAX));
        return 0;
    }

    int purge() override { return ::tcflush(fd_, TCIOFLUSH) < 0 ? errno : 0; }

    int setDtr(bool on) override { return setModemBit(TIOCM_DTR, on); }
    int setRts(bool on) override { return setModemBit(TIOCM_RTS, on); }

    int modemLines(unsigned& lines) override
    {
        int bits = 0;
        if (int err = modemControl_(fd_, TIOCMGET, bits))
            return err;
        lines = ((bits & TIOCM_CTS) ? modemCts : 0u) | ((bits & TIOCM_DSR) ? modemDsr : 0u) |
                ((bits & TIOCM_RNG) ? modemRing : 0u) | ((bits & TIOCM_CAR) ? modemRlsd : 0u);
        return 0;
    }

    int bytesWaiting(std::size_t& count) override
    {
        int n = 0;
        if (::ioctl(fd_, FIONREAD, &n) < 0)
            return errno;
        count = static_cast<std::size_t>(n);
        return 0;
    }

    int read(unsigned char* buffer, std::size_t size, std::size_t& got) override
    {
        got = 0;
        ssize_t n = retryOnEintr([&] { return ::read(fd_, buffer, size); });
        if (n < 0)
            return errno == EAGAIN ? 0 : errno;
        got = static_cast<std::size_t>(n);
        return 0;
    }

    // One wait for room up to the write limit; a byte the line takes within it is sent,
    // and a wait that runs out gives it up.
    int transmitByte(unsigned char byte) override
    {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(writeLimitMs_, 0));
        for (;;) {
            ssize_t n = retryOnEintr([&] { return ::write(fd_, &byte, 1); });
            if (n == 1)
                return 0;
            if (n < 0 && errno != EAGAIN)
                return errno;
            int wait = -1;
            if (writeLimitMs_ >= 0) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0)
                    return ETIMEDOUT;
                wait = static_cast<int>(left);
            }
            switch (waitForRoom_(fd_, wait)) {
            case RoomWait::Room:
                break;
            case RoomWait::TimedOut:
                return ETIMEDOUT;
            case RoomWait::Failed:
                return errno;
            case RoomWait::LineGone:
                // A line that went away answers at once: the next write says why, and if
                // it still says "full", the line is gone rather than busy.
                n = retryOnEintr([&] { return ::write(fd_, &byte, 1); });
                if (n == 1)
                    return 0;
                return n < 0 && errno != EAGAIN ? errno : EIO;
            }
        }
    }

    WaitResult wait(int& err) override
    {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (retryOnEintr([&] { return ::poll(fds, 2, -1); }) < 0) {
            err = errno;
            return WaitResult::Hangup;
        }
        if (fds[1].revents & POLLIN) {
            eventfd_t value;
            (void)::eventfd_read(wakeFd_, &value);
            return WaitResult::Woken;
        }
        // The line's own report of a hang-up comes first: bytes still waiting on a line
        // that has gone are not worth a read that may fail half-way.
        if (fds[0].revents & lostEvents) {
            err = (fds[0].revents & POLLNVAL) ? EBADF : EIO;
            return WaitResult::Hangup;
        }
        return WaitResult::Readable;
    }

    void wake() override
    {
        if (wakeFd_ >= 0)
            (void)::eventfd_write(wakeFd_, 1);
    }

    // A pseudo-terminal keeps TIOCEXCL while its master lives, so it is cleared before
    // the descriptor goes; a hung-up line refuses that and has nobody left to keep out.
    void close() override
    {
        if (fd_ >= 0) {
            if (exclusive_)
                (void)::ioctl(fd_, TIOCNXCL);
            ::close(fd_);
        }
        if (wakeFd_ >= 0)
            ::close(wakeFd_);
        fd_ = -1;
        wakeFd_ = -1;
        exclusive_ = false;
    }

private:
    int setModemBit(int bit, bool on) { return modemControl_(fd_, on ? TIOCMBIS : TIOCMBIC, bit); }

    WriteWait waitForRoom_;
    ModemControl modemControl_;
    int fd_ = -1;
    int wakeFd_ = -1;
    bool exclusive_ = false;
    int writeLimitMs_ = 1100;  // -1: no limit
};

}  // namespace

RoomWait pollForRoom(int fd, int timeoutMs)
{
    pollfd out{fd, POLLOUT, 0};
    int rc = retryOnEintrWithin(timeoutMs, [&](int left) { return ::poll(&out, 1, left); });
    if (rc < 0)
        return RoomWait::Failed;
    if (rc == 0)
        return RoomWait::TimedOut;
    return (out.revents & lostEvents) ? RoomWait::LineGone : RoomWait::Room;
}

int ioctlModemControl(int fd, unsigned long request, int& bits)
{
    return ::ioctl(fd, request, &bits) < 0 ? errno : 0;
}

std::unique_ptr<SerialDevice> makePosixDevice(WriteWait waitForRoom, ModemControl modemControl)
{
    return std::make_unique<PosixDevice>(std::move(waitForRoom), std::move(modemControl));
}

}  // namespace korvane
