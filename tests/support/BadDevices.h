#pragma once
// Things a port path can name that are no serial line a user may have, each behind one
// path that can later be pointed at a working pseudo-terminal. Header only: the link and
// the window tests both use it.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "PseudoTerminal.h"

namespace korvane {

enum class BadDevice { Missing, DevNull, RegularFile, Directory, Held, NoPermission };

struct BadDeviceCase {
    BadDevice kind;
    const char* name;
    int err;  // the errno that the open must report
};

// Open reports each with error 1 and these numbers. /dev/null and a regular file open and
// lock like any file; the exclusive mode is where they turn out to be no terminal.
inline constexpr BadDeviceCase badDeviceCases[] = {
    {BadDevice::Missing, "no such path", ENOENT},
    {BadDevice::DevNull, "/dev/null", ENOTTY},
    {BadDevice::RegularFile, "a regular file", ENOTTY},
    {BadDevice::Directory, "a directory", EISDIR},
    {BadDevice::Held, "held by another program", EBUSY},
    {BadDevice::NoPermission, "no permission", EACCES},
};

class BadDeviceBench {
public:
    BadDeviceBench()
    {
        char pattern[] = "/tmp/korvane-bad-device.XXXXXX";
        if (!::mkdtemp(pattern))
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        dir_ = pattern;
        // Others must reach the line through here when a test turns into nobody.
        ::chmod(dir_.c_str(), 0755);
        std::ofstream(dir_ / "file") << "not a line\n";
        std::filesystem::create_directory(dir_ / "dir");
    }
    ~BadDeviceBench()
    {
        heal();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    BadDeviceBench(const BadDeviceBench&) = delete;
    BadDeviceBench& operator=(const BadDeviceBench&) = delete;

    // The path a port opens; what it names changes with make() and heal().
    std::string path() const { return (dir_ / "port").string(); }
    PseudoTerminal& line() { return pty_; }

    void make(BadDevice kind)
    {
        heal();
        switch (kind) {
        case BadDevice::Missing: unlinkPort(); break;
        case BadDevice::DevNull: pointAt("/dev/null"); break;
        case BadDevice::RegularFile: pointAt(dir_ / "file"); break;
        case BadDevice::Directory: pointAt(dir_ / "dir"); break;
        case BadDevice::Held:
            pointAt(pty_.slavePath());
            hold();
            break;
        case BadDevice::NoPermission:
            // Only the owner's bits matter to an owner who is not root; a root run takes
            // this case from a child that has turned into nobody (see asNobody in the tests).
            pointAt(pty_.slavePath());
            ::chmod(pty_.slavePath().c_str(), 0);
            break;
        }
    }

    // The cause is gone: the path names the working line, which nobody holds.
    void heal()
    {
        release();
        ::chmod(pty_.slavePath().c_str(), 0666);
        pointAt(pty_.slavePath());
    }

private:
    void unlinkPort()
    {
        std::error_code ignored;
        std::filesystem::remove(dir_ / "port", ignored);
    }
    void pointAt(const std::filesystem::path& target)
    {
        unlinkPort();
        std::filesystem::create_symlink(target, dir_ / "port");
    }

    // Another program takes the line the way a second panel would: the lock and the
    // exclusive mode. It lets go when the pipe closes.
    void hold()
    {
        int ready[2];
        int done[2];
        if (::pipe(ready) != 0 || ::pipe(done) != 0)
            throw std::system_error(errno, std::generic_category(), "pipe");
        const std::string slave = pty_.slavePath();
        holder_ = ::fork();
        if (holder_ < 0)
            throw std::system_error(errno, std::generic_category(), "fork");
        if (holder_ == 0) {
            // Nothing but system calls between fork and _exit.
            ::close(ready[0]);
            ::close(done[1]);
            int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::ioctl(fd, TIOCEXCL) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &ok, 1);
            char c;
            (void)!::read(done[0], &c, 1);
            if (fd >= 0)
                ::ioctl(fd, TIOCNXCL);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(done[0]);
        releaseFd_ = done[1];
        char ok = 'n';
        (void)!::read(ready[0], &ok, 1);
        ::close(ready[0]);
        if (ok != 'y')
            throw std::runtime_error("the other program could not take the line");
    }
    void release()
    {
        if (holder_ <= 0)
            return;
        ::close(releaseFd_);
        int status = 0;
        while (::waitpid(holder_, &status, 0) < 0 && errno == EINTR) {
        }
        holder_ = -1;
        releaseFd_ = -1;
    }

    std::filesystem::path dir_;
    PseudoTerminal pty_;
    pid_t holder_ = -1;
    int releaseFd_ = -1;
};

}  // namespace korvane
