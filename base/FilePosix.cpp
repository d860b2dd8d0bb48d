/*
 * Holds a POSIX descriptor in a File that closes it, and tells what kind of file a path or an open
 * descriptor leads to. The value -1 stands for no descriptor: a failed open, a moved-from File and
 * a closed one all hold it, and release() passes over it. Failures come back as an errno in err
 * beside the return value.
 */
#include "File.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "OsError.h"
#include "Retry.h"

namespace korvane {

namespace {

FileInfo infoOf(const struct stat& st)
{
    FileInfo info;
    info.regular = S_ISREG(st.st_mode);
    if (!info.regular)
        info.kind = specialFileKind(st.st_mode);
    info.size = static_cast<std::uint64_t>(st.st_size);
    return info;
}

bool isFifo(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace

bool fileInfoAt(const std::string& path, FileInfo& info, int& err)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        err = errno;
        return false;
    }
    info = infoOf(st);
    return true;
}

File::~File()
{
    release();
}

File::File(File&& other) noexcept : native_(other.native_)
{
    other.native_ = -1;
}

File& File::operator=(File&& other) noexcept
{
    // Without this check a move onto itself would close the descriptor and leave the File with -1.
    if (this != &other) {
        release();
        native_ = other.native_;
        other.native_ = -1;
    }
    return *this;
}

void File::release()
{
    if (native_ != -1)
        ::close(static_cast<int>(native_));
    native_ = -1;
}

File File::openToRead(const std::string& path, Open how, int& err)
{
    int flags = O_RDONLY | O_CLOEXEC;
    // O_NONBLOCK lets a FIFO without a writer open at once. It stays set, so a later read() can
    // give -1 with EAGAIN, which retryOnEintr does not repeat.
    if (how == Open::NoWait)
        flags |= O_NOCTTY | O_NONBLOCK;
    int fd = ::open(path.c_str(), flags);
    err = fd < 0 ? errno : 0;
    return File(fd);
}

File File::createToWrite(const std::string& path, int& err, bool& waitsForReader)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    err = fd < 0 ? errno : 0;
    // Opened without waiting, a FIFO that nobody reads gives ENXIO. Some other special files can
    // give it too, so the path is looked at again.
    waitsForReader = fd < 0 && err == ENXIO && isFifo(path);
    // Only the open must not wait: left set, the flag would make writes to a full pipe fail with
    // EAGAIN.
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return File(fd);
}

File File::openFifoToWrite(const std::string& path, int& err)
{
    int fd = retryOnEintr([&] { return ::open(path.c_str(), O_WRONLY | O_CLOEXEC); });
    err = fd < 0 ? errno : 0;
    return File(fd);
}

bool File::info(FileInfo& info, int& err) const
{
    struct stat st {};
    if (::fstat(static_cast<int>(native_), &st) != 0) {
        err = errno;
        return false;
    }
    info = infoOf(st);
    return true;
}

std::ptrdiff_t File::read(void* data, std::size_t size, int& err)
{
    ssize_t n = retryOnEintr([&] { return ::read(static_cast<int>(native_), data, size); });
    err = n < 0 ? errno : 0;
    return n;
}

std::ptrdiff_t File::write(const void* data, std::size_t size, int& err)
{
    ssize_t n = retryOnEintr([&] { return ::write(static_cast<int>(native_), data, size); });
    err = n < 0 ? errno : 0;
    if (n == 0 && size > 0) {  // takes nothing and says no more
        err = EIO;
        return -1;
    }
    return n;
}

bool File::cutTo(std::uint64_t size, int& err)
{
    // A pipe cannot be cut (EINVAL).
    if (::ftruncate(static_cast<int>(native_), static_cast<off_t>(size)) != 0 && errno != EINVAL) {
        err = errno;
        return false;
    }
    return true;
}

bool File::close(int& err)
{
    const int fd = static_cast<int>(native_);
    // Cleared before the call, so that even after a failed close the destructor does not close a
    // number that another open may have been given.
    native_ = -1;
    if (::close(fd) < 0) {
        err = errno;
        return false;
    }
    return true;
}

// Acts on the calling thread, so the writer must call it itself. With SIGPIPE and SIGXFSZ blocked,
// a write that would raise them fails with EPIPE or EFBIG instead.
void keepSignalsOffWriterThread()
{
    sigset_t writeSignals;
    sigemptyset(&writeSignals);
    for (int signal : {SIGPIPE, SIGXFSZ, SIGTERM, SIGINT, SIGHUP})
        sigaddset(&writeSignals, signal);
    pthread_sigmask(SIG_BLOCK, &writeSignals, nullptr);
}

}  // namespace korvane
