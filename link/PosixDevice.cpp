// The port on a POSIX terminal device: termios for the line, poll on the device and an
// eventfd for the monitoring thread, TIOCEXCL plus flock so nobody else can share it.

#include "SerialDevice.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace korvane {

namespace {

int retryEintr(auto call)
{
    int rc;
    do {
        rc = call();
    } while (rc < 0 && errno == EINTR);
    return rc;
}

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

class PosixDevice final : public SerialDevice {
public:
    ~PosixDevice() override { close(); }

    int open(const std::string& path) override
    {
        int fd = retryEintr([&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
        if (fd < 0)
            return errno;
        // TIOCEXCL keeps other users out; flock keeps out root as well.
        if (::ioctl(fd, TIOCEXCL) < 0 || ::flock(fd, LOCK_EX | LOCK_NB) < 0) {
            int err = errno == EWOULDBLOCK ? EBUSY : errno;
            ::close(fd);
            return err;
        }
        int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) {
            int err = errno;
            ::close(fd);
            return err;
        }
        fd_ = fd;
        wakeFd_ = wake;
        return 0;
    }

    // The kernel sizes a terminal's queues itself; the request is accepted as it stands.
    int setQueueSizes(std::size_t input, std::size_t output) override
    {
        return input == 0 || output == 0 ? EINVAL : 0;
    }

    int configureLine(const LineSettings& line) override
    {
        termios tio{};
        if (::tcgetattr(fd_, &tio) < 0)
            return errno;
        speed_t speed = speedFor(line.baud);
        if (speed == B0 || line.stopBits == 15 || line.dsrFlow || line.parity == 'M' || line.parity == 'S')
            return EINVAL;
        ::cfmakeraw(&tio);
        tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | PARMRK | IGNPAR | IGNBRK | BRKINT | ISTRIP | INLCR | IGNCR | ICRNL);
        if (line.xonXoffOut)
            tio.c_iflag |= IXON;
        if (line.xonXoffIn)
            tio.c_iflag |= IXOFF;
        if (line.parityCheck)
            tio.c_iflag |= INPCK;
        tio.c_oflag &= ~OPOST;
        tio.c_lflag &= ~(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | IEXTEN);
        tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
        tio.c_cflag |= CLOCAL | CREAD;
        static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
        if (line.dataBits < 5 || line.dataBits > 8)
            return EINVAL;
        tio.c_cflag |= sizes[line.dataBits - 5];
        if (line.parity == 'O')
            tio.c_cflag |= PARENB | PARODD;
        else if (line.parity == 'E')
            tio.c_cflag |= PARENB;
        if (line.stopBits == 20)
            tio.c_cflag |= CSTOPB;
        if (line.ctsFlow)
            tio.c_cflag |= CRTSCTS;
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        if (::cfsetispeed(&tio, speed) < 0 || ::cfsetospeed(&tio, speed) < 0)
            return errno;
        if (retryEintr([&] { return ::tcsetattr(fd_, TCSANOW, &tio); }) < 0)
            return errno;
        // A pseudo-terminal keeps what came in while nobody had it open, and anything
        // that arrived before the line was raw went through the old settings: drop both.
        if (::tcflush(fd_, TCIOFLUSH) < 0)
            return errno;
        // A line without modem control (a pseudo-terminal) has no DTR or RTS to set.
        for (auto [bit, on] : {std::pair{TIOCM_DTR, line.dtrOn}, std::pair{TIOCM_RTS, line.rtsOn}}) {
            if (int err = setModemBit(bit, on); err != 0 && err != ENOTTY && err != EINVAL)
                return err;
        }
        return 0;
    }

    // With the interval at -1 and no totals a read returns at once: VMIN = VTIME = 0.
    int setTimeouts(const ReadTimeouts& timeouts) override
    {
        termios tio{};
        if (::tcgetattr(fd_, &tio) < 0)
            return errno;
        if (timeouts.interval < 0 && timeouts.totalConstant == 0 && timeouts.totalMultiplier == 0) {
            tio.c_cc[VMIN] = 0;
            tio.c_cc[VTIME] = 0;
        } else {
            return EINVAL;
        }
        if (retryEintr([&] { return ::tcsetattr(fd_, TCSANOW, &tio); }) < 0)
            return errno;
        return 0;
    }

    int purge() override { return ::tcflush(fd_, TCIOFLUSH) < 0 ? errno : 0; }

    int setDtr(bool on) override { return setModemBit(TIOCM_DTR, on); }
    int setRts(bool on) override { return setModemBit(TIOCM_RTS, on); }

    int modemLines(unsigned& lines) override
    {
        int bits = 0;
        if (::ioctl(fd_, TIOCMGET, &bits) < 0)
            return errno;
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
        ssize_t n = 0;
        do {
            n = ::read(fd_, buffer, size);
        } while (n < 0 && errno == EINTR);
        if (n < 0)
            return errno == EAGAIN ? 0 : errno;
        got = static_cast<std::size_t>(n);
        return 0;
    }

    int transmitByte(unsigned char byte) override
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            ssize_t n = 0;
            do {
                n = ::write(fd_, &byte, 1);
            } while (n < 0 && errno == EINTR);
            if (n == 1)
                return 0;
            if (n < 0 && errno != EAGAIN)
                return errno;
            // The output queue is full: give it the write timeout to take the byte.
            pollfd out{fd_, POLLOUT, 0};
            retryEintr([&] { return ::poll(&out, 1, 1000); });
        }
        return EAGAIN;
    }

    WaitResult wait(int& err) override
    {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (retryEintr([&] { return ::poll(fds, 2, -1); }) < 0) {
            err = errno;
            return WaitResult::Hangup;
        }
        if (fds[1].revents & POLLIN) {
            eventfd_t value;
            (void)::eventfd_read(wakeFd_, &value);
            return WaitResult::Woken;
        }
        if (fds[0].revents & POLLIN)
            return WaitResult::Readable;
        err = (fds[0].revents & POLLNVAL) ? EBADF : EIO;
        return WaitResult::Hangup;
    }

    void wake() override
    {
        if (wakeFd_ >= 0)
            (void)::eventfd_write(wakeFd_, 1);
    }

    void close() override
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (wakeFd_ >= 0)
            ::close(wakeFd_);
        fd_ = -1;
        wakeFd_ = -1;
    }

private:
    int setModemBit(int bit, bool on)
    {
        return ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) < 0 ? errno : 0;
    }

    int fd_ = -1;
    int wakeFd_ = -1;
};

}  // namespace

std::unique_ptr<SerialDevice> makePosixDevice()
{
    return std::make_unique<PosixDevice>();
}

}  // namespace korvane
